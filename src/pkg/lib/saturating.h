#pragma once

#include <cstdint>
#include <limits>

// Arithmetic on counts and amounts that may come from a message. A result beyond 64 bits
// is pinned to the nearest limit and *saturated is set, so a hostile count can never flip
// the sign of a total.
namespace lib {

inline int64_t SaturatingAdd(int64_t a, int64_t b, bool* saturated) {
    int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    if (saturated != nullptr) *saturated = true;
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

inline int64_t SaturatingSub(int64_t a, int64_t b, bool* saturated) {
    int64_t difference = 0;
    if (!__builtin_sub_overflow(a, b, &difference)) return difference;
    if (saturated != nullptr) *saturated = true;
    return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

// Wide enough for any sum of products of 64-bit counts and face values, so such a sum is
// exact before it is pinned to 64 bits.
__extension__ typedef __int128 WideInt;

inline int64_t SaturatingNarrow(WideInt value, bool* saturated) {
    if (value > std::numeric_limits<int64_t>::max()) {
        if (saturated != nullptr) *saturated = true;
        return std::numeric_limits<int64_t>::max();
    }
    if (value < std::numeric_limits<int64_t>::min()) {
        if (saturated != nullptr) *saturated = true;
        return std::numeric_limits<int64_t>::min();
    }
    return static_cast<int64_t>(value);
}

// |value|; the most negative value, which has no positive twin, gives the largest one.
inline int64_t SaturatingAbs(int64_t value) {
    if (value >= 0) return value;
    if (value == std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::max();
    return -value;
}

}  // namespace lib
