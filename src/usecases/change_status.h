#pragma once

// Builds the reports to the status service: what a money operation supplied to or took from
// the unit (change-supply), an exchange booked as a sale (change-payment), and keeps the
// remainder of an interrupted refund payout that the next change-supply reports.
//
// Threading: the builders run on the handler and result tasks of the money operations.
// `refundInfo_` is written by SetRefund and read by RequestChangeSupply from different
// tasks; `refundMutex_` guards it and is held only to copy it in or out.

#include <cstdint>
#include <memory>
#include <mutex>

#include "domain/cash_tables.h"
#include "domain/cashctl_messages.h"
#include "domain/handler/logger_repository.h"
#include "domain/kor_context.h"
#include "domain/payment_messages.h"
#include "domain/status_tx_messages.h"
#include "usecases/cash_engine.h"
#include "usecases/safe_info_manager.h"
#include "usecases/status_store.h"

// supplyType of a change-supply, by the step that moved the money.
namespace supply_type {
inline constexpr int64_t kNone = 0;
inline constexpr int64_t kRefundRemainder = 7;  // a refund payout left money unpaid
inline constexpr int64_t kRefundPaid = 8;       // a refund payout paid in full
inline constexpr int64_t kInitialReplenish = 10;
inline constexpr int64_t kAddReplenish = 11;
inline constexpr int64_t kCollect = 13;
inline constexpr int64_t kSalesCollect = 14;
inline constexpr int64_t kExchange = 15;
inline constexpr int64_t kBoxCollect = 17;
inline constexpr int64_t kManual = 19;
inline constexpr int64_t kRejectBox = 20;
}  // namespace supply_type

class ChangeReportBuilder {
  public:
    virtual ~ChangeReportBuilder() = default;
    // The change-supply of the step `sequence` (its supply type and rows). `status` 0 at a
    // refund payout means money was left unpaid (SetRefund recorded it).
    virtual ::RequestChangeSupply RequestChangeSupply(const KorContext& ctx, int64_t sequence,
                                                      int64_t status) = 0;
    virtual ::RequestChangePayment RequestChangePayment(const KorContext& ctx, int64_t resultCode,
                                                        const ResultGetSalesinfo& salesInfo) = 0;
    // Records what a refund payout planned and did not pay.
    virtual void SetRefund(const KorContext& ctx, const RequestOutStart& reqOutStart,
                           const OutStatus& outStatus, int64_t outPlanAmount) = 0;
};

class ChangeStatus : public ChangeReportBuilder {
  public:
    // The references must outlive the builder.
    ChangeStatus(LoggerRepository& logger, SafeInventory& safeInfoManager,
                 StatusStore& korMoneyNoticeManager, CashEngine& korMoneyHandler)
        : logger_(logger),
          safeInfoManager_(safeInfoManager),
          korMoneyNoticeManager_(korMoneyNoticeManager),
          korMoneyHandler_(korMoneyHandler) {}
    ChangeStatus(const ChangeStatus&) = delete;
    ChangeStatus& operator=(const ChangeStatus&) = delete;

    ::RequestChangeSupply RequestChangeSupply(const KorContext& ctx, int64_t sequence,
                                              int64_t status) override;
    ::RequestChangePayment RequestChangePayment(const KorContext& ctx, int64_t resultCode,
                                                const ResultGetSalesinfo& salesInfo) override;
    void SetRefund(const KorContext& ctx, const RequestOutStart& reqOutStart,
                   const OutStatus& outStatus, int64_t outPlanAmount) override;

    CashInfoTblInfo RefundInfo() const;

  private:
    InfoSafeInfo infoSafe(const KorContext& ctx);

    LoggerRepository& logger_;
    SafeInventory& safeInfoManager_;
    StatusStore& korMoneyNoticeManager_;
    CashEngine& korMoneyHandler_;

    mutable std::mutex refundMutex_;
    CashInfoTblInfo refundInfo_;  // the last refund remainder; lives as long as the service
};

std::unique_ptr<ChangeStatus> NewChangeStatus(LoggerRepository& logger,
                                              SafeInventory& safeInfoManager,
                                              StatusStore& korMoneyNoticeManager,
                                              CashEngine& korMoneyHandler);
