#pragma once

// Reports a finished refund-balance payout to the status service: the remainder is
// recorded when money was left unpaid, then the change-supply request goes out.
//
// Threading: as ChangeSupplySender (the payout's notice task); the builder guards the
// recorded remainder itself.

#include <memory>

#include "interfaces/change_supply_sender.h"
#include "interfaces/statusTx_send_recv.h"
#include "usecases/kormy_change_status.h"

class StatusRefundReporter final : public ChangeSupplySender {
  public:
    StatusRefundReporter(ChangeStatusRepository& changeStatus, StatusTxSendRecvRepository& statusTx)
        : changeStatus_(changeStatus), statusTx_(statusTx) {}

    void SendRefundChangeSupply(const KorContext& ctx,
                                const RefundChangeSupply& supply) override {
        if (supply.Status == RefundChangeSupply::kRemainderLeft)
            changeStatus_.SetRefund(ctx, supply.ReqOutStart, supply.Paid, supply.OutPlanAmount);
        statusTx_.SendRequestChangeSupply(ctx, changeStatus_.RequestChangeSupply(ctx, supply.Status));
    }

  private:
    ChangeStatusRepository& changeStatus_;
    StatusTxSendRecvRepository& statusTx_;
};
