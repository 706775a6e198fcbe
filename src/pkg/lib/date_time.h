#pragma once

#include <chrono>
#include <string>

namespace lib {

// Japan time (UTC+9, no daylight saving) is the service's only local time. Call once in
// main before any thread exists; localtime_r everywhere then gives Japan time.
void UseJapanTime();

// Broken-down local time of a time point, with milliseconds and microseconds.
struct LocalTime {
    int Year, Month, Day, Hour, Minute, Second, Millisecond, Microsecond;
};
LocalTime ToLocalTime(std::chrono::system_clock::time_point when);
LocalTime Now();

struct DateTimeText {
    std::string Date;  // yyyymmdd
    std::string Time;  // hhmmss followed by the fixed "070"
};
DateTimeText GeDateTime();

}  // namespace lib
