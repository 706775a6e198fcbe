#pragma once

// Tasks started on threads of their own that their owner outlives: Wait (and the
// destructor) returns once every started task has finished, so no task runs into an
// owner that is being destroyed.
//
// Threading: Run may be called from any thread, also from a running task.

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace lib {

class TaskGroup {
  public:
    TaskGroup() = default;
    ~TaskGroup() { Wait(); }
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    // Starts `task`; an exception it throws ends only the task.
    void Run(std::function<void()> task) {
        {
            std::lock_guard lock(mutex_);
            ++running_;
        }
        try {
            std::thread([this, task = std::move(task)] {
                try {
                    task();
                } catch (...) {
                }
                finished();
            }).detach();
        } catch (const std::exception&) {
            finished();  // no thread: the count must not wait for it
        }
    }

    void Wait() {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return running_ == 0; });
    }

  private:
    void finished() {
        // Notified under the lock: Wait cannot return (and the group go away) before the
        // notification is done.
        std::lock_guard lock(mutex_);
        --running_;
        idle_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable idle_;
    std::size_t running_ = 0;
};

}  // namespace lib
