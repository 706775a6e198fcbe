#pragma once

// Tells systemd how the service is doing, through the notify socket it names in
// NOTIFY_SOCKET (a datagram per message, as sd_notify sends them): the phases of the start-up
// as STATUS= lines, READY=1 once the service state is out, STOPPING=1 when the shutdown
// begins, and WATCHDOG=1 while the service makes progress. Without NOTIFY_SOCKET (not under
// a Type=notify unit) every call does nothing.
//
// Thread-safe: each message is one sendto on a socket opened once.

#include <chrono>
#include <optional>
#include <string>

class SystemdNotify {
  public:
    // Reads NOTIFY_SOCKET, WATCHDOG_USEC and WATCHDOG_PID of the environment.
    SystemdNotify();
    ~SystemdNotify();
    SystemdNotify(const SystemdNotify&) = delete;
    SystemdNotify& operator=(const SystemdNotify&) = delete;

    bool Enabled() const { return fd_ >= 0; }
    void Status(const std::string& text);
    void Ready(const std::string& status);
    void Stopping();
    void Watchdog();
    // The keep-alive interval systemd expects for this process, when it asks for one.
    std::optional<std::chrono::microseconds> WatchdogInterval() const { return watchdog_; }

  private:
    void send(const std::string& message);

    int fd_ = -1;
    std::string address_;  // the sockaddr_un bytes
    std::optional<std::chrono::microseconds> watchdog_;
};
