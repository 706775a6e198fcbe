#include "pkg/lib/task_group.h"

#include <utility>

namespace lib {

void TaskGroup::Run(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        ++running_;
    }
    std::function<void()> counted = [this, task = std::move(task)]() mutable {
        try {
            task();
        } catch (...) {
        }
        task = nullptr;  // what it holds goes before Wait can return
        finished();
    };
    if (!threads_.Run(counted)) counted();
}

void TaskGroup::Wait() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return running_ == 0; });
}

void TaskGroup::finished() {
    // Notified under the lock: Wait cannot return (and the group go away) before the
    // notification is done.
    std::lock_guard lock(mutex_);
    --running_;
    idle_.notify_all();
}

}  // namespace lib
