#pragma once

// The arithmetic of a payout plan for the out-cash operation: the ten-denomination view of
// the device request's counts that the client gets back, the amount the plan pays, the
// shortfall added when the stock cannot cover the amount, and how a refund-balance payout
// ended against its plan.
//
// Pure functions; no state.

#include <cstdint>

#include "domain/cashctl_messages.h"
#include "domain/money.h"

// The ten-denomination plan of a 16-entry device table: bills as they are, each coin's main
// count plus its spare count.
CountTbl10 FoldPaymentPlan(const CountTbl16& countTbl);

// What a payout request pays: the larger of its amount and the value of its counts.
int64_t OutPlanAmount(const RequestOutStart& request);

// `plan` plus the shortfall `outData` - `planAmount`, broken down with unlimited stock and
// without 2000-yen bills. A plan that already covers the amount is returned unchanged.
CountTbl10 PlanWithShortfall(const CountTbl10& plan, int64_t outData, int64_t planAmount);

// How a refund-balance payout ended against its plan.
enum class RefundPayout {
    PaidInFull,
    PaidShort,  // a remainder of the refund is left
    PaidOver,
};
RefundPayout ClassifyRefundPayout(int64_t paidAmount, int64_t outPlanAmount);
