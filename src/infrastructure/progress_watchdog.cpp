/*
 * Runs one background thread that compares snapshots of the connections' progress counters and
 * sends a keep-alive only when they have moved on. Start launches run, which takes a snapshot per
 * period through look and judges it with MadeProgress; Stop, also called by the destructor, ends
 * the wait and joins. The mutex guards only the stop flag.
 */
#include "infrastructure/progress_watchdog.h"

ProgressWatchdog::ProgressWatchdog(SystemdNotify& notify, std::vector<MqttAdapter*> connections)
    : notify_(notify), connections_(std::move(connections)) {}

ProgressWatchdog::~ProgressWatchdog() {
    Stop();
}

void ProgressWatchdog::Start() {
    const auto interval = notify_.WatchdogInterval();
    // An interval of 30 s gives a period of 10 s.
    if (!interval || thread_.joinable()) return;
    thread_ = std::thread([this, period = *interval / 3] { run(period); });
}

void ProgressWatchdog::Stop() {
    {
        // Set under the mutex, so run cannot miss it between testing the flag and falling asleep.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

bool ProgressWatchdog::MadeProgress(const MqttAdapter::ServingProgress& before,
                                    const MqttAdapter::ServingProgress& now) {
    const bool loopRuns = now.loopPasses != before.loopPasses;
    // An empty queue counts as progress; 3 waiting with handled at 7 in both snapshots does not.
    const bool dispatchRuns = now.waiting == 0 || now.handled != before.handled;
    return loopRuns && dispatchRuns;
}

std::vector<MqttAdapter::ServingProgress> ProgressWatchdog::look() {
    std::vector<MqttAdapter::ServingProgress> progress;
    for (MqttAdapter* connection : connections_) progress.push_back(connection->CurrentProgress());
    return progress;
}

void ProgressWatchdog::run(std::chrono::microseconds period) {
    notify_.Watchdog();
    std::vector<MqttAdapter::ServingProgress> before = look();
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, period, [this] { return stopping_; })) {
        // Released while looking, so Stop need not wait for the adapters to set its flag.
        lock.unlock();
        const std::vector<MqttAdapter::ServingProgress> now = look();
        bool progressing = true;
        for (std::size_t i = 0; i < now.size(); ++i)
            progressing = progressing && MadeProgress(before[i], now[i]);
        // Measured from the last keep-alive: an idle loop passes once a second, so a short
        // look may see none yet without anything being wrong.
        if (progressing) {
            notify_.Watchdog();
            before = now;
        }
        lock.lock();
    }
}
