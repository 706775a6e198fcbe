#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "domain/handler/logger_repository.h"

// The threads that receive messages and run their handlers, as leader and followers: one
// thread at a time leads, taking the next message from the source and deciding what to do
// with it. When that is a handler to run, the leader passes the lead to an idle thread (or
// a new one) and runs the handler itself, so no hand-off lies between receiving a message
// and running its handler, and a message never waits for a blocked handler. Threads that
// found no work for a while end.
//
// At most `maxBusy` handlers run at once; beyond that ordinary messages are parked in
// arrival order and run by the next thread that finishes, while urgent ones (the answers
// that blocked handlers wait for) always run at once.
//
// Threading: Start, WaitIdle, Close and the setters may be called from any thread except a
// pool thread. The threads are detached and share the pool's state, so they may outlive
// the pool object; `receive` is never called once Close has returned.
class DispatchPool {
  public:
    using Job = std::function<void()>;
    struct Work {
        Job job;  // empty: nothing to run for this message
        bool urgent = false;
    };
    // Blocks until the next message's work is known; nullopt: stop leading (closing).
    // Only the leader calls it, one call at a time, so messages are taken in order.
    using Receive = std::function<std::optional<Work>()>;

    DispatchPool(LoggerRepository& logger, std::size_t maxBusy, std::size_t maxParked,
                 std::chrono::milliseconds idleLifetime);
    ~DispatchPool();
    DispatchPool(const DispatchPool&) = delete;
    DispatchPool& operator=(const DispatchPool&) = delete;

    // Starts the first leading thread; false when no thread could be started.
    bool Start(Receive receive);
    // True once no handler runs or waits, false when `deadline` passed first.
    bool WaitIdle(std::chrono::steady_clock::time_point deadline);
    // Drops parked work, starts nothing new and waits until the leader has left `receive`
    // (which must return soon once its source is closing). Running handlers go on.
    void Close();

    std::size_t Busy() const;
    void SetMaxBusy(std::size_t count);
    // Messages dropped because the parking was full, since the last call.
    uint64_t TakeDropped();

  private:
    struct State;
    static void lead(std::shared_ptr<State> state);
    static bool startThread(const std::shared_ptr<State>& state);
    static void run(State& state, const Job& job);
    static bool handOver(const std::shared_ptr<State>& state, std::unique_lock<std::mutex>& lock);

    std::shared_ptr<State> state_;
};
