/*
 * Turns two balance readings into a deposit and a payout: split sorts each entry's difference by
 * sign, and the amounts are then worked out from CountTbl alone.
 */
#include "usecases/balance_change.h"

#include "pkg/lib/saturating.h"

namespace {

// Writes changed entries only, so both outputs must start zeroed. Before 5 and after 3 give
// decrease 2.
template <class Table>
void split(const Table& before, const Table& after, Table& increase, Table& decrease) {
    for (std::size_t i = 0; i < before.size(); ++i) {
        const int64_t change = lib::SaturatingSub(after[i], before[i], nullptr);
        if (change > 0) increase[i] = change;
        if (change < 0) decrease[i] = lib::SaturatingSub(0, change, nullptr);
    }
}

}  // namespace

BalanceChange SplitBalanceChange(const CountTbl10& beforeCounts, const CountTbl26& beforeEx,
                                 const CountTbl10& afterCounts, const CountTbl26& afterEx) {
    BalanceChange change;
    split(beforeCounts, afterCounts, change.Deposit.CountTbl, change.Payout.CountTbl);
    split(beforeEx, afterEx, change.Deposit.ExCountTbl, change.Payout.ExCountTbl);
    change.Deposit.Amount = domain::Amount(change.Deposit.CountTbl);
    change.Payout.Amount = domain::Amount(change.Payout.CountTbl);
    return change;
}
