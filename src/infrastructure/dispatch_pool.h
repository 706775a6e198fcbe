#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "domain/handler/logger_repository.h"

// Runs received messages' handlers on threads of their own. A message never waits for a
// blocked handler: an idle thread takes it at once, or a new thread is started. Threads
// that found no work for a while end. At most `maxBusy` handlers run at once; beyond that,
// ordinary messages are parked in arrival order until a handler finishes, while messages
// submitted as urgent (the answers that blocked handlers wait for) always run at once.
//
// Threading: Submit, WaitIdle and Close may be called from any thread except a handler
// thread (WaitIdle and Close from a handler would wait for themselves). Workers are
// detached and share the pool's state, so they may outlive the pool object.
class DispatchPool {
  public:
    using Job = std::function<void()>;

    DispatchPool(LoggerRepository& logger, std::size_t maxBusy, std::size_t maxParked,
                 std::chrono::milliseconds idleLifetime);
    ~DispatchPool();
    DispatchPool(const DispatchPool&) = delete;
    DispatchPool& operator=(const DispatchPool&) = delete;

    enum class Outcome { Running, Parked, Dropped };
    // Dropped when closed or when the parked queue is full.
    Outcome Submit(Job job, bool urgent);
    // True once no handler runs or waits, false when `deadline` passed first.
    bool WaitIdle(std::chrono::steady_clock::time_point deadline);
    // Drops parked jobs and starts no new ones; running handlers go on.
    void Close();

    std::size_t Busy() const;
    void SetMaxBusy(std::size_t count);

  private:
    struct State;
    static void work(std::shared_ptr<State> state, Job first);
    static bool startWorker(const std::shared_ptr<State>& state, Job& job);

    std::shared_ptr<State> state_;
};
