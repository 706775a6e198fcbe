#pragma once

// What the service holds at a quiet moment (resident memory, threads, open descriptors) and
// how large its log folder is, read from /proc and the file system; and the check that none
// of it keeps growing once the run is warm.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace day_run {

struct ResourceSample {
    int64_t residentKiB = 0;  // VmRSS
    int64_t threads = 0;
    int64_t openFds = 0;
    int64_t logFolderBytes = 0;
};

// None when the process is gone or /proc is unreadable.
std::optional<ResourceSample> SampleResources(pid_t pid, const std::string& logFolder);

// How far each may rise above the highest value seen during the warm-up.
struct GrowthBounds {
    int64_t residentKiB;
    int64_t threads;
    int64_t openFds;
    // The log folder is held absolutely: the writer keeps at most this much, whatever the day.
    int64_t logFolderBytes;
};

// The samples after the first `warmUp` against the warm-up's highest values; an empty text
// when every one stays within `bounds`, else the first excess.
std::string CheckFlat(const std::vector<ResourceSample>& samples, std::size_t warmUp,
                      const GrowthBounds& bounds);

}  // namespace day_run
