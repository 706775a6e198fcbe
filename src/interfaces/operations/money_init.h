#pragma once

// "request_money_init": at the start of operation staff load the change reserve. The
// handler opens the unit's intake, cancels or confirms it, or takes the counts the safe
// holds now over as the initial reserve without any device work (update). After a
// confirm or an update the safe is reported to the data service and the supply to the
// status service (supply type 10); a confirm then has the in-data and amount notices
// published, an update nothing more. Unlike the other intake operations its results take
// `result` and the error from the cash status, not from the device's answer. A cancel and a
// confirm are answered at once; a confirm again when the device answers.
//
// Threading: a request runs on its dispatch thread and blocks in the cash-control link
// until the device answers (at most the peer time-out). The links call the callbacks from
// the threads of the device's result, a device notice or a peer's answer, possibly while
// the request is still blocked; the last request is shared with them under its own lock.
// The finishing chain (`OperationFinish`: reports, the 2 s pause) runs in a task of the
// operation's own.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "domain/request_info.h"
#include "interfaces/links/cash_control_link.h"
#include "interfaces/operation_callbacks.h"
#include "interfaces/operations/intake_messages.h"
#include "interfaces/operations/operation_finish.h"
#include "interfaces/request_handler.h"
#include "pkg/lib/task_group.h"
#include "usecases/cash_engine.h"
#include "usecases/error_manager.h"
#include "usecases/safe_info_manager.h"
#include "usecases/unit_admission.h"

// Steps: 0 cancel, 1 start, 2 confirm, 3 update. The client's `cashTbl` is not read: the
// service never uses it, and a malformed one must not make the request undecodable.
using RequestMoneyInit = IntakeRequest;

struct ResultMoneyInit : ResultEnvelope {
    std::string CashControlId;

    template <class V>
    void Fields(V& v) {
        ResultEnvelope::Fields(v);
        v("cashControlId", CashControlId, json::OmitEmpty);
    }
};

// How a money initialisation's step finishes on the completion `kind`: a confirm
// (sequence 4) runs the whole chain, an update (5) stops after the change-supply.
std::optional<FinishPlan> MoneyInitFinishPlan(int64_t kind, int64_t sequence);

class MoneyInitOperation : public RequestHandler, public MoneyInitCallbacks {
  public:
    MoneyInitOperation(MqttRepository& mqtt, LoggerRepository& logger, SystemLogEvents& syslogMng,
                       const ErrorTable& errorMng, CashControlRequests& sendRecv,
                       CashEngine& kormyHandler, UnitAdmission& admission,
                       SafeInventory& safeInfoMng, OperationFinish& finish);

    bool SendResult(const KorContext& ctx, const std::string& cashControlId) override;
    void SenSorSendFinish(const KorContext& ctx, StepCompletion done) override;

  private:
    void Handle(const KorContext& ctx, const std::string& body) override;
    void statusModeStart(const KorContext& ctx, const RequestMoneyInit& request);
    void statusMoneyInitCancel(const KorContext& ctx, const RequestMoneyInit& request);
    void statusMoneyInitConfirm(const KorContext& ctx, const RequestMoneyInit& request);
    void statusModeUpdate(const KorContext& ctx, const RequestMoneyInit& request);
    // Answers at once, then sends the in-end request of a cancel or confirm.
    SendOutcome answerAndEndIntake(const KorContext& ctx, const RequestMoneyInit& request,
                                   int64_t sequence);
    void answerIfUnanswered(const KorContext& ctx, const RequestMoneyInit& request,
                            SendOutcome outcome);
    // The cash status's error state under `header`, with `cashControlId`.
    void publish(const KorContext& ctx, const ::RequestInfo& header,
                 const std::string& cashControlId);
    void endInitialisation(const KorContext& ctx);

    const ErrorTable& errorMng_;
    CashControlRequests& sendRecv_;
    CashEngine& kormyHandler_;
    UnitAdmission& admission_;
    SafeInventory& safeInfoMng_;
    OperationFinish& finish_;
    LastRequest<RequestMoneyInit> praReqInfo_;
    // Last: the finishing chains run here; they end first.
    lib::TaskGroup completions_;
};

std::unique_ptr<MoneyInitOperation> NewRequestMoneyInit(
    MqttRepository& mqtt, LoggerRepository& logger, SystemLogEvents& syslogMng,
    const ErrorTable& errorMng, CashControlRequests& sendRecv, CashEngine& kormyHandler,
    UnitAdmission& admission, SafeInventory& safeInfoMng, OperationFinish& finish);
