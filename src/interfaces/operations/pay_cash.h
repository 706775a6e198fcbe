#pragma once

// "request_pay_cash": a payment application opens the intake, confirms or cancels what the
// customer inserted and closes the intake. Each step becomes one request to the
// cash-control service; its answer is published as the client result with the header of
// the client's step. When the device has counted a deposit, the handler has the safe
// reported to the data service and then the money notices published.
//
// Threading: a request runs on its dispatch thread and blocks in the cash-control link
// until the device answers (at most the peer time-out). The links call the callbacks from
// the threads that received the device's result, a device notice or the data service's
// answer, possibly while the request is still blocked; the last request is shared with
// them under its own lock. The intake holds the unit (`UnitAdmission`) from its start until
// its end step, a device refusal or an unanswered start: a request the unit cannot take now
// is refused at once with its own header, before the last request is replaced, so the open
// intake's result keeps its client's header. The 2 s
// pause before the amount notice blocks only the thread of the data service's answer.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "domain/cashctl_messages.h"
#include "domain/request_info.h"
#include "interfaces/links/cash_control_link.h"
#include "interfaces/links/data_service_link.h"
#include "interfaces/operation_callbacks.h"
#include "interfaces/operations/intake_messages.h"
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

// What a completion does in the pay-cash operation.
enum class PayCashFinish {
    None,
    ReportSafeInfo,  // the deposit is counted: report the safe to the data service
    NoticeIndata,    // the report was answered: in-data notice, pause, amount notice
    NoticeOutdata,   // a cancel paid nothing back: out-data notice, pause, amount notice
};
PayCashFinish PayCashCompletion(int64_t kind, int64_t sequence);

class PayCashOperation : public RequestHandler, public PayCashCallbacks {
  public:
    static constexpr auto kNoticePause = std::chrono::seconds(2);

    PayCashOperation(MqttRepository& mqtt, LoggerRepository& logger, SystemLogEvents& syslogMng,
                     const ErrorTable& errorMng, CashControlRequests& sendRecv,
                     DataServiceLink& kordtSendRecv, CashEngine& kormyHandler,
                     UnitAdmission& admission);

    bool SendResult(const KorContext& ctx, const ResultInStart& result) override;
    bool SendResultResultInEnd(const KorContext& ctx, const ResultInEnd& result) override;
    void SenSorSendFinish(const KorContext& ctx, int64_t kind) override;

  private:
    void Handle(const KorContext& ctx, const std::string& body) override;
    void dispatch(const KorContext& ctx, const RequestPayCash& request, int64_t statusMode);
    void closeIntake(const KorContext& ctx);
    void answerIfUnanswered(const KorContext& ctx, const RequestPayCash& request,
                            SendOutcome outcome);
    // `result` false with the error table's code and text of `errorNumber`, under the
    // request's own header.
    void publishFailure(const RequestPayCash& request, int64_t errorNumber);
    void StatusModeStart(const KorContext& ctx, const RequestPayCash& request);
    void StatusModeCancel(const KorContext& ctx, const RequestPayCash& request);
    void StatusModeConfirm(const KorContext& ctx, const RequestPayCash& request);
    void StatusModeEND(const KorContext& ctx, const RequestPayCash& request);
    // The in-end request of cancel, confirm and end.
    RequestInEnd inEndRequest(const KorContext& ctx, const RequestPayCash& request,
                              int64_t statusMode);
    void publish(const ::RequestInfo& header, const CashctlIdResult& device);
    // `sequence`: the step the completion was raised at.
    void finishStep(const KorContext& ctx, PayCashFinish step, int64_t sequence);

    const ErrorTable& errorMng_;
    CashControlRequests& sendRecv_;
    DataServiceLink& kordtSendRecv_;
    CashEngine& kormyHandler_;
    UnitAdmission& admission_;
    LastRequest<RequestPayCash> praReqInfo_;
    // Last: the completion steps that wait for a peer or pause run here; they end first.
    lib::TaskGroup completions_;
};

std::unique_ptr<PayCashOperation> NewRequestPayCash(MqttRepository& mqtt, LoggerRepository& logger,
                                                    SystemLogEvents& syslogMng,
                                                    const ErrorTable& errorMng,
                                                    CashControlRequests& sendRecv,
                                                    DataServiceLink& kordtSendRecv,
                                                    CashEngine& kormyHandler,
                                                    UnitAdmission& admission);
