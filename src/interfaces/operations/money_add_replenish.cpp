#include "interfaces/operations/money_add_replenish.h"

#include "domain/sequence_details.h"

namespace {

namespace seq = domain::sequence;

RequestHandlerLabels addReplenishLabels() {
    RequestHandlerLabels labels;
    labels.RequestName = "request_money_add_replenish";
    labels.ResultName = "result_money_add_replenish";
    labels.Label = "追加補充要求";
    labels.DecodeErrorTag = "moneyAddReplenish recvRequest";
    labels.SuccessEvent = 9;
    labels.FailureEvent = 10;
    return labels;
}

// The step's name in the log; none for a step the operation does not know.
const char* stepName(int64_t statusMode) {
    switch (statusMode) {
        case intake_step::kCancel:
            return "取消";
        case intake_step::kStart:
            return "開始";
        case intake_step::kConfirm:
            return "確定";
        default:
            return nullptr;
    }
}

}  // namespace

std::optional<FinishPlan> AddReplenishFinishPlan(int64_t kind, int64_t sequence) {
    const bool confirmed =
        sequence == seq::kAddReplenishConfirm &&
        (kind == cashctl_finish::kCounted || kind == cashctl_finish::kPayoutFinished);
    // A cancel (11) ends with its client result: neither the money given back nor the
    // balance that follows is reported. Money the unit counted at a confirm it answered
    // late, with the cancel on its way, stayed in the unit: replenished as confirmed.
    const bool keptAtCancel =
        sequence == seq::kAddReplenishCancel && kind == cashctl_finish::kCountedAtCancel;
    if (!confirmed && !keptAtCancel) return std::nullopt;
    FinishPlan plan;
    plan.sequence = seq::kAddReplenishConfirm;
    plan.statusReport = StatusServiceReport::ChangeSupply;
    plan.notices = {MoneyNotice::Indata};
    return plan;
}

MoneyAddReplenishOperation::MoneyAddReplenishOperation(
    MqttRepository& mqtt, LoggerRepository& logger, SystemLogEvents& syslogMng,
    const ErrorTable& errorMng, CashControlRequests& sendRecv, CashEngine& kormyHandler,
    UnitAdmission& admission, OperationFinish& finish)
    : RequestHandler(mqtt, logger, syslogMng, addReplenishLabels()),
      errorMng_(errorMng),
      sendRecv_(sendRecv),
      kormyHandler_(kormyHandler),
      admission_(admission),
      finish_(finish) {}

std::unique_ptr<MoneyAddReplenishOperation> NewRequestMoneyAddReplenish(
    MqttRepository& mqtt, LoggerRepository& logger, SystemLogEvents& syslogMng,
    const ErrorTable& errorMng, CashControlRequests& sendRecv, CashEngine& kormyHandler,
    UnitAdmission& admission, OperationFinish& finish) {
    return std::make_unique<MoneyAddReplenishOperation>(mqtt, logger, syslogMng, errorMng, sendRecv,
                                                        kormyHandler, admission, finish);
}

// Only a request that is acted on replaces the last request: an ignored one must not lend
// its header to the result of a step in progress.
void MoneyAddReplenishOperation::Handle(const KorContext& ctx, const std::string& body) {
    RequestMoneyAddReplenish request;
    if (!DecodeRequest(ctx, body, request)) return;
    const char* step = request.StatusMode ? stepName(*request.StatusMode) : nullptr;
    if (step == nullptr) {
        Logger().Debug("【{}】- 動作モード={} 対象外", ctx.GetUniqueKey(),
                       request.StatusMode ? std::to_string(*request.StatusMode) : "なし");
        return;
    }
    Logger().Debug("【{}】- 動作モード={}", ctx.GetUniqueKey(), step);
    const auto entry = *request.StatusMode == intake_step::kStart ? UnitAdmission::Entry::Start
                                                                  : UnitAdmission::Entry::Step;
    const auto admitted = AdmitToUnit(
        ctx, admission_, UnitOperation::Replenish, entry, request.CashControlId,
        FailedResult<ResultMoneyAddReplenish>(request.RequestInfo, UnitBusyError(errorMng_)));
    if (!admitted) return;
    praReqInfo_.Store(request);
    switch (*request.StatusMode) {
        case intake_step::kCancel:
            return StatusModeCancel(ctx, request);
        case intake_step::kStart:
            return StatusModeStart(ctx, request);
        default:
            return StatusModeConfirm(ctx, request);
    }
}

// Each step sets its sequence value before sending: the device's answer is routed by it.
void MoneyAddReplenishOperation::StatusModeStart(const KorContext& ctx,
                                                 const RequestMoneyAddReplenish& request) {
    Logger().Trace("【{}】START:moneyAddReplenish StatusModeStart", ctx.GetUniqueKey());
    kormyHandler_.SetSequence(ctx, seq::kAddReplenishStart);
    const RequestInStart device = InStartRequest(request, kormyHandler_.NewRequestInfo(ctx));
    const SendOutcome outcome = sendRecv_.SendRequestInStart(ctx, device);
    if (outcome != SendOutcome::Answered) endReplenishment(ctx);  // no intake to end
    answerIfUnanswered(ctx, request, outcome);
    Logger().Trace("【{}】END:moneyAddReplenish StatusModeStart", ctx.GetUniqueKey());
}

void MoneyAddReplenishOperation::StatusModeCancel(const KorContext& ctx,
                                                  const RequestMoneyAddReplenish& request) {
    sendInEnd(ctx, request, "StatusModeCancel", seq::kAddReplenishCancel);
    // A cancel ends with its client result: the unit gives the money back by itself.
    endReplenishment(ctx);
}

void MoneyAddReplenishOperation::StatusModeConfirm(const KorContext& ctx,
                                                   const RequestMoneyAddReplenish& request) {
    sendInEnd(ctx, request, "StatusModeConfirm", seq::kAddReplenishConfirm);
}

void MoneyAddReplenishOperation::sendInEnd(const KorContext& ctx,
                                           const RequestMoneyAddReplenish& request,
                                           const char* step, int64_t sequence) {
    Logger().Trace("【{}】START:moneyAddReplenish {}", ctx.GetUniqueKey(), step);
    kormyHandler_.SetSequence(ctx, sequence);
    RequestInEnd device;
    device.RequestInfo = kormyHandler_.NewRequestInfo(ctx);
    device.CashControlId = request.CashControlId;
    device.TargetDevice = request.TargetDevice;
    device.StatusMode = *request.StatusMode;
    answerIfUnanswered(ctx, request, sendRecv_.SendRequestInEnd(ctx, device));
    Logger().Trace("【{}】END:moneyAddReplenish {}", ctx.GetUniqueKey(), step);
}

// The unit never answered: the client hears so after the time-out instead of waiting for
// ever. (A closed connection gets no answer out either.)
void MoneyAddReplenishOperation::answerIfUnanswered(const KorContext& ctx,
                                                    const RequestMoneyAddReplenish& request,
                                                    SendOutcome outcome) {
    if (outcome != SendOutcome::TimedOut) return;
    AnswerUnanswered<ResultMoneyAddReplenish>(ctx, admission_, UnitOperation::Replenish,
                                              request.RequestInfo,
                                              errorMng_.GetErrorInfo(kErrorNoAnswer));
}

bool MoneyAddReplenishOperation::SendResult(const KorContext& ctx, const ResultInStart& result) {
    Logger().Trace("【{}】START:moneyAddReplenish SendResult", ctx.GetUniqueKey());
    admission_.StepAnswered(UnitOperation::Replenish);
    if (result.Result)
        admission_.NameDeviceOperation(UnitOperation::Replenish, result.CashControlId);
    else
        endReplenishment(ctx);  // the unit opened nothing
    publish(ctx, result, result.CashControlId);
    Logger().Trace("【{}】END: moneyAddReplenish SendResult", ctx.GetUniqueKey());
    return true;
}

bool MoneyAddReplenishOperation::SendResultForInEnd(const KorContext& ctx,
                                                    const ResultInEnd& result) {
    Logger().Trace("【{}】START: moneyAddReplenish SendResult", ctx.GetUniqueKey());
    // Only a cancel is answered here: before its client hears, so the next start finds the
    // unit free.
    endReplenishment(ctx);
    publish(ctx, result, result.CashControlId);
    Logger().Trace("【{}】END: moneyAddReplenish SendResult", ctx.GetUniqueKey());
    return true;
}

// The confirm answers with the client's own id, whatever the device names.
bool MoneyAddReplenishOperation::SendResultForInEndForDB(const KorContext& ctx,
                                                         const ResultInEnd& result) {
    Logger().Trace("【{}】START: moneyAddReplenish SendResultForInEndForDB", ctx.GetUniqueKey());
    admission_.StepAnswered(UnitOperation::Replenish);
    publish(ctx, result, praReqInfo_.Load().CashControlId);
    Logger().Trace("【{}】END: moneyAddReplenish SendResultForInEndForDB", ctx.GetUniqueKey());
    return true;
}

void MoneyAddReplenishOperation::publish(const KorContext& ctx, const CashctlIdResult& device,
                                         const std::string& cashControlId) {
    const RequestMoneyAddReplenish request = praReqInfo_.Load();
    Logger().Debug("【{}】- c.praReqInfo={}", ctx.GetUniqueKey(), json::Printed(request));
    ResultMoneyAddReplenish result;
    result.RequestInfo = request.RequestInfo;
    result.Result = device.Result;
    result.ErrorCode = device.ErrorCode;
    result.ErrorDetail = device.ErrorDetail;
    result.CashControlId = cashControlId;
    PublishResult(result);
}

void MoneyAddReplenishOperation::SenSorSendFinish(const KorContext& ctx, StepCompletion done) {
    const std::string& key = ctx.GetUniqueKey();
    Logger().Trace("【{}】START:moneyAddReplenish SenSorSendFinish(reqType={})", key, done.kind);
    // The unit has counted the money in: what follows only reports and tells.
    if (const auto plan = AddReplenishFinishPlan(done.kind, done.step)) {
        endReplenishment(ctx);
        finish_.Start(completions_, ctx, *plan);
    }
    Logger().Trace("【{}】END:moneyAddReplenish SenSorSendFinish", key);
}

void MoneyAddReplenishOperation::endReplenishment(const KorContext& ctx) {
    admission_.Release(ctx, UnitOperation::Replenish);
}
