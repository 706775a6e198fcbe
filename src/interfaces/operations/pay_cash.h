#pragma once

// "request_pay_cash": a payment application opens the intake, confirms or cancels what the
// customer inserted and closes the intake. Each step becomes one request to the
// cash-control service; its answer is published as the client result with the header of
// the client's step. When the device has counted a deposit, the operation finishes the
// step (`OperationFinish`): the safe reported, then the money notices.
//
// Threading: a request runs on its dispatch thread and blocks in the cash-control link
// until the device answers (at most the peer time-out). The links call the callbacks from
// the threads that received the device's result, a device notice or the data service's
// answer, possibly while the request is still blocked; the last request is shared with
// them under its own lock. The intake holds the unit (`UnitAdmission`) from its start until
// its end step, a device refusal or an unanswered start: a request the unit cannot take now
// is refused at once with its own header, before the last request is replaced, so the open
// intake's result keeps its client's header. The finishing chain (peer waits, the 2 s pause)
// runs in a task of the operation's own.

#include <cstdint>
#include <memory>
#include <mutex>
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

// Steps: 0 cancel, 1 start, 2 confirm, 3 end.
using RequestPayCash = IntakeRequest;
using ResultPayCash = IntakeResult;

// The sequence value of the end step: bills or coins by the target device; none (the value
// stays as it is) for any other device.
std::optional<int64_t> PayCashEndSequence(int64_t targetDevice);

// How the step `sequence` finishes on the completion `kind`; none when it does not.
std::optional<FinishPlan> PayCashFinishPlan(int64_t kind, int64_t sequence);

class PayCashOperation : public RequestHandler, public PayCashCallbacks {
  public:
    PayCashOperation(MqttRepository& mqtt, LoggerRepository& logger, SystemLogEvents& syslogMng,
                     const ErrorTable& errorMng, CashControlRequests& sendRecv,
                     OperationFinish& finish, CashEngine& kormyHandler, UnitAdmission& admission);

    bool SendResult(const KorContext& ctx, const ResultInStart& result) override;
    bool SendResultResultInEnd(const KorContext& ctx, const ResultInEnd& result) override;
    void SenSorSendFinish(const KorContext& ctx, StepCompletion done) override;

  private:
    void Handle(const KorContext& ctx, const std::string& body) override;
    void dispatch(const KorContext& ctx, const RequestPayCash& request, int64_t statusMode);
    void closeIntake(const KorContext& ctx);
    void answerIfUnanswered(const KorContext& ctx, const RequestPayCash& request,
                            SendOutcome outcome);
    void StatusModeStart(const KorContext& ctx, const RequestPayCash& request);
    void StatusModeCancel(const KorContext& ctx, const RequestPayCash& request);
    void StatusModeConfirm(const KorContext& ctx, const RequestPayCash& request);
    void StatusModeEND(const KorContext& ctx, const RequestPayCash& request);
    // The in-end request of cancel, confirm and end.
    RequestInEnd inEndRequest(const KorContext& ctx, const RequestPayCash& request,
                              int64_t statusMode);
    void publish(const ::RequestInfo& header, const CashctlIdResult& device);

    const ErrorTable& errorMng_;
    CashControlRequests& sendRecv_;
    OperationFinish& finish_;
    CashEngine& kormyHandler_;
    UnitAdmission& admission_;
    LastRequest<RequestPayCash> praReqInfo_;
    // Last: the finishing chains run here; they end first.
    lib::TaskGroup completions_;
};

std::unique_ptr<PayCashOperation> NewRequestPayCash(
    MqttRepository& mqtt, LoggerRepository& logger, SystemLogEvents& syslogMng,
    const ErrorTable& errorMng, CashControlRequests& sendRecv, OperationFinish& finish,
    CashEngine& kormyHandler, UnitAdmission& admission);
