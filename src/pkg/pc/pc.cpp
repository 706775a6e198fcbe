/*
 * Answers questions about the host and the running program: its IPv4 addresses, a device number
 * derived from the first one kept, and a version text. GetLocalIpAddrInfo retries the system's
 * listing until it succeeds or is told to stop, then hands the collected entries to
 * FilterLocalAddresses, which makes no system call itself. GetAppVersion finds the executable
 * through /proc and dates it with FormatRfc3339, whose empty result counts as failure.
 */
#include "pkg/pc/pc.h"

#include <fmt/core.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <ctime>
#include <thread>

namespace pc {

namespace {

// The IPv4 address of an entry, when it is one (plain or IPv4-mapped IPv6).
bool ipv4Of(const InterfaceAddress& address, std::array<uint8_t, 4>& out) {
    if (address.Family == AF_INET) {
        std::memcpy(out.data(), address.Bytes.data(), 4);
        return true;
    }
    if (address.Family != AF_INET6) return false;
    static constexpr uint8_t mappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(address.Bytes.data(), mappedPrefix, sizeof mappedPrefix) != 0) return false;
    std::memcpy(out.data(), address.Bytes.data() + 12, 4);
    return true;
}

bool isExcluded(const std::array<uint8_t, 4>& ip) {
    const bool loopback = ip[0] == 127 && ip[1] == 0 && ip[2] == 0 && ip[3] == 1;
    const bool linkLocal = ip[0] == 169 && ip[1] == 254;
    return loopback || linkLocal;
}

InterfaceAddress toInterfaceAddress(const sockaddr* sa) {
    InterfaceAddress address;
    address.Family = sa->sa_family;
    if (sa->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
        // sin_addr is in network byte order, so Bytes[0] is the first octet on any host.
        std::memcpy(address.Bytes.data(), &in->sin_addr, 4);
    } else if (sa->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
        std::memcpy(address.Bytes.data(), &in6->sin6_addr, 16);
    }
    return address;
}

bool listInterfaceAddresses(std::vector<InterfaceAddress>& listed) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return false;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // getifaddrs may report an interface without an address, and then ifa_addr is null.
        if (entry->ifa_addr != nullptr) listed.push_back(toInterfaceAddress(entry->ifa_addr));
    }
    ::freeifaddrs(list);
    return true;
}

}  // namespace

LocalIpAddrInfo FilterLocalAddresses(const std::vector<InterfaceAddress>& listed) {
    LocalIpAddrInfo info;
    for (const InterfaceAddress& address : listed) {
        std::array<uint8_t, 4> ip{};
        if (!ipv4Of(address, ip) || isExcluded(ip)) continue;
        info.Addresses.push_back(fmt::format("{}.{}.{}.{}", ip[0], ip[1], ip[2], ip[3]));
        if (info.DeviceNumber.empty())
            info.DeviceNumber = fmt::format("{:02x}{:02x}{:02x}{:02x}", ip[0], ip[1], ip[2], ip[3]);
    }
    if (info.Addresses.empty()) {
        info.Addresses.push_back("0.0.0.0");
        info.DeviceNumber = "00000000";
    }
    return info;
}

LocalIpAddrInfo GetLocalIpAddrInfo(const std::function<bool()>& stopping) {
    std::vector<InterfaceAddress> listed;
    while (!listInterfaceAddresses(listed)) {
        if (stopping && stopping()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        // Asked again after the pause, so a stop during the sleep prevents another attempt. A
        // failed listing adds nothing, so `listed` is still empty on this way out.
        if (stopping && stopping()) break;
    }
    return FilterLocalAddresses(listed);
}

std::string FormatRfc3339(int64_t unixSeconds) {
    const time_t t = static_cast<time_t>(unixSeconds);
    struct tm local {};
    if (::localtime_r(&t, &local) == nullptr) return {};
    char stamp[32];
    if (std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local) == 0) return {};
    const long offset = local.tm_gmtoff;
    if (offset == 0) return std::string(stamp) + "Z";
    // The sign is split off first so that division and remainder work on a positive number: 32400
    // s is 540 minutes, "+09:00", and -12600 s is 210 minutes, "-03:30".
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    return fmt::format("{}{}{:02}:{:02}", stamp, offset < 0 ? '-' : '+', minutes / 60,
                       minutes % 60);
}

AppVersion GetAppVersion() {
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    // readlink writes no terminating NUL, so the string is built from the returned length.
    const std::string exe(path, static_cast<std::size_t>(n));
    struct stat st {};
    if (::stat(exe.c_str(), &st) != 0) return {};
    const std::string modified = FormatRfc3339(st.st_mtim.tv_sec);
    if (modified.empty()) return {};
    return {fmt::format("ファイルパス:{} ファイルバージョン:{} 最終更新日時:{}", exe, KORMY_VERSION,
                        modified),
            true};
}

}  // namespace pc
