/*
 * Exercises the pc helpers that turn network interfaces into a printable address list and device
 * number, format timestamps with a zone offset, and describe the running program. The address
 * rules are checked twice: on built lists with known results, and loosely on the interfaces of the
 * machine running the test. The timestamp test changes TZ for the whole process, so it calls tzset
 * after each change and puts the old setting back at the end.
 */
#include "pkg/pc/pc.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstdlib>
#include <ctime>

using pc::InterfaceAddress;

namespace {

InterfaceAddress address(const char* text) {
    InterfaceAddress a;
    a.Family = std::string_view(text).find(':') == std::string_view::npos ? AF_INET : AF_INET6;
    EXPECT_EQ(::inet_pton(a.Family, text, a.Bytes.data()), 1) << text;
    return a;
}

}  // namespace

TEST(Pc, AddressFilter) {
    InterfaceAddress packet;
    packet.Family = AF_PACKET;
    struct Case {
        std::vector<InterfaceAddress> listed;
        std::vector<std::string> addresses;
        std::string deviceNumber;
    };
    const Case cases[] = {
        {{address("127.0.0.1"), address("192.168.10.5"), address("10.0.0.1")},
         {"192.168.10.5", "10.0.0.1"},
         "c0a80a05"},
        {{address("169.254.10.20")}, {"0.0.0.0"}, "00000000"},
        {{}, {"0.0.0.0"}, "00000000"},
        {{packet, address("::1"), address("fe80::1"), address("::ffff:172.16.0.9")},
         {"172.16.0.9"},
         "ac100009"},
        {{address("127.0.0.2"), address("169.253.1.1"), address("::ffff:127.0.0.1")},
         {"127.0.0.2", "169.253.1.1"},
         "7f000002"},
    };
    for (const Case& test : cases) {
        const pc::LocalIpAddrInfo info = pc::FilterLocalAddresses(test.listed);
        EXPECT_EQ(info.Addresses, test.addresses);
        EXPECT_EQ(info.DeviceNumber, test.deviceNumber);
    }
}

TEST(Pc, LocalAddressesOfThisMachine) {
    const pc::LocalIpAddrInfo info = pc::GetLocalIpAddrInfo();
    ASSERT_FALSE(info.Addresses.empty());
    EXPECT_EQ(info.DeviceNumber.size(), 8u);
    for (const auto& a : info.Addresses) EXPECT_NE(a, "127.0.0.1");
}

TEST(Pc, Rfc3339WithOffset) {
    const char* old = std::getenv("TZ");
    // The text is copied before setenv, which may invalidate the pointer from getenv; afterwards
    // the pointer is used just to tell unset from set.
    const std::string saved = old != nullptr ? old : "";
    ::setenv("TZ", "JST-9", 1);
    ::tzset();
    EXPECT_EQ(pc::FormatRfc3339(1716535207), "2024-05-24T16:20:07+09:00");
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    EXPECT_EQ(pc::FormatRfc3339(1716535207), "2024-05-24T07:20:07Z");
    ::setenv("TZ", "<-0330>3:30", 1);
    ::tzset();
    // POSIX TZ offsets count westward, so 3:30 means behind UTC: 07:20:07 becomes 03:50:07.
    EXPECT_EQ(pc::FormatRfc3339(1716535207), "2024-05-24T03:50:07-03:30");
    if (old != nullptr)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

TEST(Pc, AppVersion) {
    const pc::AppVersion version = pc::GetAppVersion();
    ASSERT_TRUE(version.Ok);
    EXPECT_TRUE(version.Text.starts_with("ファイルパス:/")) << version.Text;
    EXPECT_NE(version.Text.find(" ファイルバージョン:" KORMY_VERSION " 最終更新日時:20"),
              std::string::npos)
        << version.Text;
}
