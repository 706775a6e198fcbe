/*
 * Takes one reading of a process from /proc together with the size of its log folder, and judges a
 * whole series of such readings for growth. Three of the four figures are measured against their
 * own highest value in the warm-up, through a table that pairs each with its bound. The log folder
 * is instead held to a fixed limit in every sample, warm-up included.
 */
#include "endurance/resource_samples.h"

#include <fmt/core.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "support/process_status.h"

namespace day_run {

namespace {

// An unreadable folder gives -1, so it can't be taken for an empty one, which gives 0.
int64_t countEntries(const std::string& folder) {
    std::error_code error;
    int64_t count = 0;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error))
        ++count;
    return error ? -1 : count;
}

// Bytes of the regular files directly in `folder` (the writer makes no subfolders).
int64_t folderBytes(const std::string& folder) {
    std::error_code error;
    int64_t bytes = 0;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        // A file deleted between listing and sizing sets only this error code, so it is skipped
        // and the outer loop goes on.
        std::error_code sizeError;
        const auto size = it->file_size(sizeError);
        if (!sizeError) bytes += static_cast<int64_t>(size);
    }
    return bytes;
}

struct Measure {
    const char* name;
    int64_t ResourceSample::*value;
    int64_t GrowthBounds::*bound;
};

// A figure added here is checked against its warm-up peak with no change to CheckFlat.
constexpr Measure kGrowing[] = {
    {"resident memory (KiB)", &ResourceSample::residentKiB, &GrowthBounds::residentKiB},
    {"threads", &ResourceSample::threads, &GrowthBounds::threads},
    {"open descriptors", &ResourceSample::openFds, &GrowthBounds::openFds},
};

}  // namespace

std::optional<ResourceSample> SampleResources(pid_t pid, const std::string& logFolder) {
    const auto status = testing_support::ReadProcessStatus(pid);
    const int64_t fds = countEntries("/proc/" + std::to_string(pid) + "/fd");
    if (!status || fds < 0) return std::nullopt;
    return ResourceSample{status->residentKiB, status->threads, fds, folderBytes(logFolder)};
}

std::string CheckFlat(const std::vector<ResourceSample>& samples, std::size_t warmUp,
                      const GrowthBounds& bounds) {
    // At least one sample is needed on each side: a baseline to compare with, and a later reading
    // to compare.
    if (samples.size() <= warmUp || warmUp == 0)
        return fmt::format("{} samples are too few for a warm-up of {}", samples.size(), warmUp);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (samples[i].logFolderBytes > bounds.logFolderBytes)
            return fmt::format("sample {}: the log folder holds {} bytes, above {}", i,
                               samples[i].logFolderBytes, bounds.logFolderBytes);
    }
    for (const Measure& m : kGrowing) {
        int64_t warm = 0;
        for (std::size_t i = 0; i < warmUp; ++i) warm = std::max(warm, samples[i].*m.value);
        for (std::size_t i = warmUp; i < samples.size(); ++i) {
            // If the warm-up saw 10, 12 and 11 threads, `warm` is 12; with a bound of 2, a later
            // 14 passes and 15 is reported. A drop gives a negative rise and passes.
            const int64_t rise = samples[i].*m.value - warm;
            if (rise > bounds.*m.bound)
                return fmt::format("sample {}: {} rose by {} over the warm-up's {}, above {}", i,
                                   m.name, rise, warm, bounds.*m.bound);
        }
    }
    return "";
}

}  // namespace day_run
