#pragma once

// What the out-cash handler needs of the status service after a refund-balance payout:
// one change-supply report telling it whether the refund was paid in full or what is
// still owed. The implementation records the remainder (status 0 only), builds the
// change-supply request (supply type 8 for status 1, 7 for status 0) and sends it; the
// status service's answer completes the payout through the handler's completion callback.
//
// Threading: called from the task of the device notice that finished the payout; it
// blocks that task for the status service's answer (at most the peer time-out).

#include <cstdint>

#include "domain/cashctl_messages.h"
#include "domain/kor_context.h"

struct RefundChangeSupply {
    static constexpr int64_t kRemainderLeft = 0;
    static constexpr int64_t kPaidInFull = 1;

    int64_t Status = kPaidInFull;
    // What the remainder is recorded from (status 0).
    RequestOutStart ReqOutStart;
    OutStatus Paid;
    int64_t OutPlanAmount = 0;
};

class ChangeSupplySender {
  public:
    virtual ~ChangeSupplySender() = default;
    virtual void SendRefundChangeSupply(const KorContext& ctx,
                                        const RefundChangeSupply& supply) = 0;
};
