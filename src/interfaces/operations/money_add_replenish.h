#pragma once

// "request_money_add_replenish": staff top up the change reserve. The handler opens the
// unit's intake, then confirms or cancels it; each step is one request to the cash-control
// service, whose answer becomes the client result under the header of the client's step.
// Once the unit has counted a confirmed replenishment, the safe is reported to the data
// service, the supply to the status service (supply type 11), and the in-data and amount
// notices follow. A cancel ends with its client result.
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

#include "domain/cashctl_messages.h"
#include "domain/request_info.h"
#include "interfaces/links/cash_control_link.h"
#include "interfaces/operation_callbacks.h"
#include "interfaces/operations/intake_messages.h"
#include "interfaces/operations/operation_finish.h"
#include "interfaces/request_handler.h"
#include "pkg/lib/task_group.h"
#include "usecases/cash_engine.h"
#include "usecases/error_manager.h"
#include "usecases/unit_admission.h"

// Steps: 0 cancel, 1 start, 2 confirm.
using RequestMoneyAddReplenish = IntakeRequest;
using ResultMoneyAddReplenish = IntakeResult;

// How a replenishment's step finishes on the completion `kind`; only a confirmed one
// (sequence 12) does.
std::optional<FinishPlan> AddReplenishFinishPlan(int64_t kind, int64_t sequence);

class MoneyAddReplenishOperation : public RequestHandler, public MoneyAddReplenishCallbacks {
  public:
    MoneyAddReplenishOperation(MqttRepository& mqtt, LoggerRepository& logger,
                               SystemLogEvents& syslogMng, const ErrorTable& errorMng,
                               CashControlRequests& sendRecv, CashEngine& kormyHandler,
                               UnitAdmission& admission, OperationFinish& finish);

    bool SendResult(const KorContext& ctx, const ResultInStart& result) override;
    bool SendResultForInEnd(const KorContext& ctx, const ResultInEnd& result) override;
    bool SendResultForInEndForDB(const KorContext& ctx, const ResultInEnd& result) override;
    void SenSorSendFinish(const KorContext& ctx, StepCompletion done) override;

  private:
    void Handle(const KorContext& ctx, const std::string& body) override;
    void StatusModeStart(const KorContext& ctx, const RequestMoneyAddReplenish& request);
    void StatusModeCancel(const KorContext& ctx, const RequestMoneyAddReplenish& request);
    void StatusModeConfirm(const KorContext& ctx, const RequestMoneyAddReplenish& request);
    // The in-end request of cancel and confirm; `step` names the step in the log.
    void sendInEnd(const KorContext& ctx, const RequestMoneyAddReplenish& request, const char* step,
                   int64_t sequence);
    void answerIfUnanswered(const KorContext& ctx, const RequestMoneyAddReplenish& request,
                            SendOutcome outcome);
    // The device's outcome under the last request's header, with `cashControlId`.
    void publish(const KorContext& ctx, const CashctlIdResult& device,
                 const std::string& cashControlId);
    void endReplenishment(const KorContext& ctx);

    const ErrorTable& errorMng_;
    CashControlRequests& sendRecv_;
    CashEngine& kormyHandler_;
    UnitAdmission& admission_;
    OperationFinish& finish_;
    LastRequest<RequestMoneyAddReplenish> praReqInfo_;
    // Last: the finishing chains run here; they end first.
    lib::TaskGroup completions_;
};

std::unique_ptr<MoneyAddReplenishOperation> NewRequestMoneyAddReplenish(
    MqttRepository& mqtt, LoggerRepository& logger, SystemLogEvents& syslogMng,
    const ErrorTable& errorMng, CashControlRequests& sendRecv, CashEngine& kormyHandler,
    UnitAdmission& admission, OperationFinish& finish);
