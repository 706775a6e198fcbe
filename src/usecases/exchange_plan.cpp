#include "usecases/exchange_plan.h"

#include <algorithm>

#include "pkg/lib/saturating.h"

namespace exchange_plan {

CountTbl10 PayableCounts(const CountTbl26& stock) {
    CountTbl10 payable{};
    for (int k = 0; k < domain::kDenominationCount; ++k) {
        payable[k] = stock[domain::MainIndex(k)];
        if (k >= domain::kFirstCoinIndex)
            payable[k] = lib::SaturatingAdd(payable[k], stock[domain::SpareIndex(k)], nullptr);
    }
    return payable;
}

std::optional<int> ExchangedDenomination(const CountTbl10& deposit) {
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

}  // namespace exchange_plan
