#pragma once

// Counts of a coin unit before and after staff empty, swap or top it up: the after table,
// the difference and, for a swap or a top-up, the breakdown of that difference.
//
// Pure value code like MoneyCalculation: no state, no locks, no logging; any thread.

#include <cstdint>

#include "domain/money.h"

namespace calculation::cassette {

// Which coin unit an operation covers.
inline constexpr int64_t kMainUnit = 1;   // main stock of the six coins, entries 4-9
inline constexpr int64_t kSpareUnit = 2;  // spare stock, entries 10-15
inline constexpr int64_t kBothUnits = 3;  // entries 4-15

struct CoinCassette {
    int64_t DifferenceTotalAmount = 0;  // yen value of the difference
    CountTbl26 DifferenceExCountTbl{};  // after minus before
    CountTbl26 BeforeExCountTbl{};      // cash on hand before
    CountTbl26 AfterExCountTbl{};
    CountTbl26 ExchangeExCountTbl{};  // breakdown of the difference; zeros for a collection
};

bool IsCassetteType(int64_t cassetteType);

// The unit emptied. An unknown cassette type has no after table: it is all zeros.
CoinCassette Collection(const CountTbl26& before, int64_t cassetteType);
// The unit set to the change reserve (16 reserve counts in entries 0-15).
CoinCassette Exchange(const CountTbl26& before, const CountTbl26& changeReserve,
                      int64_t cassetteType);
// The unit's entries raised by the same entries of `inAmountCount`; other entries of it
// are ignored.
CoinCassette GivenCountsReplenishment(const CountTbl26& before, const CountTbl26& inAmountCount,
                                      int64_t cassetteType);

}  // namespace calculation::cassette
