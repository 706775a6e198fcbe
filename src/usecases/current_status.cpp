/*
 * Turns the stock counts into one level per denomination and then into a single error number.
 * makeCurrentStatusTbl runs four limit passes over one shared table, in which a later mark
 * replaces an earlier one, and ErrorCheckCurrentStatusTbl reads the finished table. Both depend on
 * overFlowBoxType_, so one table should be built and read with the same box types. The helpers put
 * limits and counts into arrays of the same denomination order, so one index means the same
 * denomination everywhere.
 */
#include "usecases/current_status.h"

#include <algorithm>

#include "domain/money.h"
#include "pkg/lib/saturating.h"

namespace {

using lib::WideInt;
using Counts = std::array<int64_t, domain::kDenominationCount>;
// Counts come from device messages; sums are taken wide so that they stay exact.
using WideCounts = std::array<WideInt, domain::kDenominationCount>;

// Error types of the whole overflow box.
constexpr int64_t kBillBoxError = 68;
// The per-denomination excess errors end at 28 + 9 = 37, so 38 is free for the whole coin box.
constexpr int64_t kCoinBoxError = 38;
constexpr int64_t kBillBoxCaution = 69;
constexpr int64_t kCoinBoxCaution = 67;

// Per-denomination error types: the base plus the denomination index, looked for in this
// order of levels.
struct LevelError {
    int64_t level;
    int64_t base;
};
// The order sets the priority: both error levels come before both cautions, and excess before
// shortage within each pair. A shortage error at index 4 (500 yen) gives 18 + 4 = 22.
constexpr std::array<LevelError, 4> kLevelErrors = {{
    {kLevelExcessError, 28},
    {kLevelShortageError, 18},
    {kLevelExcessCaution, 57},
    {kLevelShortageCaution, 47},
}};

Counts mainLimits(const MoneySettingCounts& c) {
    return {c.M10000Count, c.M5000Count, c.M2000Count, c.M1000Count, c.M500Count,
            c.M100Count,   c.M50Count,   c.M10Count,   c.M5Count,    c.M1Count};
}

Counts mainCounts(const MoneyList& m) {
    return {m.M10000, m.M5000, m.M2000, m.M1000, m.M500, m.M100, m.M50, m.M10, m.M5, m.M1};
}

// Bills have no spare stock; the four zeros keep the coins at their common indexes.
Counts spareCounts(const MoneyList& m) {
    return {0, 0, 0, 0, m.S500, m.S100, m.S50, m.S10, m.S5, m.S1};
}

Counts boxCounts(const MoneyList& m) {
    return {m.A10000, m.A5000, m.A2000, m.A1000, m.A500, m.A100, m.A50, m.A10, m.A5, m.A1};
}

bool isBill(size_t i) {
    return i < static_cast<size_t>(domain::kFirstCoinIndex);
}

// The range is half-open: `last` itself is not marked, so kCoinsBegin can end the bills and begin
// the coins.
void markRange(CurrentStatusTbl& tbl, size_t first, size_t last, int64_t setStatus) {
    std::fill(tbl.begin() + first, tbl.begin() + last, setStatus);
}

bool allRange(const CurrentStatusTbl& tbl, size_t first, size_t last, int64_t level) {
    return std::all_of(tbl.begin() + first, tbl.begin() + last,
                       [level](int64_t v) { return v == level; });
}

WideInt sumRange(const WideCounts& values, size_t first, size_t last) {
    WideInt sum = 0;
    for (size_t i = first; i < last; ++i) sum += values[i];
    return sum;
}

constexpr size_t kCoinsBegin = domain::kFirstCoinIndex;
constexpr size_t kCoinsEnd = domain::kDenominationCount;

}  // namespace

CurrentStatusTbl CurrentStatus::makeCurrentStatusTbl(const MoneySetting& moneySetting,
                                                     const MoneyList& moneyList) const {
    // In both tables entry 0 holds the caution limits and entry 1 the error limits.
    const auto& shortage = moneySetting.ChangeShortageCount.RegisterDataTbl;
    const auto& excess = moneySetting.ExcessChangeCount.RegisterDataTbl;
    CurrentStatusTbl tbl{};
    // Severity wins over kind. With a box type on, a denomination can be short in the main stock
    // and in excess in the box: marked 1, then 3, then 2 when the shortage error limit is also
    // undercut, it stays 2 unless the excess error limit is passed too.
    CheckShortage(tbl, moneyList, kLevelShortageCaution, shortage[0]);
    CheckExcess(tbl, moneyList, kLevelExcessCaution, excess[0]);
    CheckShortage(tbl, moneyList, kLevelShortageError, shortage[1]);
    CheckExcess(tbl, moneyList, kLevelExcessError, excess[1]);
    return tbl;
}

void CurrentStatus::CheckShortage(CurrentStatusTbl& currentTbl, const MoneyList& moneyList,
                                  int64_t setStatus, const RegisterDataTbl& errorTbl) const {
    const Counts limits = mainLimits(errorTbl);
    const Counts main = mainCounts(moneyList);
    const Counts spare = spareCounts(moneyList);
    for (size_t i = 0; i < currentTbl.size(); ++i) {
        if (limits[i] == 0) continue;
        // Widening the first operand makes the whole sum wide, so two large counts cannot
        // overflow. A count equal to the limit is not short.
        if (WideInt{main[i]} + spare[i] < limits[i]) currentTbl[i] = setStatus;
    }
}

void CurrentStatus::CheckExcess(CurrentStatusTbl& currentTbl, const MoneyList& moneyList,
                                int64_t setStatus, const ExRegisterDataTbl& errorTbl) const {
    const Counts limits = mainLimits(errorTbl);
    const Counts main = mainCounts(moneyList);
    const Counts box = boxCounts(moneyList);
    WideCounts values{};
    for (size_t i = 0; i < values.size(); ++i) {
        const bool onBox =
            isBill(i) ? overFlowBoxType_.BillOverFlowBoxType : overFlowBoxType_.CoinOverFlowBoxType;
        // Filled for every denomination, also those without a limit of their own, because the box
        // totals below add them all up.
        values[i] = onBox ? box[i] : main[i];
        if (limits[i] != 0 && values[i] > limits[i]) currentTbl[i] = setStatus;
    }
    // The total is tested after the single limits and marks the whole kind, whatever those gave.
    // With a box limit of 500, bill counts of 200, 200 and 101 make 501 and mark every bill, even
    // one with a count of 0.
    if (overFlowBoxType_.BillOverFlowBoxType && errorTbl.BillOverBox != 0 &&
        sumRange(values, 0, kCoinsBegin) > errorTbl.BillOverBox) {
        markRange(currentTbl, 0, kCoinsBegin, setStatus);
    }
    if (overFlowBoxType_.CoinOverFlowBoxType && errorTbl.CoinOverBox != 0 &&
        sumRange(values, kCoinsBegin, kCoinsEnd) > errorTbl.CoinOverBox) {
        markRange(currentTbl, kCoinsBegin, kCoinsEnd, setStatus);
    }
}

int64_t CurrentStatus::ErrorCheckCurrentStatusTbl(const CurrentStatusTbl& currentStatusTbl) const {
    const bool bills = overFlowBoxType_.BillOverFlowBoxType;
    const bool coins = overFlowBoxType_.CoinOverFlowBoxType;
    const auto& tbl = currentStatusTbl;
    // The box checks have to come before the search below: with every bill at the excess error
    // level, that search would stop at index 0 and give 28 instead of 68.
    if (bills && allRange(tbl, 0, kCoinsBegin, kLevelExcessError)) return kBillBoxError;
    if (coins && allRange(tbl, kCoinsBegin, kCoinsEnd, kLevelExcessError)) return kCoinBoxError;
    if (bills && allRange(tbl, 0, kCoinsBegin, kLevelExcessCaution)) return kBillBoxCaution;
    if (coins && allRange(tbl, kCoinsBegin, kCoinsEnd, kLevelExcessCaution)) {
        return kCoinBoxCaution;
    }
    for (const auto& [level, base] : kLevelErrors) {
        // The first hit is the largest denomination at that level; further hits are not reported.
        // With level 2 at index 4 and level 3 at index 6, the result is 22 and the caution is left
        // out.
        const auto found = std::find(tbl.begin(), tbl.end(), level);
        if (found != tbl.end()) return base + (found - tbl.begin());
    }
    return 0;
}
