#pragma once

// Keeps systemd's watchdog fed while the service makes progress: every third of the interval
// it looks at each connection, and only when, since the last keep-alive, every network loop
// has passed again (an idle one passes once a second) and no connection has messages waiting
// while its handlers finish none does it send WATCHDOG=1. A hung loop or dispatch stops the
// keep-alives, and systemd restarts the service (WatchdogSec= of a few seconds at least).

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "infrastructure/mqtt_adapter.h"
#include "infrastructure/systemd_notify.h"

class ProgressWatchdog {
  public:
    ProgressWatchdog(SystemdNotify& notify, std::vector<MqttAdapter*> connections);
    ~ProgressWatchdog();
    ProgressWatchdog(const ProgressWatchdog&) = delete;
    ProgressWatchdog& operator=(const ProgressWatchdog&) = delete;

    // Starts looking when systemd asks for keep-alives; otherwise does nothing.
    void Start();
    void Stop();

    // Whether `now` shows progress over `before` (one connection).
    static bool MadeProgress(const MqttAdapter::ServingProgress& before,
                             const MqttAdapter::ServingProgress& now);

  private:
    void run(std::chrono::microseconds period);
    std::vector<MqttAdapter::ServingProgress> look();

    SystemdNotify& notify_;
    std::vector<MqttAdapter*> connections_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};
