/*
 * Values and reshapes count tables. Sums are formed in lib::WideInt and narrowed once at the end,
 * so that a value too large for 64 bits is saturated there instead of overflowing on the way.
 */
#include "domain/money.h"

#include <algorithm>
#include <cstddef>

#include "pkg/lib/saturating.h"

namespace domain {
namespace {

template <std::size_t N>
int64_t sumOfValues(const std::array<int64_t, N>& counts, const std::array<int64_t, N>& faces,
                    bool* saturated) {
    lib::WideInt total = 0;
    // The count is widened before multiplying, so the product is wide too. One 10000 and two 1000
    // notes give 10000 + 2000 = 12000.
    for (std::size_t i = 0; i < N; ++i) total += lib::WideInt{counts[i]} * faces[i];
    return lib::SaturatingNarrow(total, saturated);
}

}  // namespace

int64_t Amount(const CountTbl10& counts, bool* saturated) {
    return sumOfValues(counts, Cash, saturated);
}

int64_t Amount(const CountTbl16& counts, bool* saturated) {
    return sumOfValues(counts, KorHelperCash, saturated);
}

int64_t Amount(const CountTbl26& counts, bool* saturated) {
    return sumOfValues(counts, AllCashInMachineTwentySix, saturated);
}

CountTbl10 ToCountTbl10(const CountTbl26& exCountTbl, bool* saturated) {
    CountTbl10 counts{};
    for (int k = 0; k < kDenominationCount; ++k) {
        lib::WideInt count = lib::WideInt{exCountTbl[MainIndex(k)]} + exCountTbl[OverflowIndex(k)];
        // Bills must skip this: SpareIndex(3) is 9, the main 1-yen entry. For 500 yen, k = 4 adds
        // entries 4, 20 and 10.
        if (k >= kFirstCoinIndex) count += exCountTbl[SpareIndex(k)];
        counts[k] = lib::SaturatingNarrow(count, saturated);
    }
    return counts;
}

CountTbl16 ToCountTbl16(const CountTbl26& exCountTbl) {
    CountTbl16 counts{};
    for (std::size_t i = 0; i < counts.size(); ++i) counts[i] = exCountTbl[i];
    return counts;
}

std::optional<CountTbl26> ToCountTbl26(const std::vector<int64_t>& entries) {
    CountTbl26 counts{};
    // Must precede the copy, which would write past the array for a longer list.
    if (entries.size() != counts.size()) return std::nullopt;
    std::copy(entries.begin(), entries.end(), counts.begin());
    return counts;
}

}  // namespace domain
