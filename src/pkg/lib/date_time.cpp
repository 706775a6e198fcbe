/*
 * Turns a system_clock time point into calendar fields in the process's time zone and formats the
 * current time as fixed-width text. Now and GeDateTime both go through ToLocalTime, so they follow
 * the zone that UseJapanTime sets.
 */
#include "pkg/lib/date_time.h"

#include <fmt/core.h>

#include <cstdlib>
#include <ctime>

namespace lib {

void UseJapanTime() {
    // POSIX TZ: the sign is inverted, so "JST-9" is UTC+9.
    setenv("TZ", "JST-9", 1);
    tzset();
}

LocalTime ToLocalTime(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    const auto micros = duration_cast<microseconds>(when.time_since_epoch()).count();
    std::time_t seconds = static_cast<std::time_t>(micros / 1'000'000);
    long fraction = static_cast<long>(micros % 1'000'000);
    // Division truncates toward zero, so a time before 1970 leaves a negative remainder: -1 µs
    // gives second 0 and fraction -1, corrected here to second -1 and fraction 999999.
    if (fraction < 0) {
        fraction += 1'000'000;
        --seconds;
    }
    std::tm tm{};
    localtime_r(&seconds, &tm);
    return LocalTime{tm.tm_year + 1900,
                     tm.tm_mon + 1,
                     tm.tm_mday,
                     tm.tm_hour,
                     tm.tm_min,
                     tm.tm_sec,
                     static_cast<int>(fraction / 1000),
                     static_cast<int>(fraction)};
}

LocalTime Now() {
    return ToLocalTime(std::chrono::system_clock::now());
}

DateTimeText GeDateTime() {
    const LocalTime t = Now();
    return DateTimeText{fmt::format("{:04d}{:02d}{:02d}", t.Year, t.Month, t.Day),
                        fmt::format("{:02d}{:02d}{:02d}070", t.Hour, t.Minute, t.Second)};
}

}  // namespace lib
