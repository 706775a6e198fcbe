#include "pkg/lib/date_time.h"

#include <gtest/gtest.h>

#include <regex>

TEST(DateTime, LocalTimeIsJapanTime) {
    lib::UseJapanTime();
    // 2024-05-24 07:20:07.123456 UTC is 16:20:07.123456 in Japan.
    const auto when =
        std::chrono::system_clock::time_point(std::chrono::microseconds(1716535207123456));
    const lib::LocalTime t = lib::ToLocalTime(when);
    EXPECT_EQ(t.Year, 2024);
    EXPECT_EQ(t.Month, 5);
    EXPECT_EQ(t.Day, 24);
    EXPECT_EQ(t.Hour, 16);
    EXPECT_EQ(t.Minute, 20);
    EXPECT_EQ(t.Second, 7);
    EXPECT_EQ(t.Millisecond, 123);
    EXPECT_EQ(t.Microsecond, 123456);

    // Just before midnight UTC is the next morning in Japan.
    const lib::LocalTime next = lib::ToLocalTime(std::chrono::system_clock::time_point(
        std::chrono::seconds(1735689599)));  // 2024-12-31 23:59:59Z
    EXPECT_EQ(next.Year, 2025);
    EXPECT_EQ(next.Hour, 8);
}

TEST(DateTime, GeDateTimeTexts) {
    lib::UseJapanTime();
    const lib::DateTimeText now = lib::GeDateTime();
    EXPECT_TRUE(std::regex_match(now.Date, std::regex("20[0-9]{2}(0[1-9]|1[0-2])[0-3][0-9]")))
        << now.Date;
    EXPECT_TRUE(std::regex_match(now.Time, std::regex("([01][0-9]|2[0-3])[0-5][0-9][0-5][0-9]070")))
        << now.Time;
}
