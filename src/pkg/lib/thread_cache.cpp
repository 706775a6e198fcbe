#include "pkg/lib/thread_cache.h"

#include <memory>
#include <system_error>
#include <thread>
#include <utility>

namespace lib {
namespace {

// An exception ends only the task; what the task holds goes with it.
void runAndRelease(std::function<void()>& task) {
    try {
        task();
    } catch (...) {
    }
    task = nullptr;
}

}  // namespace

ThreadCache& ThreadCache::Shared() {
    // Never destroyed: waiting threads may still use it while the process exits.
    static auto* const shared = new ThreadCache(kDefaultLinger);
    return *shared;
}

ThreadCache::ThreadCache(std::chrono::milliseconds linger) : linger_(linger) {}

ThreadCache::~ThreadCache() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    queued_.notify_all();
    // Each thread counts itself out under the lock as its last use of the cache.
    ended_.wait(lock, [this] { return threads_ == 0; });
}

bool ThreadCache::Run(std::function<void()>& task) {
    std::unique_lock lock(mutex_);
    if (waiting_ > queue_.size()) {
        queue_.push_back(std::move(task));
        queued_.notify_one();
        return true;
    }
    ++threads_;
    lock.unlock();
    // Shared with the new thread, so that a failed start leaves the task with the caller.
    auto handed = std::make_shared<std::function<void()>>(std::move(task));
    try {
        std::thread([this, handed] {
            runAndRelease(*handed);
            serve();
        }).detach();
        return true;
    } catch (const std::system_error&) {
    }
    task = std::move(*handed);
    lock.lock();
    --threads_;
    return false;
}

std::size_t ThreadCache::Threads() {
    std::lock_guard lock(mutex_);
    return threads_;
}

void ThreadCache::serve() {
    std::unique_lock lock(mutex_);
    while (true) {
        if (queue_.empty() && !stopping_) {
            ++waiting_;
            queued_.wait_for(lock, linger_, [this] { return !queue_.empty() || stopping_; });
            --waiting_;
        }
        if (queue_.empty()) break;  // lingered long enough, or the cache goes
        std::function<void()> task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        runAndRelease(task);
        lock.lock();
    }
    // Notified under the lock: the destructor cannot return (and the cache go away) before
    // the notification is done.
    --threads_;
    ended_.notify_all();
}

}  // namespace lib
