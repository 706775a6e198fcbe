#include "pkg/calculation/money_calculation.h"

#include <algorithm>
#include <span>

#include "pkg/lib/saturating.h"

namespace calculation {
namespace {

using domain::AllCashInMachineTwentySix;
using domain::Cash;

// (place, denomination) steps as 26-entry indices: 2000 yen first, then the bills from the
// largest, then each coin from the main stock before the spare stock.
constexpr int kExchangeSteps[] = {2, 0, 1, 3, 4, 10, 5, 11, 6, 12, 7, 13, 8, 14, 9, 15};
constexpr int kOverflowSteps[] = {18, 16, 17, 19, 20, 21, 22, 23, 24, 25};
constexpr int kBillSteps[] = {0, 1, 3};

constexpr int kFirstOverflowEntry = 16;
constexpr int kEntryCount = 26;

// The logical cash can go negative; nothing can be taken from a negative count.
int64_t usable(int64_t count) {
    return std::max<int64_t>(count, 0);
}

// The common rule of the bounded breakdowns; returns what is left uncovered.
int64_t breakDown(const CountTbl26& stock, std::span<const int> steps, int64_t remainder,
                  CountTbl26& plan) {
    for (const int index : steps) {
        const int64_t face = AllCashInMachineTwentySix[index];
        const int64_t take = std::min(remainder / face, usable(stock[index]));
        plan[index] = take;
        remainder -= take * face;
    }
    return remainder;
}

void negate(CountTbl26& plan, int first, int last) {
    for (int i = first; i < last; ++i) plan[i] = -plan[i];
}

// One bills-only try with at most `limit2000` 2000-yen notes.
int64_t billTry(const CountTbl26& stock, int64_t remainder, int64_t limit2000, CountTbl26& plan) {
    plan = CountTbl26{};
    const int64_t notes2000 = std::min(remainder / 2000, limit2000);
    plan[domain::kIndex2000] = notes2000;
    return breakDown(stock, kBillSteps, remainder - notes2000 * 2000, plan);
}

// Tries ever fewer 2000-yen notes until the bills cover the amount exactly. Five more
// 2000-yen notes stand for one more 10000-yen note on the rest, and the rest's greedy
// remainder never shrinks as it grows by 10000 (nor changes modulo 1000), so a try that
// succeeds implies success with five more notes: the first success, if any, is among the
// first five tries. Without one, the result is the try with no 2000-yen notes.
CountTbl26 exchangeBills(const CountTbl26& stock, int64_t remainder) {
    CountTbl26 plan{};
    // A negative 2000-yen count means the stock record itself is off: plan no bills at all.
    if (stock[domain::kIndex2000] < 0) return plan;
    const int64_t most2000 = std::min(remainder / 2000, usable(stock[domain::kIndex2000]));
    for (int64_t tries = 0; tries < 5 && most2000 - tries >= 0; ++tries) {
        if (billTry(stock, remainder, most2000 - tries, plan) == 0) return plan;
    }
    billTry(stock, remainder, 0, plan);
    return plan;
}

struct PayoutAttempt {
    CountTbl10 plan{};
    bool ok = true;
    int failedAt = -1;
};

// Lower denominations that may cover a shortfall: three after 10000 and 5000, else two.
int coverCount(int k) {
    return k <= domain::kIndex5000 ? 3 : 2;
}

PayoutAttempt payoutAttempt(CountTbl10 available, int64_t amount) {
    PayoutAttempt attempt;
    int64_t remainder = amount;
    for (int k = 0; k < domain::kDenominationCount; ++k) {
        const int64_t want = remainder / Cash[k];
        if (want <= 0) continue;
        const int64_t take = std::min(want, available[k]);
        attempt.plan[k] += take;
        remainder -= take * Cash[k];
        if (take == want) continue;

        int64_t shortfall = (want - take) * Cash[k];
        const int last = std::min(k + coverCount(k), domain::kDenominationCount - 1);
        for (int j = k + 1; j <= last && shortfall > 0; ++j) {
            const int64_t n = std::min(shortfall / Cash[j], available[j]);
            attempt.plan[j] += n;
            available[j] -= n;
            shortfall -= n * Cash[j];
            remainder -= n * Cash[j];
        }
        if (shortfall > 0) {
            attempt.ok = false;
            attempt.failedAt = k;
            return attempt;
        }
    }
    return attempt;
}

CountTbl10 payableCounts(const CountTbl26& stock) {
    CountTbl10 available{};
    for (int k = 0; k < domain::kDenominationCount; ++k) {
        available[k] = usable(stock[domain::MainIndex(k)]);
        if (k >= domain::kFirstCoinIndex) {
            available[k] =
                lib::SaturatingAdd(available[k], usable(stock[domain::SpareIndex(k)]), nullptr);
        }
    }
    return available;
}

}  // namespace

CountTbl26 MoneyCalculation::Exchange(int64_t amount, int64_t changeType) const {
    CountTbl26 plan{};
    const int64_t remainder = lib::SaturatingAbs(amount);
    if (changeType == kChangeAll) {
        breakDown(stock_, kExchangeSteps, remainder, plan);
    } else if (changeType == kChangeBillsOnly) {
        plan = exchangeBills(stock_, remainder);
    }
    if (amount < 0) negate(plan, 0, kFirstOverflowEntry);
    return plan;
}

CountTbl26 MoneyCalculation::OverflowPriorityExchange(int64_t amount) const {
    CountTbl26 plan{};
    const int64_t remainder = breakDown(stock_, kOverflowSteps, lib::SaturatingAbs(amount), plan);
    breakDown(stock_, kExchangeSteps, remainder, plan);
    if (amount < 0) negate(plan, 0, kEntryCount);
    return plan;
}

CountTbl26 MoneyCalculation::OverflowOnlyExchange(int64_t amount) const {
    CountTbl26 plan{};
    breakDown(stock_, kOverflowSteps, lib::SaturatingAbs(amount), plan);
    if (amount < 0) negate(plan, kFirstOverflowEntry, kEntryCount);
    return plan;
}

CountTbl10 MoneyCalculation::AmountToTenCountTbl(int64_t amount) const {
    CountTbl10 counts{};
    int64_t remainder = amount;
    for (int k = 0; k < domain::kDenominationCount; ++k) {
        if (k == domain::kIndex2000) continue;
        counts[k] = remainder / Cash[k];
        remainder -= counts[k] * Cash[k];
    }
    return counts;
}

OutCountResult MoneyCalculation::GetOutCountTbl(int64_t amount) const {
    CountTbl10 available = payableCounts(stock_);
    CountTbl10 without2000 = available;
    without2000[domain::kIndex2000] = 0;

    PayoutAttempt attempt = payoutAttempt(without2000, amount);
    if (!attempt.ok && attempt.failedAt < domain::kIndex1000) {
        attempt = payoutAttempt(available, amount);
    }

    OutCountResult result;
    for (int k = 0; k < domain::kDenominationCount; ++k) result.CountTbl[k] = attempt.plan[k];
    result.Result = attempt.ok;
    return result;
}

CountTbl26 MoneyCalculation::Add(const CountTbl26& plus, bool* saturated) const {
    CountTbl26 sum{};
    for (int i = 0; i < kEntryCount; ++i)
        sum[i] = lib::SaturatingAdd(stock_[i], plus[i], saturated);
    return sum;
}

CountTbl26 MoneyCalculation::Subtract(const CountTbl26& minus, bool* saturated) const {
    CountTbl26 difference{};
    for (int i = 0; i < kEntryCount; ++i) {
        difference[i] = lib::SaturatingSub(stock_[i], minus[i], saturated);
    }
    return difference;
}

int64_t MoneyCalculation::GetTotalAmount() const {
    return domain::Amount(stock_);
}

int64_t MoneyCalculation::GetPayableCurrencyCount() const {
    return domain::Amount(domain::ToCountTbl16(stock_));
}

ChangeAvailable MoneyCalculation::GetChangeAvailable() const {
    ChangeAvailable change;
    change.Amount = GetPayableCurrencyCount();
    for (int i = 0; i < kFirstOverflowEntry; ++i) change.CountTbl[i] = stock_[i];
    return change;
}

CountTbl10 MoneyCalculation::ExCountTblToTenCountTbl() const {
    return domain::ToCountTbl10(stock_);
}

CountTbl16 MoneyCalculation::ExCountTblToSixteenCountTbl() const {
    return domain::ToCountTbl16(stock_);
}

bool MoneyCalculation::Overflows() const {
    bool saturated = false;
    domain::Amount(stock_, &saturated);
    domain::Amount(domain::ToCountTbl16(stock_), &saturated);
    domain::ToCountTbl10(stock_, &saturated);
    return saturated;
}

}  // namespace calculation
