#pragma once

// "request_out_cash": a payment application has change or the balance of a refund paid
// out, or stops a payout. The cash engine plans the notes and coins; a plan that cannot
// cover the amount is not sent to the device, the client gets the plan with the shortfall
// and a failed out-data notice follows. Otherwise the device pays, the client gets the
// planned counts, and the finished payout is reported to the data service (change) or to
// the status service (refund balance, paid in full or with the remainder recorded) before
// the money notices are published (`OperationFinish`).
//
// Threading: a request runs on its dispatch thread and blocks in the cash-control link
// until the device answers (at most the peer time-out). The links call the callbacks from
// the threads of the device's result, a device notice or a peer's answer, possibly while
// the request is still blocked. The last request, the plan, the planned amount and the
// refund payout's request and notice are shared between them under `stateMutex_`, held
// only to copy them in or out, never across a peer wait or the 2 s notice pause (which
// block only the operation's finishing task). A payout holds the unit (`UnitAdmission`)
// from its request until the unit finished, refused or never answered it, or it was stopped.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "domain/cashctl_messages.h"
#include "domain/client_requests.h"
#include "domain/money.h"
#include "domain/request_info.h"
#include "interfaces/links/cash_control_link.h"
#include "interfaces/operation_callbacks.h"
#include "interfaces/operations/operation_finish.h"
#include "interfaces/operations/refund_change_supply.h"
#include "interfaces/request_handler.h"
#include "pkg/lib/task_group.h"
#include "usecases/cash_engine.h"
#include "usecases/error_manager.h"
#include "usecases/unit_admission.h"

struct ResultOutCash : ResultEnvelope {
    std::string CashControlId;
    CountTbl10 PaymentPlanCountTbl{};
    int64_t StatusMode = 0;

    template <class V>
    void Fields(V& v) {
        ResultEnvelope::Fields(v);
        v("cashControlId", CashControlId);
        v("paymentPlanCountTbl", PaymentPlanCountTbl);
        v("statusMode", StatusMode);
    }
};

// What a completion does in the out-cash operation, by the step in progress.
enum class OutCashFinish {
    None,
    Payout,         // the payout finished: the safe reported, then the notices
    RefundBalance,  // a refund-balance payout finished: the status service told, then the notices
};
OutCashFinish OutCashCompletion(int64_t sequence, int64_t kind);

class OutCashOperation : public RequestHandler, public OutCashCallbacks {
  public:
    static constexpr const char* kSkippedCashControlId = "OutCash_1";

    // `changeSupply` may be null: a finished refund-balance payout is then not reported to
    // the status service (an error line says so) and its notices are not published.
    OutCashOperation(MqttRepository& mqtt, LoggerRepository& logger, SystemLogEvents& syslogMng,
                     const ErrorTable& errorMng, CashControlRequests& sendRecv,
                     OperationFinish& finish, CashEngine& kormyHandler, UnitAdmission& admission,
                     ChangeSupplySender* changeSupply);

    bool SendResult(const KorContext& ctx, const ResultOutStart& result) override;
    bool SendResultForOutStop(const KorContext& ctx, const ResultOutStop& result) override;
    void SetOutCashRefund(const KorContext& ctx, const OutStatus& notice) override;
    void SenSorSendFinish(const KorContext& ctx, StepCompletion done) override;
    void PayoutEndedShort(const KorContext& ctx) override;

  private:
    // The payout in progress; see the threading note above.
    struct State {
        RequestOutCash praReqInfo;
        CountTbl10 reqPaymentPlanCountTbl{};
        int64_t outPlanAmount = 0;
        RequestOutStart reqOutStart;         // refund-balance payout, until its completion
        std::optional<OutStatus> outStatus;  // its finished payout notice
    };

    void Handle(const KorContext& ctx, const std::string& body) override;
    void CheckStatusMode(const KorContext& ctx, const RequestOutCash& request);
    // Answers a request that cannot be carried out, with its own header; nothing is sent.
    void refuse(const KorContext& ctx, const RequestOutCash& request, const ErrorCodeDetail& error);
    void endPayout(const KorContext& ctx);
    void StatusModeStart(const KorContext& ctx, const RequestOutCash& request);
    void StatusModeRefundBalancePaymentStart(const KorContext& ctx, const RequestOutCash& request);
    void StatusModeCancel(const KorContext& ctx, const RequestOutCash& request);
    // Sends the planned payout, or answers without it when the plan cannot cover `outData`.
    void sendOrSkip(const KorContext& ctx, const RequestOutStart& device, int64_t outData,
                    int64_t planAmount);
    void sendResultSkipOutCash(const KorContext& ctx, int64_t outData, int64_t planAmount);
    // The client result of the last request with the device's outcome; the plan is handed
    // out once and cleared.
    ResultOutCash takeResult(bool result, const std::string& errorCode,
                             const std::string& errorDetail, const std::string& cashControlId);
    void publish(const KorContext& ctx, const ResultOutCash& result);
    void answerIfUnanswered(const KorContext& ctx, SendOutcome outcome);
    void finishStep(const KorContext& ctx, OutCashFinish step, int64_t sequence);
    // True when the status service was told (once per payout): the notices follow.
    bool refundBalanceFinished(const KorContext& ctx);

    const ErrorTable& errorMng_;
    CashControlRequests& sendRecv_;
    OperationFinish& finish_;
    CashEngine& kormyHandler_;
    UnitAdmission& admission_;
    ChangeSupplySender* const changeSupply_;

    std::mutex stateMutex_;
    State state_;
    // Last: the finishing chains run here; they end first.
    lib::TaskGroup completions_;
};

std::unique_ptr<OutCashOperation> NewRequestOutCash(
    MqttRepository& mqtt, LoggerRepository& logger, SystemLogEvents& syslogMng,
    const ErrorTable& errorMng, CashControlRequests& sendRecv, OperationFinish& finish,
    CashEngine& kormyHandler, UnitAdmission& admission, ChangeSupplySender* changeSupply);
