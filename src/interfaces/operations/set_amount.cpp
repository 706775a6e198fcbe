/*
 * Brings the recorded cash counts in line with what staff, or the coin-cassette operation, say the
 * unit now holds. Handle checks a client's request and takes admission to the unit; the cassette
 * entry goes straight to runStep, which both share. runStep resets run_, sends the request and,
 * when it was answered, waits for the callbacks. SendResult records the device's verdict, and
 * SenSorSendFinish claims the balance and starts the finishing chain as a separate task. run_ must
 * be reset before the send, because the callbacks write to it from other threads.
 */
#include "interfaces/operations/set_amount.h"

#include <fmt/core.h>

#include <thread>
#include <utility>

#include "domain/sequence_details.h"
#include "pkg/lib/scope_exit.h"

namespace {

namespace seq = domain::sequence;

// Stands in the result as the cash-control identifier when no request went to the device, which
// would otherwise have supplied one.
constexpr const char* kSkippedCashControlId = "SetAmount_1";
// The answer's handler runs right after it wakes the sender, and the unit reports its new
// balance right after its answer; a bound all the same.
constexpr auto kRunEndsBound = std::chrono::seconds(5);
// A coin-cassette run: its send (the amount-notice wait and the peer time-out), then its end.
constexpr auto kCassetteRunBound = std::chrono::seconds(13);

RequestHandlerLabels setAmountLabels() {
    RequestHandlerLabels labels;
    labels.RequestName = "request_set_amount";
    labels.ResultName = "result_set_amount";
    labels.Label = "現在枚数変更要求";
    labels.DecodeErrorTag = "setAmount recvRequest";
    labels.SuccessEvent = 13;
    labels.FailureEvent = 14;
    return labels;
}

}  // namespace

// Modes 2 and 3 share one sequence value and differ in withSales, so the sequence alone does not
// tell them apart. Any other mode, such as 4 or -1, gives no step.
std::optional<SetAmountStep> SetAmountModeStep(int64_t operationMode) {
    switch (operationMode) {
        case 0:
            return SetAmountStep{seq::kManualSetAmount, false, "手動補充回収"};
        case 1:
            return SetAmountStep{seq::kRejectBoxCollect, false, "リジェクトボックス回収"};
        case 2:
            return SetAmountStep{seq::kUnreturnedBoxCollect, false, "非還流庫回収"};
        case 3:
            return SetAmountStep{seq::kUnreturnedBoxCollect, true, "非還流庫回収nad売上金回収含"};
        default:
            return std::nullopt;
    }
}

// The text in why is also the verdict: it is overwritten on each call and left empty only for
// accepted counts. A table of 25 entries fails the conversion and gives "cashTbl holds 25 entries,
// not 26"; a table of the right size goes on to the plausibility check of its values.
std::optional<CountTbl26> AcceptedCounts(const std::vector<int64_t>& cashTbl, std::string& why) {
    const std::optional<CountTbl26> counts = domain::ToCountTbl26(cashTbl);
    why = counts ? domain::cashctl::ImplausibleCounts("cashTbl", *counts)
                 : fmt::format("cashTbl holds {} entries, not {}", cashTbl.size(),
                               std::tuple_size_v<CountTbl26>);
    if (!why.empty()) return std::nullopt;
    return counts;
}

// Both structs hold references, so copying them here copies no books or peers; the objects behind
// them must outlive the operation.
SetAmountOperation::SetAmountOperation(MqttRepository& mqtt, LoggerRepository& logger,
                                       SystemLogEvents& syslogMng, const ErrorTable& errorMng,
                                       SetAmountPeers peers, SetAmountBooks books)
    : RequestHandler(mqtt, logger, syslogMng, setAmountLabels()),
      errorMng_(errorMng),
      peers_(peers),
      books_(books) {}

std::unique_ptr<SetAmountOperation> NewRequestSetAmount(MqttRepository& mqtt,
                                                        LoggerRepository& logger,
                                                        SystemLogEvents& syslogMng,
                                                        const ErrorTable& errorMng,
                                                        SetAmountOperation::SetAmountPeers peers,
                                                        SetAmountOperation::SetAmountBooks books) {
    return std::make_unique<SetAmountOperation>(mqtt, logger, syslogMng, errorMng, peers, books);
}

void SetAmountOperation::Handle(const KorContext& ctx, const std::string& body) {
    // A client's set amount right after a coin-cassette request follows its run, and a
    // second after it, once the run's own chain has taken its steps.
    books_.admission.WaitWhileHeldBy(UnitOperation::CoinCassette, kCassetteRunBound);
    waitForCassetteRun();
    RequestSetAmount request;
    if (!DecodeRequest(ctx, body, request)) return;
    std::string why;
    const std::optional<CountTbl26> counts = AcceptedCounts(request.CashTbl, why);
    // The counts and the mode are checked before admission is asked for, so these early returns
    // have nothing to release.
    if (!counts) return refuseCounts(ctx, request, why);
    const std::optional<SetAmountStep> step = SetAmountModeStep(request.OperationMode);
    if (!step) {
        Logger().Debug("【{}】- operationMode={} 対象外", ctx.GetUniqueKey(),
                       request.OperationMode);
        return;
    }
    // The busy answer is prepared beforehand because AdmitToUnit takes it as an argument. It
    // carries the client's own header and identifier, so the client can match it to its request.
    ResultSetAmount refusal =
        FailedResult<ResultSetAmount>(request.RequestInfo, UnitBusyError(errorMng_));
    refusal.CashControlId = request.CashControlId;
    const auto admitted = AdmitToUnit(ctx, books_.admission, UnitOperation::SetAmount,
                                      UnitAdmission::Entry::Start, "", refusal);
    if (!admitted) return;
    // The run ends within its bound: its answer and balance are in, or stayed away.
    runStep(ctx, request, *counts, *step, false);
    // Admission is held across the whole of runStep, including its wait for the balance, and is
    // given back only here.
    books_.admission.Release(ctx, UnitOperation::SetAmount);
}

// The cassette's own set amount goes first; a client's one follows a second later.
void SetAmountOperation::waitForCassetteRun() {
    {
        std::lock_guard lock(stateMutex_);
        if (!coincassetFlag_) return;
    }
    Logger().Debug("setAmount recvRequest Cassette Control Wait");
    // The sleep is done without stateMutex_, since the callbacks of the cassette run need that
    // lock to record their answer and finish.
    std::this_thread::sleep_for(kCassetteWait);
    std::lock_guard lock(stateMutex_);
    coincassetFlag_ = false;
}

void SetAmountOperation::refuseCounts(const KorContext& ctx, const RequestSetAmount& request,
                                      const std::string& why) {
    Logger().Warn("【{}】setAmount 枚数不正 {}", ctx.GetUniqueKey(), why);
    ResultSetAmount refused =
        FailedResult<ResultSetAmount>(request.RequestInfo, errorMng_.GetErrorInfo(kErrorInternal));
    refused.CashControlId = request.CashControlId;
    PublishFailureResult(refused);
}

// The flag goes up before the run starts, so that a client request arriving meanwhile sees it. The
// default request has an empty header, and dereferencing step 0 is sound because mode 0 always
// yields a step.
void SetAmountOperation::ConnetctCoincasseteControl(const KorContext& ctx,
                                                    const CountTbl26& counts) {
    {
        std::lock_guard lock(stateMutex_);
        coincassetFlag_ = true;
    }
    runStep(ctx, RequestSetAmount{}, counts, *SetAmountModeStep(0), true);
}

void SetAmountOperation::runStep(const KorContext& ctx, const RequestSetAmount& request,
                                 const CountTbl26& counts, const SetAmountStep& step,
                                 bool cassette) {
    const std::string& key = ctx.GetUniqueKey();
    Logger().Trace("【{}】START:現在枚数変更要求 {}", key, step.label);
    // Declared before the order lock and therefore destroyed after it: the END line is written
    // once the next run may already have started. The START line likewise comes before any wait
    // for the lock.
    const lib::ScopeExit endLine(
        [&] { Logger().Trace("【{}】END:現在枚数変更要求 {}", key, step.label); });
    const std::lock_guard order(runOrder_);
    CashEngine& engine = books_.kormyHandler;
    // A fresh state clears the marks of the previous run, so its reported or answerHandled cannot
    // end this run's wait or swallow its balance notice.
    SetAmountRun fresh;
    fresh.resInfo.RequestInfo = request.RequestInfo;
    fresh.resInfo.CashControlId = request.CashControlId;
    fresh.resInfo.Result = true;
    fresh.cassette = cassette;
    {
        std::lock_guard lock(stateMutex_);
        run_ = fresh;
    }
    engine.SetSequence(ctx, seq::kSetAmountRunning);
    engine.SetSequence(ctx, step.sequence);
    // Mode 3 uses the engine call that also splits off the sales money and takes no mode. The
    // others pass their mode on; a cassette run passes 0 from its default request.
    const RequestCashctlSetAmount device =
        step.withSales ? engine.UnreturnedAndSalesCollect(ctx, counts)
                       : engine.SetAmountRequestCreate(ctx, request.OperationMode, counts);
    const SendOutcome outcome =
        peers_.sendRecv.SendRequestCashctlSetAmount(ctx, device, step.sequence);
    // Only an answered request has callbacks worth waiting for; the other outcomes go straight to
    // answerUnsent.
    if (outcome == SendOutcome::Answered) waitRunEnded();
    answerUnsent(ctx, outcome);
}

// A refusal ends the wait as soon as it is handled, since no balance follows it. An accepted
// answer alone is not enough: with answerHandled true, Result true and reported false the wait
// goes on until the balance is claimed or 5 seconds have passed. Running out of time is no error
// here; the caller simply continues.
void SetAmountOperation::waitRunEnded() {
    std::unique_lock lock(stateMutex_);
    runMoved_.wait_for(lock, kRunEndsBound, [this] {
        return run_.answerHandled && (!run_.resInfo.Result || run_.reported);
    });
}

// The device never answered: the client hears so after the time-out. The counts are booked
// only once the unit takes them: a late answer or balance notice books them and still
// completes the run. Nothing published when the request never went out: the unit never saw it.
void SetAmountOperation::answerUnsent(const KorContext& ctx, SendOutcome outcome) {
    if (outcome == SendOutcome::NotSent) {
        endUntaken(ctx);
        return;
    }
    // Beyond this point the request went out and stayed unanswered. The sequence step is left open
    // on purpose, so that a late answer can still complete the run.
    if (outcome != SendOutcome::TimedOut) return;
    ResultSetAmount result;
    {
        std::lock_guard lock(stateMutex_);
        if (run_.cassette) return;
        // The header is copied under the lock, because a late answer may be changing run_ on
        // another thread.
        result = run_.resInfo;
    }
    Logger().Warn("【{}】setAmount 応答なし RequestID {}", ctx.GetUniqueKey(),
                  lib::Escaped(result.RequestInfo.RequestId));
    PublishFailureResult(
        FailedResult<ResultSetAmount>(result.RequestInfo, errorMng_.GetErrorInfo(kErrorNoAnswer)));
}

void SetAmountOperation::SendResult(const KorContext& ctx, const ResultCashctlSetAmount& device) {
    const std::string& key = ctx.GetUniqueKey();
    Logger().Trace("【{}】START:setAmount Result", key);
    const lib::ScopeExit endLine([&] { Logger().Trace("【{}】END:setAmount Result", key); });
    // The step is ended before answerHandled is set. Once the sender wakes it frees runOrder_, and
    // the next run may set the same sequence value, which a later call here would then end.
    if (!device.Result) endUntaken(ctx);
    ResultSetAmount result;
    bool cassette = false;
    {
        std::lock_guard lock(stateMutex_);
        run_.answerHandled = true;
        cassette = run_.cassette;
        // Only the outcome fields are replaced; the client's header from runStep stays, so the
        // result goes back under the client's request.
        run_.resInfo.CashControlId = device.CashControlId;
        run_.resInfo.Result = device.Result;
        run_.resInfo.ErrorCode = device.ErrorCode;
        run_.resInfo.ErrorDetail = device.ErrorDetail;
        result = run_.resInfo;
    }
    runMoved_.notify_all();
    // The local copy is published, so a next run that resets run_ after the wake-up cannot alter
    // this result.
    if (!cassette) publish(result);
}

void SetAmountOperation::publish(const ResultSetAmount& result) {
    if (result.Result)
        PublishResult(result);
    else
        PublishFailureResult(result);
}

// Nothing was booked for counts the unit did not take: the run just ends.
void SetAmountOperation::endUntaken(const KorContext& ctx) {
    Logger().Warn("【{}】setAmount 有高枚数変更されず", ctx.GetUniqueKey());
    // Not running any more: a later balance notice is no completion of it. The step is
    // ended only while it is still the set amount's: the client may have started the next
    // operation meanwhile (after a coin-cassette answer), whose results follow its own.
    books_.kormyHandler.EndSequenceStep(ctx, seq::kSetAmountRunning);
}

// ---------------------------------------------------------------- completions

void SetAmountOperation::SenSorSendFinish(const KorContext& ctx, StepCompletion done) {
    const std::string& key = ctx.GetUniqueKey();
    Logger().Trace("【{}】START:各要求送信完了検知 SenSorSendFinish", key);
    const lib::ScopeExit endLine(
        [&] { Logger().Trace("【{}】END:各要求送信完了検知 SenSorSendFinish", key); });
    switch (done.kind) {
        case cashctl_finish::kCounted: {
            // The first balance notice of a run passes and a repeated one returns here, so the
            // finishing chain is started once per run.
            if (!claim(&SetAmountRun::reported)) return;
            runMoved_.notify_all();
            // The task captures its context and completion by value because it can run on after
            // this callback has returned.
            completions_.Run([this, ctx, done] { finishRun(ctx, done.step); });
            return;
        }
        case cashctl_finish::kSetAmountSkipped:
            return skipped(ctx, done.step);
        default:
            Logger().Warn("【{}】- 対象シーケンス無し", key);
    }
}

// Tests and sets the given mark in one step under the lock. The first caller finds false and gets
// true; a second caller finds true and gets false, even when both arrive together.
bool SetAmountOperation::claim(bool SetAmountRun::*mark) {
    std::lock_guard lock(stateMutex_);
    return !std::exchange(run_.*mark, true);
}

void SetAmountOperation::skipped(const KorContext& ctx, int64_t step) {
    Logger().Debug("【{}】- 現在枚数変更要求送信スキップ", ctx.GetUniqueKey());
    ResultSetAmount result;
    bool cassette = false;
    {
        std::lock_guard lock(stateMutex_);
        // Must be set before the completion below is raised, because finishRun reads it to decide
        // on the extra amount notice.
        run_.skipFlag = true;
        run_.resInfo.CashControlId = kSkippedCashControlId;
        run_.resInfo.Result = true;
        run_.resInfo.ErrorCode.clear();
        run_.resInfo.ErrorDetail.clear();
        result = run_.resInfo;
        cassette = run_.cassette;
    }
    if (!cassette) publish(result);
    // The status amounts take over the safe's logical stock. The stored record is read first and
    // just three fields are replaced, so its other fields keep their values.
    const SortInfoTbl logical = books_.safeInfoMng.GetLogicalCashAvailable(ctx);
    StatusAmount amount = books_.noticeManager.GetStatusAmountData(ctx);
    amount.Amount = logical.Amount;
    amount.CountTbl = logical.CountTbl;
    amount.ExCountTbl = logical.ExCountTbl;
    books_.noticeManager.UpdateStatusAmountData(ctx, amount);
    // From here a skipped run takes the same path as a counted one, including the claim, after the
    // amounts have been updated for the notices that follow.
    SenSorSendFinish(ctx, {cashctl_finish::kCounted, step});
}

// The set amount goes on without waiting for the data service.
void SetAmountOperation::finishRun(const KorContext& ctx, int64_t sequence) {
    Logger().Debug("【{}】- 有高枚数変更要求完了", ctx.GetUniqueKey());
    bool skipped = false;
    {
        std::lock_guard lock(stateMutex_);
        // The mark is read and cleared in one step.
        skipped = std::exchange(run_.skipFlag, false);
    }
    FinishPlan plan;
    plan.sequence = sequence;
    plan.safeReport = SafeReport::SendOnly;
    plan.statusReport = StatusServiceReport::Own;
    // Only a skipped run asks for the amount notice in its plan; otherwise the list of notices
    // stays as the plan's default.
    if (skipped) plan.notices = {MoneyNotice::Amount};
    plan.pause = kAmountNoticePause;
    // The change-supply report is handed over as a callback for the finishing chain to call. It
    // captures the sequence by value, so it does not depend on run_, which may belong to a later
    // run by then.
    peers_.finish.Run(ctx, plan,
                      [this, sequence](const KorContext& own) { supplyChange(own, sequence); });
    Logger().Debug("【{}】- 精算機状態管理要求完了 skipFlag ={}", ctx.GetUniqueKey(), skipped);
}

void SetAmountOperation::supplyChange(const KorContext& ctx, int64_t sequence) {
    Logger().Debug("【{}】- 金庫情報遷移記録完了", ctx.GetUniqueKey());
    Logger().Debug("【{}】- 印刷要求完了", ctx.GetUniqueKey());
    peers_.finish.ReportChangeSupply(ctx, sequence);
    // The flag is cleared after the supply report, so a client request that comes in before that
    // still takes the one-second wait. The lock is not held during the report itself.
    std::lock_guard lock(stateMutex_);
    coincassetFlag_ = false;
}
