#pragma once

#include <chrono>

namespace testing_support {

// Sanitizer and debug builds run several times slower than the release build the time
// limits are written for; the limits of speed tests scale with the build.
#if defined(__SANITIZE_THREAD__)
constexpr int kSlowBuildFactor = 50;  // every memory access of an unoptimised build checked
#elif defined(__SANITIZE_ADDRESS__) || !defined(NDEBUG)
constexpr int kSlowBuildFactor = 10;
#else
constexpr int kSlowBuildFactor = 1;
#endif

constexpr std::chrono::milliseconds SpeedLimit(std::chrono::milliseconds releaseLimit) {
    return releaseLimit * kSlowBuildFactor;
}

}  // namespace testing_support
