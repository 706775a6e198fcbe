/*
 * Serves the client's payout requests: start a payout, pay out a refund balance, or stop. Handle
 * checks a request, enters it with the unit admission and stores it; the step methods then set the
 * engine's sequence and ask the device. The device's answers return through SendResult and
 * SendResultForOutStop, which answer the client under the stored request's header, and a
 * completion reaches SenSorSendFinish, which starts the reports and notices in a task. Callbacks
 * and requests share state_ under stateMutex_. A plan must be stored there before the device is
 * asked, because the result takes it from there.
 */
#include "interfaces/operations/out_cash.h"

#include "domain/sequence_details.h"
#include "usecases/out_cash_plan.h"

namespace {

namespace seq = domain::sequence;

constexpr int64_t kModeStop = 0;
constexpr int64_t kModeStart = 1;
constexpr int64_t kModeRefundBalance = 2;
// Used twice: in the labels and in Handle, which decodes the body itself and so reports a decode
// failure itself.
constexpr int64_t kFailureEvent = 20;

RequestHandlerLabels outCashLabels() {
    RequestHandlerLabels labels;
    labels.RequestName = "request_out_cash";
    labels.ResultName = "result_out_cash";
    labels.Label = "取引出金要求";
    labels.DecodeErrorTag = "outCash recvRequest";
    labels.SuccessEvent = 19;
    labels.FailureEvent = kFailureEvent;
    return labels;
}

// True for the modes that pay money out. The answer decides three things: whether the request
// needs a positive amount, whether it enters the admission as a start or as a step, and whether
// its result carries the payment plan.
bool carriesPlan(int64_t statusMode) {
    return statusMode == kModeStart || statusMode == kModeRefundBalance;
}

}  // namespace

// Maps a completion to the chain it sets off; None means that nothing follows. Both the step and
// the kind must fit: kOutStopAnswered finishes a payout at kTradeOutStart, but at
// kTradeOutRefundBalance it gives None, since there only kPayoutFinished counts. A payout is also
// accepted with the sequence kNone.
OutCashFinish OutCashCompletion(int64_t sequence, int64_t kind) {
    const bool payout = sequence == seq::kNone || sequence == seq::kTradeOutStart;
    if (payout &&
        (kind == cashctl_finish::kPayoutFinished || kind == cashctl_finish::kOutStopAnswered))
        return OutCashFinish::Payout;
    if (sequence == seq::kTradeOutRefundBalance && kind == cashctl_finish::kPayoutFinished)
        return OutCashFinish::RefundBalance;
    // A stopped payout (36) ends with its client result.
    return OutCashFinish::None;
}

// The other collaborators are references and must outlive this object. changeSupply may be null:
// only the report of a refund needs it, and refundBalanceFinished checks it there.
OutCashOperation::OutCashOperation(MqttRepository& mqtt, LoggerRepository& logger,
                                   SystemLogEvents& syslogMng, const ErrorTable& errorMng,
                                   CashControlRequests& sendRecv, OperationFinish& finish,
                                   CashEngine& kormyHandler, UnitAdmission& admission,
                                   ChangeSupplySender* changeSupply)
    : RequestHandler(mqtt, logger, syslogMng, outCashLabels()),
      errorMng_(errorMng),
      sendRecv_(sendRecv),
      finish_(finish),
      kormyHandler_(kormyHandler),
      admission_(admission),
      changeSupply_(changeSupply) {}

std::unique_ptr<OutCashOperation> NewRequestOutCash(
    MqttRepository& mqtt, LoggerRepository& logger, SystemLogEvents& syslogMng,
    const ErrorTable& errorMng, CashControlRequests& sendRecv, OperationFinish& finish,
    CashEngine& kormyHandler, UnitAdmission& admission, ChangeSupplySender* changeSupply) {
    return std::make_unique<OutCashOperation>(mqtt, logger, syslogMng, errorMng, sendRecv, finish,
                                              kormyHandler, admission, changeSupply);
}

// The order of the checks matters. Decoding, the amount and the mode come before the admission, so
// a request that fails one of them never claims the unit, and the last request is replaced only
// after the admission has let the new one in.
void OutCashOperation::Handle(const KorContext& ctx, const std::string& body) {
    const std::string& key = ctx.GetUniqueKey();
    RequestOutCash request;
    const json::DecodeResult decoded = json::Decode(body, request);
    if (!decoded.Ok()) {
        Syslog().NoticeSystemLog(kFailureEvent, "", kSyslogLogData);
        Logger().Error("【{}】- json.Unmarshal:{}", key, decoded.error);
        return;
    }
    Logger().Debug("【{}】- RequestID {}", key, lib::Escaped(request.RequestInfo.RequestId));
    // Refused before it replaces the last request: a payout in progress keeps its header.
    if (carriesPlan(request.StatusMode) && request.OutData <= 0) {
        Logger().Warn("【{}】outCash recvRequest 出金額不正 outData={}", key, request.OutData);
        return refuse(ctx, request, errorMng_.GetErrorInfo(kErrorInternal));
    }
    // An unknown mode, such as 3, is dropped without a result and leaves both the admission and
    // the stored request as they were.
    if (!carriesPlan(request.StatusMode) && request.StatusMode != kModeStop) {
        Logger().Debug("【{}】outCash recvRequest mode={} 対象外", key, request.StatusMode);
        return;
    }
    // A stop enters as a step with the client's CashControlId, because it belongs to a payout
    // already begun; the two paying modes begin an operation of their own.
    const auto entry =
        carriesPlan(request.StatusMode) ? UnitAdmission::Entry::Start : UnitAdmission::Entry::Step;
    const std::optional<UnitAdmission::Ticket> admitted =
        admission_.Enter(ctx, UnitOperation::OutCash, entry, request.CashControlId);
    if (!admitted) return refuse(ctx, request, UnitBusyError(errorMng_));
    {
        // The lock covers just the copy. The step that follows waits for the device, and the
        // callback that brings the answer needs the same mutex in takeResult.
        std::lock_guard lock(stateMutex_);
        state_.praReqInfo = request;
    }
    Logger().Debug("【{}】- praReqInfo={}", key, json::Printed(request));
    CheckStatusMode(ctx, request);
}

void OutCashOperation::CheckStatusMode(const KorContext& ctx, const RequestOutCash& request) {
    switch (request.StatusMode) {
        case kModeStop:
            return StatusModeCancel(ctx, request);
        case kModeStart:
            return StatusModeStart(ctx, request);
        case kModeRefundBalance:
            return StatusModeRefundBalancePaymentStart(ctx, request);
        default:  // an unknown step never gets here (Handle)
            return;
    }
}

// Without an amount the engine plans nothing and the device would be asked for an empty
// payout; while another operation holds the unit, the unit must not be asked at all.
void OutCashOperation::refuse(const KorContext& ctx, const RequestOutCash& request,
                              const ErrorCodeDetail& error) {
    // Built from the refused request itself and not through takeResult, which would use the header
    // of the stored request and take away the plan of a payout in progress.
    ResultOutCash result = FailedResult<ResultOutCash>(request.RequestInfo, error);
    result.StatusMode = request.StatusMode;
    Logger().Debug("【{}】- resInfo={}", ctx.GetUniqueKey(), json::Printed(result));
    PublishFailureResult(result);
}

// Plans the payout with the engine, keeps the plan for the client's result and then asks the
// device, or skips it if the plan falls short.
void OutCashOperation::StatusModeStart(const KorContext& ctx, const RequestOutCash& request) {
    Logger().Trace("【{}】START: outCash StatusModeStart", ctx.GetUniqueKey());
    kormyHandler_.SetSequence(ctx, seq::kTradeOutStart);
    const RequestOutStart device = kormyHandler_.OutCashStart(ctx, request);
    const int64_t planAmount = OutPlanAmount(device);
    {
        // Stored before the send: the device's answer can call SendResult on another thread while
        // this one still waits, and that result takes the plan from here.
        std::lock_guard lock(stateMutex_);
        state_.reqPaymentPlanCountTbl = FoldPaymentPlan(device.OutStatusCashInfoTbl.CountTbl);
        state_.outPlanAmount = planAmount;
    }
    sendOrSkip(ctx, device, request.OutData, planAmount);
    Logger().Trace("【{}】END: outCash StatusModeStart", ctx.GetUniqueKey());
}

// Works like StatusModeStart, but also keeps the device request and the planned amount, which
// refundBalanceFinished needs later to tell the status service what was to be paid and what was.
void OutCashOperation::StatusModeRefundBalancePaymentStart(const KorContext& ctx,
                                                           const RequestOutCash& request) {
    Logger().Trace("【{}】START: outCash StatusModeRefundBalancePaymentStart reqInfo={}",
                   ctx.GetUniqueKey(), json::Printed(request));
    kormyHandler_.SetSequence(ctx, seq::kTradeOutRefundBalance);
    const RequestOutStart device = kormyHandler_.OutCashStart(ctx, request);
    const int64_t planAmount = OutPlanAmount(device);
    {
        std::lock_guard lock(stateMutex_);
        // No plan of its own goes to the client; neither may one of an unanswered payout.
        state_.reqPaymentPlanCountTbl = {};
        state_.outPlanAmount = planAmount;
        // Both are set before the send. SetOutCashRefund fills outStatus when a payout notice
        // comes in, so one left from an earlier payout must be gone by then, or it would be
        // reported as the money paid for this refund.
        state_.reqOutStart = device;
        state_.outStatus.reset();
    }
    sendOrSkip(ctx, device, request.OutData, planAmount);
    Logger().Trace("【{}】END: outCash StatusModeRefundBalancePaymentStart", ctx.GetUniqueKey());
}

// Asks the device only if the plan covers the whole amount. With outData 1000, a plan of 1000 is
// sent; a plan of 800 is not sent even in part, and the client gets the skip result instead.
void OutCashOperation::sendOrSkip(const KorContext& ctx, const RequestOutStart& device,
                                  int64_t outData, int64_t planAmount) {
    // The engine leaves the request empty when it could not plan at all: never send that.
    const bool planned = !device.RequestInfo.RequestId.empty();
    if (planned && planAmount >= outData) {
        answerIfUnanswered(ctx, sendRecv_.SendRequestOutStart(ctx, device));
        return;
    }
    // No device answer or completion will follow a skipped payout, so the result is published and
    // the unit given back here.
    sendResultSkipOutCash(ctx, outData, planAmount);
    endPayout(ctx);
}

// Only gives the unit back: no result is published and no finishing chain starts from here.
void OutCashOperation::PayoutEndedShort(const KorContext& ctx) {
    Logger().Debug("【{}】outCash 出金途中終了", ctx.GetUniqueKey());
    endPayout(ctx);
}

// The one place where this operation releases the unit. Each path that ends a payout has to come
// through here: a skip, an unanswered or refused request, the answer to a stop, a short end and a
// completion.
void OutCashOperation::endPayout(const KorContext& ctx) {
    admission_.Release(ctx, UnitOperation::OutCash);
}

// Answers a payout that was never sent to the device. The result counts as a success, and
// kSkippedCashControlId stands where the device's id would be.
void OutCashOperation::sendResultSkipOutCash(const KorContext& ctx, int64_t outData,
                                             int64_t planAmount) {
    {
        // The shortfall has to be worked into the stored plan before takeResult takes and clears
        // it. For 1000 asked and 800 planned, PlanWithShortfall gets both amounts. For a refund
        // balance it starts from an empty plan, as that mode stores none.
        std::lock_guard lock(stateMutex_);
        state_.reqPaymentPlanCountTbl =
            PlanWithShortfall(state_.reqPaymentPlanCountTbl, outData, planAmount);
    }
    publish(ctx, takeResult(true, "", "", kSkippedCashControlId));
    kormyHandler_.SensorFailedNoticeOutData(ctx);
}

// The client is not answered at once: its result comes from SendResultForOutStop when the device
// answers, or from answerIfUnanswered after a time-out.
void OutCashOperation::StatusModeCancel(const KorContext& ctx, const RequestOutCash& request) {
    Logger().Trace("【{}】START: outCash StatusModeCancel", ctx.GetUniqueKey());
    kormyHandler_.SetSequence(ctx, seq::kTradeOutCancel);
    RequestOutStop device;
    device.RequestInfo = kormyHandler_.NewRequestInfo(ctx);
    device.CashControlId = request.CashControlId;
    // The link's collect-start operation is the one that publishes the out-stop request.
    answerIfUnanswered(ctx, sendRecv_.SendRequestCollectStart(ctx, device));
    Logger().Trace("【{}】END: outCash StatusModeCancel", ctx.GetUniqueKey());
}

// The device never answered: the client hears so after the time-out instead of waiting for
// ever. (A closed connection gets no answer out either.)
void OutCashOperation::answerIfUnanswered(const KorContext& ctx, SendOutcome outcome) {
    if (outcome == SendOutcome::Answered) return;
    // The unit is given back for a closed connection as well as for a time-out, though only the
    // time-out gets a result.
    endPayout(ctx);
    if (outcome != SendOutcome::TimedOut) return;
    Logger().Warn("【{}】outCash 応答なし", ctx.GetUniqueKey());
    const ErrorCodeDetail error = errorMng_.GetErrorInfo(kErrorNoAnswer);
    // The id stays empty, as no answer came that could name one.
    publish(ctx, takeResult(false, error.ErrCode, error.ErrDetail, ""));
}

// Runs when the device has answered a start. If it accepted, the unit stays taken until the payout
// ends, and the admission learns the same id that the client receives in the result. The admission
// is brought up to date before publishing, so a client that reacts to the result at once meets the
// new state.
bool OutCashOperation::SendResult(const KorContext& ctx, const ResultOutStart& result) {
    Logger().Trace("【{}】START: outCash SendResult", ctx.GetUniqueKey());
    admission_.StepAnswered(UnitOperation::OutCash);
    if (result.Result)
        admission_.NameDeviceOperation(UnitOperation::OutCash, result.CashControlId);
    else
        endPayout(ctx);  // the unit pays nothing
    publish(ctx,
            takeResult(result.Result, result.ErrorCode, result.ErrorDetail, result.CashControlId));
    Logger().Trace("【{}】END: outCash SendResult", ctx.GetUniqueKey());
    return true;
}

// Handle has stored the stop as the last request by now, so the result goes out under the stop's
// own header and mode 0, without a plan and with an empty id.
bool OutCashOperation::SendResultForOutStop(const KorContext& ctx, const ResultOutStop& result) {
    Logger().Trace("【{}】START: moneyInit SendResultForOutStop(reqInfo={})", ctx.GetUniqueKey(),
                   json::Printed(result));
    endPayout(ctx);
    publish(ctx, takeResult(result.Result, result.ErrorCode, result.ErrorDetail, ""));
    Logger().Trace("【{}】END: moneyInit SendResultForOutStop", ctx.GetUniqueKey());
    return true;
}

// Joins the given outcome with the header and mode of the last request, and takes the stored plan
// along. The plan is cleared even if the mode does not carry it, so it goes out at most once: a
// second result for the same start has an empty plan. Publishing is left to the caller, after the
// lock is released.
ResultOutCash OutCashOperation::takeResult(bool result, const std::string& errorCode,
                                           const std::string& errorDetail,
                                           const std::string& cashControlId) {
    ResultOutCash out;
    out.Result = result;
    out.ErrorCode = errorCode;
    out.ErrorDetail = errorDetail;
    out.CashControlId = cashControlId;
    std::lock_guard lock(stateMutex_);
    out.RequestInfo = state_.praReqInfo.RequestInfo;
    out.StatusMode = state_.praReqInfo.StatusMode;
    if (carriesPlan(out.StatusMode)) out.PaymentPlanCountTbl = state_.reqPaymentPlanCountTbl;
    state_.reqPaymentPlanCountTbl = {};
    return out;
}

void OutCashOperation::publish(const KorContext& ctx, const ResultOutCash& result) {
    Logger().Debug("【{}】- resInfo={}", ctx.GetUniqueKey(), json::Printed(result));
    PublishResult(result);
}

// Keeps only the latest notice, which replaces any earlier one. It is read when a refund balance
// finishes; an ordinary payout does not use it.
void OutCashOperation::SetOutCashRefund(const KorContext& ctx, const OutStatus& notice) {
    Logger().Debug("【{}】SetOutCashRefund status={}", ctx.GetUniqueKey(), json::Printed(notice));
    std::lock_guard lock(stateMutex_);
    state_.outStatus = notice;
}

void OutCashOperation::SenSorSendFinish(const KorContext& ctx, StepCompletion done) {
    const std::string& key = ctx.GetUniqueKey();
    Logger().Trace("【{}】START: outCash SenSorSendFinish,reqType={}", key, done.kind);
    // Decided now, by the step the completion belongs to; carried out in a task of its own,
    // so the device notice that raised it is held up by neither the peers nor the pause.
    const int64_t sequence = done.step;
    const OutCashFinish step = OutCashCompletion(sequence, done.kind);
    // The unit has done its part: what follows only reports and tells.
    if (step != OutCashFinish::None) {
        // Released before the chain starts, so the next operation can begin during the reports and
        // the pause. It may change the engine's sequence meanwhile, which is why the task gets its
        // own copy of this step's sequence.
        endPayout(ctx);
        completions_.Run([this, ctx, step, sequence] { finishStep(ctx, step, sequence); });
    }
    Logger().Trace("【{}】END: outCash SenSorSendFinish", key);
}

// Runs in the completion task. An ordinary payout keeps the plan's defaults: the safe report is
// awaited, then come the out-data notice, the pause and the amount notice. A refund balance first
// sends its own change-supply and then runs the same chain without the safe report.
void OutCashOperation::finishStep(const KorContext& ctx, OutCashFinish step, int64_t sequence) {
    FinishPlan plan;
    plan.sequence = sequence;
    plan.notices = {MoneyNotice::Outdata};
    if (step == OutCashFinish::RefundBalance) {
        // The status service hears of a refund instead of the data service.
        if (!refundBalanceFinished(ctx)) return;
        plan.safeReport = SafeReport::None;
    }
    finish_.Run(ctx, plan);
}

// Returns whether the chain should go on, not whether the status service was told: an overpaid
// refund sends nothing yet returns true. On false, finishStep ends without any notice to the
// client.
bool OutCashOperation::refundBalanceFinished(const KorContext& ctx) {
    const std::string& key = ctx.GetUniqueKey();
    RefundChangeSupply supply;
    std::optional<OutStatus> paid;
    {
        // Taken and cleared at once: a second finish of the same payout reports nothing.
        std::lock_guard lock(stateMutex_);
        // An emptied reqOutStart marks the refund as taken, which the check for an empty RequestId
        // relies on. The planned amount can therefore stay behind without being reported twice.
        supply.ReqOutStart = state_.reqOutStart;
        supply.OutPlanAmount = state_.outPlanAmount;
        paid = state_.outStatus;
        state_.reqOutStart = {};
        state_.outStatus.reset();
    }
    if (supply.ReqOutStart.RequestInfo.RequestId.empty()) return false;  // reported already
    if (!paid) {
        // No payout notice came before the balance: the status service still hears of the
        // refund, as unpaid, rather than nothing at all.
        Logger().Warn("【{}】- 取引出金 返金残払出: 出金完了通知なし、払出0として送信", key);
        paid = OutStatus{};
    }
    supply.Paid = *paid;
    Logger().Debug("【{}】- 取引出金 返金残払出開始 outPlanAmount={},Amount={}", key,
                   supply.OutPlanAmount, supply.Paid.Amount);
    // Compares what the notice says was paid with the planned amount. The first two cases differ
    // only in the status they send, and both go on to the send below.
    switch (ClassifyRefundPayout(supply.Paid.Amount, supply.OutPlanAmount)) {
        case RefundPayout::PaidInFull:
            supply.Status = RefundChangeSupply::kPaidInFull;
            break;
        case RefundPayout::PaidShort:
            Logger().Debug("【{}】- 返金残あり", key);
            supply.Status = RefundChangeSupply::kRemainderLeft;
            break;
        case RefundPayout::PaidOver:
            // The status service hears nothing of it; the client still hears the payout ended.
            Logger().Debug("【{}】- 過返金", key);
            return true;
    }
    // Checked after the state was taken, so the refund is used up even when there is no sender. An
    // overpaid refund has returned before this point and does not need one.
    if (changeSupply_ == nullptr) {
        Logger().Error("【{}】- 釣銭補充要求を送信できない: 精算機状態管理の連携がない", key);
        return false;
    }
    changeSupply_->SendRefundChangeSupply(ctx, supply);
    return true;
}
