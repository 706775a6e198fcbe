#pragma once

// A change of the balance split into what came in and what went out, each as positive
// counts: the set-amount operation reports only the balance after it, and the service
// publishes and books it as a deposit and a payout.

#include <cstdint>

#include "domain/money.h"

struct BalancePart {
    int64_t Amount = 0;  // yen value of CountTbl
    CountTbl10 CountTbl{};
    CountTbl26 ExCountTbl{};
    bool operator==(const BalancePart&) const = default;
};

struct BalanceChange {
    BalancePart Deposit;  // increases from before to after
    BalancePart Payout;   // decreases, as positive counts
};

// Entry by entry over both tables. Counts may come from a message: differences saturate.
BalanceChange SplitBalanceChange(const CountTbl10& beforeCounts, const CountTbl26& beforeEx,
                                 const CountTbl10& afterCounts, const CountTbl26& afterEx);
