/*
 * Sends state messages as datagrams to the socket named in the environment. The constructor builds
 * the address and opens the socket once; the public calls only compose text and pass it to send,
 * which returns at once when no socket is open.
 */
#include "infrastructure/systemd_notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

// The socket address of NOTIFY_SOCKET: a path, or an abstract name after '@'.
std::string socketAddress(const char* name) {
    // An empty result means no usable address, and the constructor then opens no socket.
    if (name == nullptr || (name[0] != '/' && name[0] != '@')) return {};
    const std::size_t length = std::strlen(name);
    sockaddr_un address{};
    // Leaves room for the terminating zero of a path.
    if (length >= sizeof address.sun_path) return {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name, length);
    if (name[0] == '@') address.sun_path[0] = '\0';
    // The length passed to sendto counts a path's terminating zero but not one for an abstract
    // name, where it would become part of the name. With the two-byte family field, "/run/n" gives
    // 2 + 6 + 1 = 9 and "@abc" gives 2 + 4 = 6.
    const std::size_t size = offsetof(sockaddr_un, sun_path) + length + (name[0] == '/' ? 1 : 0);
    return std::string(reinterpret_cast<const char*>(&address), size);
}

// WATCHDOG_USEC, when it is meant for this process (WATCHDOG_PID unset or ours).
std::optional<std::chrono::microseconds> watchdogInterval() {
    const char* pid = std::getenv("WATCHDOG_PID");
    if (pid != nullptr && *pid != '\0' && std::strtoll(pid, nullptr, 10) != ::getpid())
        return std::nullopt;
    const char* usec = std::getenv("WATCHDOG_USEC");
    if (usec == nullptr || *usec == '\0') return std::nullopt;
    char* end = nullptr;
    const long long value = std::strtoll(usec, &end, 10);
    // Trailing characters void the value: "30000000" is 30 seconds, "30s" gives no interval.
    if (*end != '\0' || value <= 0) return std::nullopt;
    return std::chrono::microseconds(value);
}

}  // namespace

SystemdNotify::SystemdNotify() : address_(socketAddress(std::getenv("NOTIFY_SOCKET"))) {
    if (address_.empty()) return;
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Read only with an open socket, so no interval is reported when keep-alives couldn't be sent.
    if (fd_ >= 0) watchdog_ = watchdogInterval();
}

SystemdNotify::~SystemdNotify() {
    if (fd_ >= 0) ::close(fd_);
}

void SystemdNotify::Status(const std::string& text) {
    send("STATUS=" + text);
}

void SystemdNotify::Ready(const std::string& status) {
    send("READY=1\nSTATUS=" + status);
}

void SystemdNotify::Stopping() {
    send("STOPPING=1\nSTATUS=stopping");
}

void SystemdNotify::Watchdog() {
    send("WATCHDOG=1");
}

// Best effort: systemd not listening must not disturb the service.
void SystemdNotify::send(const std::string& message) {
    if (fd_ < 0) return;
    ::sendto(fd_, message.data(), message.size(), MSG_NOSIGNAL,
             reinterpret_cast<const sockaddr*>(address_.data()),
             static_cast<socklen_t>(address_.size()));
}
