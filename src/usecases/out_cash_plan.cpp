/*
 * Folds device counts into a ten-denomination plan, prices a payout request, and adds whatever the
 * plan falls short of the wanted amount.
 */
#include "usecases/out_cash_plan.h"

#include <algorithm>

#include "pkg/calculation/money_calculation.h"

CountTbl10 FoldPaymentPlan(const CountTbl16& countTbl) {
    CountTbl10 plan{};
    for (int k = 0; k < domain::kDenominationCount; ++k)
        plan.at(k) = countTbl.at(domain::MainIndex(k));
    // Starts at the first coin because bills have no spare stock; 3 main and 2 spare 100-yen coins
    // give 5.
    for (int k = domain::kFirstCoinIndex; k < domain::kDenominationCount; ++k)
        plan.at(k) += countTbl.at(domain::SpareIndex(k));
    return plan;
}

int64_t OutPlanAmount(const RequestOutStart& request) {
    const OutStatusCashInfoTbl& table = request.OutStatusCashInfoTbl;
    return std::max(table.Amount, domain::Amount(table.CountTbl));
}

CountTbl10 PlanWithShortfall(const CountTbl10& plan, int64_t outData, int64_t planAmount) {
    // Keeps the difference below positive: 1500 wanted against a plan of 1200 leaves 300 to break
    // down.
    if (outData <= planAmount) return plan;
    const CountTbl10 shortfall =
        calculation::MoneyCalculation(CountTbl26{}).AmountToTenCountTbl(outData - planAmount);
    CountTbl10 out = plan;
    for (size_t k = 0; k < out.size(); ++k) out.at(k) += shortfall.at(k);
    return out;
}

RefundPayout ClassifyRefundPayout(int64_t paidAmount, int64_t outPlanAmount) {
    if (paidAmount == outPlanAmount) return RefundPayout::PaidInFull;
    return paidAmount < outPlanAmount ? RefundPayout::PaidShort : RefundPayout::PaidOver;
}
