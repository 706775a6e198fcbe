#pragma once

// Reports a finished refund-balance payout to the status service: the remainder is
// recorded when money was left unpaid, then the change-supply request goes out.
//
// Threading: as ChangeSupplySender (the payout's notice task); the builder guards the
// recorded remainder itself.

#include <memory>

#include "domain/sequence_details.h"
#include "interfaces/links/status_service_link.h"
#include "interfaces/operations/refund_change_supply.h"
#include "usecases/change_status.h"

class RefundChangeSupplyReporter final : public ChangeSupplySender {
  public:
    RefundChangeSupplyReporter(ChangeReportBuilder& changeStatus, StatusServiceRequests& statusTx)
        : changeStatus_(changeStatus), statusTx_(statusTx) {}

    void SendRefundChangeSupply(const KorContext& ctx, const RefundChangeSupply& supply) override {
        if (supply.Status == RefundChangeSupply::kRemainderLeft)
            changeStatus_.SetRefund(ctx, supply.ReqOutStart, supply.Paid, supply.OutPlanAmount);
        statusTx_.SendRequestChangeSupply(
            ctx, changeStatus_.RequestChangeSupply(ctx, domain::sequence::kTradeOutRefundBalance,
                                                   supply.Status));
    }

  private:
    ChangeReportBuilder& changeStatus_;
    StatusServiceRequests& statusTx_;
};
