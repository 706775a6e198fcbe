#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

// The process-wide stop request. Released once (signal thread); waited on by the
// start-up and by every retry loop, so that a stop during start-up still ends the process.
class StopLatch {
  public:
    void Release() {
        // First: a loop that waits on the token (a peer exchange) ends as the latch opens.
        source_.request_stop();
        // Notified under the lock: a waiter cannot return (and destroy the latch) before
        // the notification is done.
        std::lock_guard lock(mutex_);
        released_ = true;
        cv_.notify_all();
    }
    bool IsReleased() const {
        std::lock_guard lock(mutex_);
        return released_;
    }
    void Wait() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return released_; });
    }
    // Sleeps up to `timeout`; true when the latch was released meanwhile.
    template <class Rep, class Period>
    bool WaitFor(std::chrono::duration<Rep, Period> timeout) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [this] { return released_; });
    }

    // Triggered by Release; for waits that end early when the service stops.
    std::stop_token Token() const { return source_.get_token(); }

  private:
    std::stop_source source_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool released_ = false;
};
