#pragma once

// Tasks started on threads of their own that their owner outlives: Wait (and the
// destructor) returns once every started task has finished, so no task runs into an owner
// that is being destroyed. The threads come from a thread cache, the shared one unless
// another is given.
//
// Threading: Run may be called from any thread, also from a running task.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

#include "pkg/lib/thread_cache.h"

namespace lib {

class TaskGroup {
  public:
    explicit TaskGroup(ThreadCache& threads = ThreadCache::Shared()) : threads_(threads) {}
    ~TaskGroup() { Wait(); }
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    // Starts `task`; an exception it throws ends only the task. When no thread is to be had
    // the caller runs it: a completion step is late then, never lost.
    void Run(std::function<void()> task);
    void Wait();

  private:
    void finished();

    ThreadCache& threads_;
    std::mutex mutex_;
    std::condition_variable idle_;
    std::size_t running_ = 0;
};

}  // namespace lib
