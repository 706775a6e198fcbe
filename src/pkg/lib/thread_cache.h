#pragma once

// Threads kept for short tasks: a thread whose task ended waits a while (`linger`) for the
// next one before it ends. Completion steps come in quick succession, and waking a waiting
// thread costs far less than starting one on the path from a device notice to the client's
// notice. Threads that are not needed end, so a quiet service holds none.
//
// Threading: Run may be called from any thread, also from a running task. The destructor
// (of a cache other than the shared one, which is never destroyed) runs what is queued,
// tells the waiting threads to go and returns once every thread has ended; it must not be
// called from one of them.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace lib {

class ThreadCache {
  public:
    static constexpr std::chrono::milliseconds kDefaultLinger{10'000};

    // The one the service's task groups share.
    static ThreadCache& Shared();

    explicit ThreadCache(std::chrono::milliseconds linger);
    ~ThreadCache();
    ThreadCache(const ThreadCache&) = delete;
    ThreadCache& operator=(const ThreadCache&) = delete;

    // Starts `task` at once on a waiting thread or a new one. False when neither was to be
    // had: `task` is left with the caller then.
    bool Run(std::function<void()>& task);
    // Threads alive, running a task or waiting for one.
    std::size_t Threads();

  private:
    void serve();

    const std::chrono::milliseconds linger_;
    std::mutex mutex_;
    std::condition_variable queued_;  // a task for a waiting thread, or stopping
    std::condition_variable ended_;   // a thread ended
    std::deque<std::function<void()>> queue_;
    std::size_t waiting_ = 0;  // threads waiting for a task
    std::size_t threads_ = 0;
    bool stopping_ = false;
};

}  // namespace lib
