#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Small queries about the machine and the program.
namespace pc {

struct LocalIpAddrInfo {
    std::vector<std::string> Addresses;  // dotted IPv4 text, in interface list order
    std::string DeviceNumber;            // the first address as "%02x%02x%02x%02x"
};

// One interface address as listed by the system: family AF_INET (first four bytes used)
// or AF_INET6; entries of any other family are skipped.
struct InterfaceAddress {
    int Family = 0;
    std::array<uint8_t, 16> Bytes{};
};

// Keeps the IPv4 addresses (also IPv4-mapped IPv6) except 127.0.0.1 and 169.254.x.x; with
// none left the list is "0.0.0.0" and the device number "00000000".
LocalIpAddrInfo FilterLocalAddresses(const std::vector<InterfaceAddress>& listed);

// The local IPv4 addresses. While the system cannot list the interfaces it tries again
// every 500 ms until it can or `stopping` returns true (then the "0.0.0.0" answer).
// Blocks the calling thread for as long as it retries.
LocalIpAddrInfo GetLocalIpAddrInfo(const std::function<bool()>& stopping = {});

struct AppVersion {
    std::string Text;  // "ファイルパス:<path> ファイルバージョン:<a.b.c.d> 最終更新日時:<RFC 3339>"
    bool Ok = false;
};

// The program's path, its compiled-in version and the program file's modification time;
// empty text and Ok false when any of them cannot be found out.
AppVersion GetAppVersion();

// A time as RFC 3339 with the local zone's offset ("2024-05-24T16:20:07+09:00", "Z" for
// UTC); empty when the time cannot be converted.
std::string FormatRfc3339(int64_t unixSeconds);

}  // namespace pc
