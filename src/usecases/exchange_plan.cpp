/*
 * Calculates on counts per denomination to find the exchanged piece, check the stock and build the
 * payout. The index from ExchangedDenomination is the one ReplacementPlan takes its piece from.
 */
#include "usecases/exchange_plan.h"

#include <algorithm>

#include "pkg/lib/saturating.h"

namespace exchange_plan {

namespace {

// Main plus spare per denomination of a table that starts with both (16 or 26 entries).
template <class Table>
CountTbl10 mainPlusSpare(const Table& table) {
    CountTbl10 out{};
    for (int k = 0; k < domain::kDenominationCount; ++k) {
        out[k] = table[domain::MainIndex(k)];
        // Only coins have a spare entry, so none is looked up for bills.
        if (k >= domain::kFirstCoinIndex)
            out[k] = lib::SaturatingAdd(out[k], table[domain::SpareIndex(k)], nullptr);
    }
    return out;
}

}  // namespace

CountTbl10 PayableCounts(const CountTbl26& stock) {
    return mainPlusSpare(stock);
}

std::optional<int> ExchangedDenomination(const CountTbl10& deposit) {
    // Index 0 is the largest denomination, so the first positive count decides; negative counts
    // are passed over.
    for (int k = 0; k < domain::kDenominationCount; ++k)
        if (deposit[k] > 0) return k;
    return std::nullopt;
}

bool Covers(const CountTbl10& payable, const CountTbl16& replacement) {
    for (int k = 0; k < domain::kDenominationCount; ++k)
        if (payable[k] < replacement[k]) return false;
    return true;
}

CountTbl10 ReplacementPlan(const CountTbl10& deposit, int denomination,
                           const CountTbl16& replacement) {
    CountTbl10 plan = deposit;
    // Needs at least one piece there, or the count turns negative. A deposit of one 1000 (index 3)
    // replaced by one 500 and five 100 becomes 0, 1 and 5 at indexes 3 to 5.
    plan[denomination] -= 1;
    for (int k = 0; k < domain::kDenominationCount; ++k)
        plan[k] = lib::SaturatingAdd(plan[k], replacement[k], nullptr);
    return plan;
}

CountTbl10 WithoutNegatives(const CountTbl10& counts) {
    CountTbl10 out{};
    for (std::size_t k = 0; k < counts.size(); ++k) out[k] = std::max<int64_t>(counts[k], 0);
    return out;
}

CountTbl10 Folded(const CountTbl16& plan) {
    return mainPlusSpare(plan);
}

CountTbl16 InMainEntries(const CountTbl10& counts) {
    // The entries after the ten copied ones, the spare coins, stay 0.
    CountTbl16 plan{};
    std::copy(counts.begin(), counts.end(), plan.begin());
    return plan;
}

}  // namespace exchange_plan
