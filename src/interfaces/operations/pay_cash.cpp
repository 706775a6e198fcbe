/*
 * Turns each client step into one device request and carries the device's answer back. Handle
 * filters the request, asks for the unit, stores the request and lets dispatch pick the step,
 * which sets the cash engine's sequence and then blocks in the send. The answer arrives by
 * callback, SendResult for a start and SendResultResultInEnd for the other steps, and takes its
 * client header from the stored request. A later completion reaches SenSorSendFinish, which turns
 * it into a finishing plan.
 */
#include "interfaces/operations/pay_cash.h"

#include "domain/sequence_details.h"

namespace {

namespace seq = domain::sequence;

// These are the client's numbers, but cancel and confirm also go to the device unchanged, as 0 and
// 2. Renumbering either would change the device message too; only the end step is translated, from
// 3 to 1.
constexpr int64_t kModeCancel = 0;
constexpr int64_t kModeStart = 1;
constexpr int64_t kModeConfirm = 2;
constexpr int64_t kModeEnd = 3;
// The device closes the intake with statusMode 1, whatever the client's step number.
constexpr int64_t kDeviceModeEnd = 1;
constexpr int64_t kTargetBills = 1;

// The step's name in the log; none for a step the operation does not know.
const char* stepName(int64_t statusMode) {
    // Handle takes a null name as the sign to ignore the request, so a new step needs a case here
    // as well as in dispatch.
    switch (statusMode) {
        case kModeCancel:
            return "取消";
        case kModeStart:
            return "開始";
        case kModeConfirm:
            return "確定";
        case kModeEnd:
            return "終了";
        default:
            return nullptr;
    }
}

RequestHandlerLabels payCashLabels() {
    RequestHandlerLabels labels;
    labels.RequestName = "request_pay_cash";
    labels.ResultName = "result_pay_cash";
    labels.Label = "取引入金要求";
    labels.DecodeErrorTag = "payCash recvRequest";
    labels.SuccessEvent = 17;
    labels.FailureEvent = 18;
    return labels;
}

}  // namespace

// Device 1 gives the bills sequence, 0 and 2 the coins sequence, and 3, say, gives nullopt.
std::optional<int64_t> PayCashEndSequence(int64_t targetDevice) {
    if (targetDevice == kTargetBills) return seq::kTradeInEndBills;
    if (targetDevice == 0 || targetDevice == 2) return seq::kTradeInEndCoins;
    return std::nullopt;
}

std::optional<FinishPlan> PayCashFinishPlan(int64_t kind, int64_t sequence) {
    FinishPlan plan;
    plan.sequence = sequence;
    // The range test depends on the numeric order of the sequence constants: one added between
    // confirm and the end of coins would be finished as a deposit, with an Indata notice.
    if (kind == cashctl_finish::kCounted && sequence >= seq::kTradeInConfirm &&
        sequence <= seq::kTradeInEndCoins) {
        // A cancel's count is the money the unit gave back.
        plan.notices = {sequence == seq::kTradeInCancel ? MoneyNotice::Outdata
                                                        : MoneyNotice::Indata};
        return plan;
    }
    // Nothing came back, yet the Outdata notice still goes out; only the safe report is dropped.
    // The same kind after a confirm gives nullopt, and SenSorSendFinish then starts nothing.
    if (kind == cashctl_finish::kNothingReturned && sequence == seq::kTradeInCancel) {
        plan.safeReport = SafeReport::None;  // nothing moved
        plan.notices = {MoneyNotice::Outdata};
        return plan;
    }
    return std::nullopt;
}

PayCashOperation::PayCashOperation(MqttRepository& mqtt, LoggerRepository& logger,
                                   SystemLogEvents& syslogMng, const ErrorTable& errorMng,
                                   CashControlRequests& sendRecv, OperationFinish& finish,
                                   CashEngine& kormyHandler, UnitAdmission& admission)
    : RequestHandler(mqtt, logger, syslogMng, payCashLabels()),
      errorMng_(errorMng),
      sendRecv_(sendRecv),
      finish_(finish),
      kormyHandler_(kormyHandler),
      admission_(admission) {}

std::unique_ptr<PayCashOperation> NewRequestPayCash(
    MqttRepository& mqtt, LoggerRepository& logger, SystemLogEvents& syslogMng,
    const ErrorTable& errorMng, CashControlRequests& sendRecv, OperationFinish& finish,
    CashEngine& kormyHandler, UnitAdmission& admission) {
    return std::make_unique<PayCashOperation>(mqtt, logger, syslogMng, errorMng, sendRecv, finish,
                                              kormyHandler, admission);
}

// Only a request that is acted on replaces the last request: an ignored or refused one must
// not lend its header to the result of a step in progress.
void PayCashOperation::Handle(const KorContext& ctx, const std::string& body) {
    RequestPayCash request;
    if (!DecodeRequest(ctx, body, request)) return;
    const std::string& key = ctx.GetUniqueKey();
    // A request without a step is told apart from step 0, which is a valid cancel. It is dropped
    // without a client result, and so is an unknown step such as 4.
    if (!request.StatusMode) {
        Logger().Debug("【{}】payCash recvRequest mode=なし 対象外", key);
        return;
    }
    const int64_t statusMode = *request.StatusMode;
    const char* step = stepName(statusMode);
    if (step == nullptr) {
        Logger().Debug("【{}】payCash recvRequest mode={} 対象外", key, statusMode);
        return;
    }
    Logger().Debug("【{}】payCash recvRequest mode={}", key, step);
    // Only a start enters as Start; cancel, confirm and end enter as steps of an intake and pass
    // its CashControlId along.
    const auto entry =
        statusMode == kModeStart ? UnitAdmission::Entry::Start : UnitAdmission::Entry::Step;
    const auto admitted =
        AdmitToUnit(ctx, admission_, UnitOperation::PayCash, entry, request.CashControlId,
                    FailedResult<ResultPayCash>(request.RequestInfo, UnitBusyError(errorMng_)));
    if (!admitted) return;
    // Stored before dispatch, because the callback that answers the step may load the request
    // while dispatch is still blocked in the send.
    praReqInfo_.Store(request);
    dispatch(ctx, request, statusMode);
}

void PayCashOperation::dispatch(const KorContext& ctx, const RequestPayCash& request,
                                int64_t statusMode) {
    switch (statusMode) {
        case kModeCancel:
            return StatusModeCancel(ctx, request);
        case kModeStart:
            return StatusModeStart(ctx, request);
        case kModeConfirm:
            return StatusModeConfirm(ctx, request);
        case kModeEnd:
            return StatusModeEND(ctx, request);
        default:
            return;
    }
}

// Called for a start that was refused or not answered, and for an end step. Cancel and confirm do
// not call it, so the client still has to send an end step after them.
void PayCashOperation::closeIntake(const KorContext& ctx) {
    admission_.Release(ctx, UnitOperation::PayCash);
}

// Each step sets its sequence value before sending: the device's answer is routed by it.
void PayCashOperation::StatusModeStart(const KorContext& ctx, const RequestPayCash& request) {
    Logger().Trace("【{}】START: payCash StatusModeStart", ctx.GetUniqueKey());
    kormyHandler_.SetSequence(ctx, seq::kTradeInStart);
    // Unanswered, no intake was opened that the client could end: do not block the next start.
    const RequestInStart device = InStartRequest(request, kormyHandler_.NewRequestInfo(ctx));
    const SendOutcome outcome = sendRecv_.SendRequestInStart(ctx, device);
    // Any outcome but Answered frees the unit, a closed connection included. The release comes
    // before the error result, so that a client retrying at once is not turned away because of its
    // own failed start.
    if (outcome != SendOutcome::Answered) closeIntake(ctx);
    answerIfUnanswered(ctx, request, outcome);
    Logger().Trace("【{}】END: payCash StatusModeStart", ctx.GetUniqueKey());
}

void PayCashOperation::StatusModeCancel(const KorContext& ctx, const RequestPayCash& request) {
    Logger().Trace("【{}】START: payCash StatusModeCancel", ctx.GetUniqueKey());
    kormyHandler_.SetSequence(ctx, seq::kTradeInCancel);
    answerIfUnanswered(ctx, request,
                       sendRecv_.SendRequestInEnd(ctx, inEndRequest(ctx, request, kModeCancel)));
    Logger().Trace("【{}】END: payCash StatusModeCancel", ctx.GetUniqueKey());
}

void PayCashOperation::StatusModeConfirm(const KorContext& ctx, const RequestPayCash& request) {
    Logger().Trace("【{}】START: payCash StatusModeConfirm", ctx.GetUniqueKey());
    kormyHandler_.SetSequence(ctx, seq::kTradeInConfirm);
    answerIfUnanswered(ctx, request,
                       sendRecv_.SendRequestInEnd(ctx, inEndRequest(ctx, request, kModeConfirm)));
    Logger().Trace("【{}】END: payCash StatusModeConfirm", ctx.GetUniqueKey());
}

void PayCashOperation::StatusModeEND(const KorContext& ctx, const RequestPayCash& request) {
    Logger().Trace("【{}】START: payCash StatusModeEND TargetDevice ={}", ctx.GetUniqueKey(),
                   request.TargetDevice);
    if (const std::optional<int64_t> sequence = PayCashEndSequence(request.TargetDevice))
        kormyHandler_.SetSequence(ctx, *sequence);
    // Client step 3 leaves here as device status mode 1. The stored request still holds 3, which
    // is what SendResultResultInEnd tests.
    const SendOutcome outcome =
        sendRecv_.SendRequestInEnd(ctx, inEndRequest(ctx, request, kDeviceModeEnd));
    // Also when the device did not answer: an end step must always free the next start.
    closeIntake(ctx);
    answerIfUnanswered(ctx, request, outcome);
    Logger().Trace("【{}】END: payCash StatusModeEND", ctx.GetUniqueKey());
}

// The unit never answered: the client hears so after the time-out instead of waiting for
// ever. (A closed connection gets no answer out either.)
void PayCashOperation::answerIfUnanswered(const KorContext& ctx, const RequestPayCash& request,
                                          SendOutcome outcome) {
    // An answered step gets its result from a callback; publishing here as well would give the
    // client two results for one request.
    if (outcome != SendOutcome::TimedOut) return;
    // The header comes from the request passed in, not from the stored one, which another step may
    // have replaced during the wait.
    AnswerUnanswered<ResultPayCash>(ctx, admission_, UnitOperation::PayCash, request.RequestInfo,
                                    errorMng_.GetErrorInfo(kErrorNoAnswer));
}

// The device gets a new header of the service's own, while the control id and target device are
// the client's.
RequestInEnd PayCashOperation::inEndRequest(const KorContext& ctx, const RequestPayCash& request,
                                            int64_t statusMode) {
    RequestInEnd device;
    device.RequestInfo = kormyHandler_.NewRequestInfo(ctx);
    device.CashControlId = request.CashControlId;
    device.TargetDevice = request.TargetDevice;
    device.StatusMode = statusMode;
    return device;
}

bool PayCashOperation::SendResult(const KorContext& ctx, const ResultInStart& result) {
    Logger().Debug("【{}】- praReqInfo", ctx.GetUniqueKey());
    Logger().Debug("【{}】- resInfo={}", ctx.GetUniqueKey(), json::Printed(result));
    admission_.StepAnswered(UnitOperation::PayCash);
    // A successful start records the device's control id with the admission before the client
    // learns it, so the id is already there when the next step brings it back.
    if (result.Result)
        admission_.NameDeviceOperation(UnitOperation::PayCash, result.CashControlId);
    else
        closeIntake(ctx);  // the device opened nothing
    publish(praReqInfo_.Load().RequestInfo, result);
    return true;
}

bool PayCashOperation::SendResultResultInEnd(const KorContext& ctx, const ResultInEnd& result) {
    // One callback serves cancel, confirm and end; the step in the stored request, not the
    // device's answer, tells them apart.
    const RequestPayCash request = praReqInfo_.Load();
    Logger().Debug("【{}】- praReqInfo={}", ctx.GetUniqueKey(), json::Printed(request));
    Logger().Debug("【{}】- resInfo={}", ctx.GetUniqueKey(), json::Printed(result));
    // Before the client hears of the end: its next start may follow at once.
    admission_.StepAnswered(UnitOperation::PayCash);
    if (request.StatusMode == kModeEnd) closeIntake(ctx);
    publish(request.RequestInfo, result);
    return true;
}

void PayCashOperation::publish(const ::RequestInfo& header, const CashctlIdResult& device) {
    ResultPayCash result;
    result.RequestInfo = header;
    result.Result = device.Result;
    result.ErrorCode = device.ErrorCode;
    result.ErrorDetail = device.ErrorDetail;
    result.CashControlId = device.CashControlId;
    PublishResult(result);
}

void PayCashOperation::SenSorSendFinish(const KorContext& ctx, StepCompletion done) {
    const std::string& key = ctx.GetUniqueKey();
    Logger().Trace("【{}】START: payCash SenSorSendFinish,reqType={}", key, done.kind);
    // The plan follows the step named in the completion, not the stored request, so a later client
    // step does not change which notices go out.
    if (const auto plan = PayCashFinishPlan(done.kind, done.step))
        finish_.Start(completions_, ctx, *plan);
    Logger().Trace("【{}】END: payCash SenSorSendFinish", key);
}
