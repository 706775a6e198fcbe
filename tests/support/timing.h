#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace testing_support {

// GCC names its sanitizers with macros, clang with __has_feature.
#if defined(__SANITIZE_THREAD__)
#define KORMY_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KORMY_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KORMY_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORMY_ADDRESS_SANITIZER 1
#endif
#endif

#if defined(KORMY_ADDRESS_SANITIZER)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

// Sanitizer and debug builds run several times slower than the release build the time
// limits are written for; the limits of speed tests scale with the build.
#if defined(KORMY_THREAD_SANITIZER)
constexpr int kSlowBuildFactor = 50;  // every memory access of an unoptimised build checked
#elif defined(KORMY_ADDRESS_SANITIZER) || !defined(NDEBUG)
constexpr int kSlowBuildFactor = 10;
#else
constexpr int kSlowBuildFactor = 1;
#endif

constexpr std::chrono::milliseconds SpeedLimit(std::chrono::milliseconds releaseLimit) {
    return releaseLimit * kSlowBuildFactor;
}

// Polls `condition` every 10 ms until it holds or `timeout` has passed; true when it held.
inline bool Eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace testing_support
