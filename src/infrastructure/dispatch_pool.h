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

// The threads that receive messages and run their handlers. Every free thread waits in
// `receive`, where the connection wakes one of them for each message; the thread that
// received a message runs its handler itself, so no hand-off lies between receiving a
// message and running its handler. Before it runs one, it makes sure that another thread
// is receiving (calling one in from the reserve, or starting one), so a message never
// waits for a blocked handler. Two threads receive while nothing happens; threads beyond
// them wait in reserve and end after a while without work, the last of them returning
// the freed heap memory to the system.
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
        Job job;  // empty: nothing came, or nothing to run for what came
        bool urgent = false;
    };
    // Waits for the next message, about a second at most, and returns its work; nullopt
    // once closing. Called by several threads at once; must hand messages out in order.
    using Receive = std::function<std::optional<Work>()>;

    DispatchPool(LoggerRepository& logger, std::size_t maxBusy, std::size_t maxParked,
                 std::chrono::milliseconds idleLifetime);
    ~DispatchPool();
    DispatchPool(const DispatchPool&) = delete;
    DispatchPool& operator=(const DispatchPool&) = delete;

    // Starts the receiving threads; false when no thread could be started.
    bool Start(Receive receive);
    // True once no handler runs or waits, false when `deadline` passed first.
    bool WaitIdle(std::chrono::steady_clock::time_point deadline);
    // Drops parked work, starts nothing new and waits until every thread has left `receive`
    // (which must return soon once its source is closing). Running handlers go on.
    void Close();

    std::size_t Busy() const;
    // Handlers finished so far, and the messages parked for a free place now: parked work
    // with no handler finishing is a hung dispatch.
    uint64_t Finished() const;
    std::size_t Parked() const;
    void SetMaxBusy(std::size_t count);
    // Messages dropped because the parking was full, since the last call.
    uint64_t TakeDropped();

  private:
    struct State;
    static void serve(std::shared_ptr<State> state);
    static bool startThread(const std::shared_ptr<State>& state);
    static void run(State& state, const Job& job);
    static void runWithParked(State& state, std::unique_lock<std::mutex>& lock, Job job);
    static void addReceiver(const std::shared_ptr<State>& state, std::unique_lock<std::mutex>& lock);
    static bool standBy(State& state, std::unique_lock<std::mutex>& lock);

    std::shared_ptr<State> state_;
};
