#include "interfaces/operations/money_init.h"

#include "domain/sequence_details.h"

namespace {

namespace seq = domain::sequence;

constexpr int64_t kModeUpdate = 3;

RequestHandlerLabels moneyInitLabels() {
    RequestHandlerLabels labels;
    labels.RequestName = "request_money_init";
    labels.ResultName = "result_money_init";
    labels.Label = "初期補充要求";
    labels.DecodeErrorTag = "moneyInit recvRequest";
    labels.SuccessEvent = 5;
    labels.FailureEvent = 6;
    return labels;
}

bool confirmOrUpdate(int64_t sequence) {
    return sequence == seq::kInitialReplenishConfirm || sequence == seq::kInitialReplenishUpdate;
}

}  // namespace

std::optional<FinishPlan> MoneyInitFinishPlan(int64_t kind, int64_t sequence) {
    if (!confirmOrUpdate(sequence) || kind != cashctl_finish::kCounted) return std::nullopt;
    FinishPlan plan;
    plan.sequence = sequence;
    plan.statusReport = StatusServiceReport::ChangeSupply;
    if (sequence == seq::kInitialReplenishConfirm)
        plan.notices = {MoneyNotice::Indata};
    else
        plan.amountNotice = false;  // an update moved no money: nothing to show the staff
    return plan;
}

MoneyInitOperation::MoneyInitOperation(MqttRepository& mqtt, LoggerRepository& logger,
                                       SystemLogEvents& syslogMng, const ErrorTable& errorMng,
                                       CashControlRequests& sendRecv, CashEngine& kormyHandler,
                                       UnitAdmission& admission, SafeInventory& safeInfoMng,
                                       OperationFinish& finish)
    : RequestHandler(mqtt, logger, syslogMng, moneyInitLabels()),
      errorMng_(errorMng),
      sendRecv_(sendRecv),
      kormyHandler_(kormyHandler),
      admission_(admission),
      safeInfoMng_(safeInfoMng),
      finish_(finish) {}

std::unique_ptr<MoneyInitOperation> NewRequestMoneyInit(
    MqttRepository& mqtt, LoggerRepository& logger, SystemLogEvents& syslogMng,
    const ErrorTable& errorMng, CashControlRequests& sendRecv, CashEngine& kormyHandler,
    UnitAdmission& admission, SafeInventory& safeInfoMng, OperationFinish& finish) {
    return std::make_unique<MoneyInitOperation>(mqtt, logger, syslogMng, errorMng, sendRecv,
                                                kormyHandler, admission, safeInfoMng, finish);
}

// Only a request that is acted on replaces the last request: an ignored one must not lend
// its header to the result of a step in progress.
void MoneyInitOperation::Handle(const KorContext& ctx, const std::string& body) {
    RequestMoneyInit request;
    if (!DecodeRequest(ctx, body, request)) return;
    const std::string& key = ctx.GetUniqueKey();
    if (!request.StatusMode) {
        Logger().Debug("【{}】- 初期補充要求  動作モード=なし 対象外", key);
        return;
    }
    const int64_t statusMode = *request.StatusMode;
    Logger().Debug("【{}】- 初期補充要求  動作モード={}", key, statusMode);
    if (statusMode < intake_step::kCancel || statusMode > kModeUpdate) return;
    // An update moves no money and may stand alone; it still keeps out of another's way.
    const auto entry = statusMode == intake_step::kStart ? UnitAdmission::Entry::Start
                       : statusMode == kModeUpdate       ? UnitAdmission::Entry::StartOrStep
                                                         : UnitAdmission::Entry::Step;
    const auto admitted =
        AdmitToUnit(ctx, admission_, UnitOperation::MoneyInit, entry, request.CashControlId,
                    FailedResult<ResultMoneyInit>(request.RequestInfo, UnitBusyError(errorMng_)));
    if (!admitted) return;
    praReqInfo_.Store(request);
    switch (statusMode) {
        case intake_step::kCancel:
            return statusMoneyInitCancel(ctx, request);
        case intake_step::kStart:
            return statusModeStart(ctx, request);
        case intake_step::kConfirm:
            return statusMoneyInitConfirm(ctx, request);
        default:
            return statusModeUpdate(ctx, request);
    }
}

// The start moves no money, so it books none, also with `countClear` false: lowering the
// logical cash by the last in-data here would leave the books short of the unit by that
// much, since every deposit is booked from the unit's own count when it finishes.
void MoneyInitOperation::statusModeStart(const KorContext& ctx, const RequestMoneyInit& request) {
    kormyHandler_.SetSequence(ctx, seq::kInitialReplenishStart);
    const RequestInStart device = InStartRequest(request, kormyHandler_.NewRequestInfo(ctx));
    const SendOutcome outcome = sendRecv_.SendRequestInStart(ctx, device);
    if (outcome != SendOutcome::Answered) endInitialisation(ctx);  // no intake to end
    answerIfUnanswered(ctx, request, outcome);
}

// Answered once, at once; what the device then answers is not the client's business.
void MoneyInitOperation::statusMoneyInitCancel(const KorContext& ctx,
                                               const RequestMoneyInit& request) {
    if (answerAndEndIntake(ctx, request, seq::kInitialReplenishCancel) == SendOutcome::TimedOut)
        Logger().Warn("【{}】moneyInit 取消 応答なし", ctx.GetUniqueKey());
    // A cancel ends with its answer: the unit gives the money back by itself.
    endInitialisation(ctx);
}

// Answered twice: at once, and when the device answers (or fails to).
void MoneyInitOperation::statusMoneyInitConfirm(const KorContext& ctx,
                                                const RequestMoneyInit& request) {
    answerIfUnanswered(ctx, request,
                       answerAndEndIntake(ctx, request, seq::kInitialReplenishConfirm));
}

SendOutcome MoneyInitOperation::answerAndEndIntake(const KorContext& ctx,
                                                   const RequestMoneyInit& request,
                                                   int64_t sequence) {
    kormyHandler_.SetSequence(ctx, sequence);
    publish(ctx, request.RequestInfo, request.CashControlId);
    RequestInEnd device;
    device.RequestInfo = kormyHandler_.NewRequestInfo(ctx);
    device.CashControlId = request.CashControlId;
    device.TargetDevice = request.TargetDevice;
    device.StatusMode = *request.StatusMode;
    return sendRecv_.SendRequestInEnd(ctx, device);
}

// No device work: the counts the safe holds now become the initial reserve, and the peers
// hear of it.
void MoneyInitOperation::statusModeUpdate(const KorContext& ctx, const RequestMoneyInit& request) {
    kormyHandler_.SetSequence(ctx, seq::kInitialReplenishUpdate);
    publish(ctx, request.RequestInfo, ctx.GetUniqueKey());
    SortInfoTbl initial = safeInfoMng_.GetSortInfo(ctx, kSortCashOnHand).Info;
    initial.SortType = kSortInitialReplenishment;
    safeInfoMng_.UpdateSortInfo(ctx, initial);
    SenSorSendFinish(ctx, {cashctl_finish::kCounted, seq::kInitialReplenishUpdate});
}

// The unit never answered: the client hears so after the time-out instead of waiting for
// ever. (A closed connection gets no answer out either.)
void MoneyInitOperation::answerIfUnanswered(const KorContext& ctx, const RequestMoneyInit& request,
                                            SendOutcome outcome) {
    if (outcome != SendOutcome::TimedOut) return;
    AnswerUnanswered<ResultMoneyInit>(ctx, admission_, UnitOperation::MoneyInit,
                                      request.RequestInfo, errorMng_.GetErrorInfo(kErrorNoAnswer));
}

bool MoneyInitOperation::SendResult(const KorContext& ctx, const std::string& cashControlId) {
    admission_.StepAnswered(UnitOperation::MoneyInit);
    // The engine took the device's answer first: a refused start opened nothing.
    if (kormyHandler_.GetSequence(ctx) == seq::kInitialReplenishStart) {
        if (kormyHandler_.GetErrorFromRequest(ctx).StatusError)
            admission_.NameDeviceOperation(UnitOperation::MoneyInit, cashControlId);
        else
            endInitialisation(ctx);
    }
    publish(ctx, praReqInfo_.Load().RequestInfo, cashControlId);
    return true;
}

void MoneyInitOperation::endInitialisation(const KorContext& ctx) {
    admission_.Release(ctx, UnitOperation::MoneyInit);
}

void MoneyInitOperation::publish(const KorContext& ctx, const ::RequestInfo& header,
                                 const std::string& cashControlId) {
    Logger().Trace("【{}】START: moneyInit SendResult", ctx.GetUniqueKey());
    const RequestError error = kormyHandler_.GetErrorFromRequest(ctx);
    ResultMoneyInit result;
    result.RequestInfo = header;
    result.Result = error.StatusError;
    result.ErrorCode = error.ErrorCode;
    result.ErrorDetail = error.ErrorDetail;
    result.CashControlId = cashControlId;
    PublishResult(result);
    Logger().Trace("【{}】END: moneyInit SendResult", ctx.GetUniqueKey());
}

void MoneyInitOperation::SenSorSendFinish(const KorContext& ctx, StepCompletion done) {
    const std::string& key = ctx.GetUniqueKey();
    Logger().Trace("【{}】START:moneyInit SenSorSendFinish Type={}", key, done.kind);
    // The unit has counted the money in (or an update booked it): the rest reports and tells.
    if (const auto plan = MoneyInitFinishPlan(done.kind, done.step)) {
        endInitialisation(ctx);
        finish_.Start(completions_, ctx, *plan);
    }
    Logger().Trace("【{}】END:moneyInit SenSorSendFinish", key);
}
