/*
 * Derives the result of emptying, swapping or topping up a coin unit from tables of 26 counts. The
 * public functions start from the before counts, change the entries that unitEntries names for the
 * cassette type and pass both tables to compare. Exchange and GivenCountsReplenishment then run
 * addBreakdown, which must come after compare because it works on the total and the after table
 * stored there. For an unknown type the after table stays zero, so the difference is the whole of
 * before, negated.
 */
#include "pkg/calculation/coin_cassette.h"

#include "pkg/calculation/money_calculation.h"
#include "pkg/lib/saturating.h"

namespace calculation::cassette {

namespace {

constexpr int kFirstMainCoin = 4;
constexpr int kFirstSpareCoin = 10;
constexpr int kCoinsPerUnit = 6;

struct EntryRange {
    int first = 0;
    int end = 0;  // one past the last
};

EntryRange unitEntries(int64_t cassetteType) {
    switch (cassetteType) {
        case kMainUnit:
            return {kFirstMainCoin, kFirstMainCoin + kCoinsPerUnit};
        case kSpareUnit:
            return {kFirstSpareCoin, kFirstSpareCoin + kCoinsPerUnit};
        case kBothUnits:
            return {kFirstMainCoin, kFirstSpareCoin + kCoinsPerUnit};
        default:
            // An end of 0 marks an unknown type, and IsCassetteType relies on that, so a real
            // range must not end at 0.
            return {};
    }
}

// Difference and its total; the breakdown is left to the caller.
CoinCassette compare(const CountTbl26& before, const CountTbl26& after) {
    CoinCassette result;
    result.BeforeExCountTbl = before;
    result.AfterExCountTbl = after;
    // An entry going from 20 coins to 5 gives -15, so removed money counts as negative in the
    // total.
    result.DifferenceExCountTbl = MoneyCalculation(after).Subtract(before);
    result.DifferenceTotalAmount = MoneyCalculation(result.DifferenceExCountTbl).GetTotalAmount();
    return result;
}

// The difference as money taken from the after counts, largest first.
void addBreakdown(CoinCassette& result) {
    // A total of -700 is planned as 700 and the entries are then negated; an after stock that is
    // too small yields a smaller breakdown.
    result.ExchangeExCountTbl =
        MoneyCalculation(result.AfterExCountTbl).Exchange(result.DifferenceTotalAmount, kChangeAll);
}

}  // namespace

bool IsCassetteType(int64_t cassetteType) {
    return unitEntries(cassetteType).end != 0;
}

CoinCassette Collection(const CountTbl26& before, int64_t cassetteType) {
    CountTbl26 after{};
    if (IsCassetteType(cassetteType)) {
        after = before;
        const EntryRange unit = unitEntries(cassetteType);
        for (int i = unit.first; i < unit.end; ++i) after[i] = 0;
    }
    return compare(before, after);
}

CoinCassette Exchange(const CountTbl26& before, const CountTbl26& changeReserve,
                      int64_t cassetteType) {
    CountTbl26 after{};
    if (IsCassetteType(cassetteType)) {
        after = before;
        const EntryRange unit = unitEntries(cassetteType);
        for (int i = unit.first; i < unit.end; ++i) after[i] = changeReserve[i];
    }
    CoinCassette result = compare(before, after);
    addBreakdown(result);
    return result;
}

CoinCassette GivenCountsReplenishment(const CountTbl26& before, const CountTbl26& inAmountCount,
                                      int64_t cassetteType) {
    CountTbl26 after{};
    if (IsCassetteType(cassetteType)) {
        after = before;
        const EntryRange unit = unitEntries(cassetteType);
        // Counts come from a request: a sum beyond 64 bits is held at the limit.
        for (int i = unit.first; i < unit.end; ++i)
            after[i] = lib::SaturatingAdd(before[i], inAmountCount[i], nullptr);
    }
    CoinCassette result = compare(before, after);
    addBreakdown(result);
    return result;
}

}  // namespace calculation::cassette
