/*
 * Runs a client's money collection on the cash unit. A request is checked, admitted to the unit
 * and stored as the last request, then turned into at most one request to the cash-control
 * service, chosen by collect mode, out type and status. The engine's sequence value is set before
 * each send, because the device's answer and the later completion are matched by it. Device
 * answers come back through the SendResult callbacks and are published under the stored request's
 * header. An accepted start keeps its hold on the unit until a completion that CollectFinishPlan
 * recognises; refusals, stops and time-outs give it up earlier.
 */
#include "interfaces/operations/money_collect.h"

#include <algorithm>

#include "domain/money.h"
#include "domain/sequence_details.h"
#include "pkg/calculation/money_calculation.h"

namespace {

namespace seq = domain::sequence;

// Values of CollectMode as the client sends them. 1 and 3 take the same path in CheckCollectMode;
// only 2 and 4 look at SalesAmount when deciding whether there is anything to collect.
constexpr int64_t kModeMiddle = 0;
constexpr int64_t kModeAll = 1;
constexpr int64_t kModeSales = 2;
constexpr int64_t kModeAllAgain = 3;
constexpr int64_t kModeMiddleAndSales = 4;
constexpr int64_t kOutTypePayout = 0;
constexpr int64_t kOutTypeCollect = 1;
constexpr int64_t kStatusStart = 1;
constexpr int64_t kStatusStop = 0;
// Index of the first overflow-box count in a 26-entry table; the entries before it are the counts
// outside the box.
constexpr std::size_t kFirstOverflow = 16;

// A negative count is treated as no pieces, so a table of 0 and -1 is still "all zero".
// gatherSalesOverflow clamps the same way, which keeps the two views of one table in step.
bool allZero(const CountTbl16& counts) {
    return std::all_of(counts.begin(), counts.end(), [](int64_t n) { return n <= 0; });
}

// The steps whose payout ends in a report, a change-supply and the notices.
bool payoutStep(int64_t sequence) {
    return sequence == seq::kMiddleCollectOutStart || sequence == seq::kFullCollectOutStart ||
           sequence == seq::kSalesCollect;
}

RequestHandlerLabels collectLabels() {
    RequestHandlerLabels labels;
    labels.RequestName = "request_money_collect";
    labels.ResultName = "result_money_collect";
    labels.Label = "回収要求";
    labels.DecodeErrorTag = "moneyCollect recvRequest";
    labels.SuccessEvent = 11;
    labels.FailureEvent = 12;
    return labels;
}

}  // namespace

// Decides whether the unit needs to be asked at all. With an empty CashTbl and SalesAmount 5000,
// modes 2 and 4 give true, while modes 0, 1 and 3 give false because they ignore the sales amount.
bool CollectionHasSomething(const RequestMoneyCollect& request) {
    const bool withSales =
        request.CollectMode == kModeSales || request.CollectMode == kModeMiddleAndSales;
    return !allZero(request.CashTbl) || (withSales && request.SalesAmount != 0);
}

// Maps a completion to what has to be reported, or to nullopt when it does not end a collection
// step, in which case the caller keeps its hold on the unit. Both kind and step are needed:
// kPayoutFinished on kSalesCollect gives a change-supply report with the Outdata and Collect
// notices, whereas the same kind on kMiddleCollectOutStop gives a plan without the amount notice.
std::optional<FinishPlan> CollectFinishPlan(int64_t kind, int64_t sequence) {
    FinishPlan plan;
    plan.sequence = sequence;
    if (kind == cashctl_finish::kPayoutFinished && payoutStep(sequence)) {
        plan.statusReport = StatusServiceReport::ChangeSupply;
        plan.notices = {MoneyNotice::Outdata, MoneyNotice::Collect};
        return plan;
    }
    const bool stopEnded =
        kind == cashctl_finish::kPayoutFinished &&
        (sequence == seq::kMiddleCollectOutStop || sequence == seq::kFullCollectOutStop);
    const bool collectPhaseEnded =
        kind == cashctl_finish::kCollectPhase && seq::IsCollectPhaseStep(sequence);
    if (!stopEnded && !collectPhaseEnded) return std::nullopt;
    // The overflow box or a stopped payout: the data service hears of it, the client follows
    // its own steps.
    plan.amountNotice = false;
    return plan;
}

MoneyCollectOperation::MoneyCollectOperation(MqttRepository& mqtt, LoggerRepository& logger,
                                             SystemLogEvents& syslogMng, const ErrorTable& errorMng,
                                             CollectLinks links, CashEngine& kormyHandler,
                                             UnitAdmission& admission, SafeInventory& safeInfoMng)
    : RequestHandler(mqtt, logger, syslogMng, collectLabels()),
      errorMng_(errorMng),
      links_(links),
      kormyHandler_(kormyHandler),
      admission_(admission),
      safeInfoMng_(safeInfoMng) {}

std::unique_ptr<MoneyCollectOperation> NewRequestMoneyCollect(
    MqttRepository& mqtt, LoggerRepository& logger, SystemLogEvents& syslogMng,
    const ErrorTable& errorMng, MoneyCollectOperation::CollectLinks links, CashEngine& kormyHandler,
    UnitAdmission& admission, SafeInventory& safeInfoMng) {
    return std::make_unique<MoneyCollectOperation>(mqtt, logger, syslogMng, errorMng, links,
                                                   kormyHandler, admission, safeInfoMng);
}

// A negative sale is refused before admission, so it neither touches the hold of a running
// operation nor replaces the last request. From admission on, every early exit has to release the
// unit again.
void MoneyCollectOperation::Handle(const KorContext& ctx, const std::string& body) {
    RequestMoneyCollect request;
    if (!DecodeRequest(ctx, body, request)) return;
    // A negative sale would be booked as sales money taken back into the unit.
    if (request.SalesAmount < 0) return refuse(ctx, request);
    // The phases of a collection name different device operations: no id to match.
    const auto admitted = AdmitToUnit(
        ctx, admission_, UnitOperation::Collect, UnitAdmission::Entry::StartOrStep, "",
        FailedResult<ResultMoneyCollect>(request.RequestInfo, UnitBusyError(errorMng_)));
    if (!admitted) return;
    // Stored only once admitted: publish takes its header and status from here, so a rejected
    // request must not replace that of a step in progress. It also has to precede the
    // empty-collection answer below, which goes through publish.
    praReqInfo_.Store(request);
    if (!CollectionHasSomething(request)) {
        answerNothingToCollect(ctx, request);
        return endCollection(ctx);
    }
    // The collect flag and the client's id are handed over before CheckCollectMode, since that
    // call may already send to the device.
    kormyHandler_.SetFlagCollect(ctx, true);
    links_.sendRecv.CashId(ctx, request.CashControlId);
    CheckCollectMode(ctx, request);
    // A stop (or a step the unit was not asked for) ends with its answer.
    if (request.StatusMode != kStatusStart) endCollection(ctx);
}

// One request can pass here more than once: a stop that times out is released in
// answerIfUnanswered and again at the end of Handle. The callers rely on Release accepting the
// repeat.
void MoneyCollectOperation::endCollection(const KorContext& ctx) {
    admission_.Release(ctx, UnitOperation::Collect);
}

void MoneyCollectOperation::CheckCollectMode(const KorContext& ctx,
                                             const RequestMoneyCollect& request) {
    Logger().Trace("【{}】START:moneyCollect CheckCollectMode", ctx.GetUniqueKey());
    switch (request.CollectMode) {
        case kModeMiddle:
            phaseStep(ctx, request, false);
            break;
        case kModeAll:
        case kModeAllAgain:
            phaseStep(ctx, request, true);
            break;
        case kModeSales:
            StatusModeSalesMoney(ctx, request);
            break;
        case kModeMiddleAndSales:
            StatusModeMiddleAndSales(ctx, request);
            break;
        default:  // nothing was sent: the unit is not the collection's
            endCollection(ctx);
            break;
    }
    Logger().Trace("【{}】END:moneyCollect CheckCollectMode", ctx.GetUniqueKey());
}

// Sends one step of a middle or full collection. The step is given by out type and status: payout
// start is base, payout stop base + 1, collect start base + 2, collect stop base + 3. A full
// collection with OutType 1 and StatusMode 0 thus runs as kFullCollectOutStart + 3 and sends
// CollectStop. The sequence constants must stay consecutive in that order, because
// CollectFinishPlan compares against the named ones.
void MoneyCollectOperation::phaseStep(const KorContext& ctx, const RequestMoneyCollect& request,
                                      bool all) {
    const std::string& key = ctx.GetUniqueKey();
    if (all)
        Logger().Trace("【{}】START: moneyCollect StatusModeAll", key);
    else
        Logger().Trace("【{}】START:moneyCollect StatusModeMiddle(pReqInfo={})", key,
                       json::Printed(request));
    // The engine prepares the start and stop requests of both phases in one go; only the one
    // picked below is sent.
    const CollectRequests device = kormyHandler_.Collect(ctx, request);
    Logger().Debug(
        "【{}】- pReqInfo.OutType={}, preqInfo={}, preqInfo2={}, preqInfo3={}, preqInfo4 ={}", key,
        request.OutType, json::Printed(device.CollectStart), json::Printed(device.CollectStop),
        json::Printed(device.OutStart), json::Printed(device.OutStop));
    // With StatusMode 2, a middle collection counts as stopped, while a full one is neither
    // started nor stopped: no branch below is taken and the unit is released.
    const bool start = request.StatusMode == kStatusStart;
    // The middle collection stops on any other value; the full one only on an explicit stop.
    const bool stop = all ? request.StatusMode == kStatusStop : !start;
    const int64_t base = all ? seq::kFullCollectOutStart : seq::kMiddleCollectOutStart;
    CashControlRequests& link = links_.sendRecv;
    // Stays empty when no branch sends anything, which is different from a send that failed: the
    // first only releases the unit, the second may also owe the client a failure result.
    std::optional<SendOutcome> outcome;
    if (request.OutType == kOutTypePayout && start) {
        // Checked before the sequence is set and before anything is sent; built has already
        // answered the client and released the unit when it returns false.
        if (!built(ctx, request, device.OutStart)) return;
        kormyHandler_.SetSequence(ctx, base);
        outcome = link.SendRequestOutStart(ctx, device.OutStart);
    } else if (request.OutType == kOutTypePayout && stop) {
        // OutStop travels through SendRequestCollectStart, here as in the sales modes; its answer
        // therefore has to be looked for under that call and not under an out-stop.
        kormyHandler_.SetSequence(ctx, base + 1);
        outcome = link.SendRequestCollectStart(ctx, device.OutStop);
    } else if (request.OutType == kOutTypeCollect && start) {
        kormyHandler_.SetSequence(ctx, base + 2);
        outcome = link.SendRequestOutStop(ctx, device.CollectStart);
    } else if (request.OutType == kOutTypeCollect && stop) {
        kormyHandler_.SetSequence(ctx, base + 3);
        outcome = link.SendRequestCollectStop(ctx, device.CollectStop);
    }
    if (outcome)
        answerIfUnanswered(ctx, request, *outcome);
    else
        endCollection(ctx);  // an out type the unit is not asked for
}

// The engine builds no request for counts no unit could hold: the client hears of it.
template <class Device>
bool MoneyCollectOperation::built(const KorContext& ctx, const RequestMoneyCollect& request,
                                  const Device& device) {
    // An empty RequestId is how the engine marks a request it did not build. On false the client
    // has its failure result and the hold is gone, so the caller must return without sending or
    // answering again.
    if (!device.RequestInfo.RequestId.empty()) return true;
    refuse(ctx, request);
    endCollection(ctx);
    return false;
}

// Pays out sales money, or stops that payout. Start and stop share the single value kSalesCollect,
// unlike the phase steps, which have one value each.
void MoneyCollectOperation::StatusModeSalesMoney(const KorContext& ctx,
                                                 const RequestMoneyCollect& request) {
    const std::string& key = ctx.GetUniqueKey();
    Logger().Trace("【{}】START:moneyCollect StatusModeSalesMoney", key);
    const CollectRequests device = kormyHandler_.Collect(ctx, request);
    kormyHandler_.SetSequence(ctx, seq::kSalesCollect);
    if (request.StatusMode == kStatusStop) {
        // The stop is sent without the built check, which guards only payout starts.
        answerIfUnanswered(ctx, request,
                           links_.sendRecv.SendRequestCollectStart(ctx, device.OutStop));
    } else if (request.StatusMode == kStatusStart && !gatherSalesOverflow(ctx, request) &&
               built(ctx, request, device.OutStart)) {
        answerIfUnanswered(ctx, request, links_.sendRecv.SendRequestOutStart(ctx, device.OutStart));
    }
    Logger().Trace("【{}】END:moneyCollect StatusModeSalesMoney", key);
}

// Sales money beyond the counts the unit pays out lies in the overflow box: it is booked as
// collected where it lies. Only pieces found there are booked, never more than they are worth.
bool MoneyCollectOperation::gatherSalesOverflow(const KorContext& ctx,
                                                const RequestMoneyCollect& request) {
    // Works out how much of the sale the payable counts do not cover. For a SalesAmount of 12000
    // and counts worth 10000 the remainder is 2000; if the overflow box can supply only 1500 of
    // it, 1500 is booked, the shortfall is logged, and false lets the payout of the 10000 go
    // ahead.
    CountTbl16 counts = request.CashTbl;
    // A negative count would lower the table's amount and so inflate the remainder to be taken
    // from the box.
    for (int64_t& n : counts) n = std::max<int64_t>(0, n);
    const int64_t remainder = request.SalesAmount - domain::Amount(counts);
    // The counts cover the whole sale: the box is left alone and the ordinary payout follows.
    if (remainder <= 0) return false;
    const CountTbl26 onHand = safeInfoMng_.GetSortInfo(ctx, kSortCashOnHand).Info.ExCountTbl;
    const CountTbl26 found = calculation::MoneyCalculation(onHand).OverflowOnlyExchange(remainder);
    CountTbl10 foundTen{};
    // The engine wants the box's counts on their own as well: entry 16 of the full table becomes
    // entry 0 here, 17 becomes 1, and so on.
    for (std::size_t k = 0; k < foundTen.size(); ++k) foundTen[k] = found[kFirstOverflow + k];
    // Valued from the pieces found, not taken from the remainder, so the booked amount and the
    // booked counts agree even when the box falls short.
    const int64_t foundAmount = domain::Amount(found);
    if (foundAmount != remainder)
        Logger().Warn("【{}】- 回収庫売上金不足 salesAmount={} found={}", ctx.GetUniqueKey(),
                      remainder, foundAmount);
    // True when no payable count was requested, so the sale lies entirely beyond them. Then no
    // device request goes out, and this method has to give the client result, the notice and the
    // release that would otherwise follow from the device's answer and completion. Returning true
    // tells the caller not to send.
    const bool wholly = allZero(request.CashTbl);
    kormyHandler_.SetOverflowCollectSales(ctx, wholly, foundAmount, foundTen, found);
    if (!wholly) return false;
    publish(ctx, true, "", "", "");
    kormyHandler_.SensorOverflowOnlyNoticeCollect(ctx, foundAmount, foundTen, found);
    endCollection(ctx);
    return true;
}

// Runs under the middle collection's payout sequence values, so its completion is planned by
// CollectFinishPlan exactly like a middle payout. A StatusMode other than start or stop sends
// nothing here and is released at the end of Handle.
void MoneyCollectOperation::StatusModeMiddleAndSales(const KorContext& ctx,
                                                     const RequestMoneyCollect& request) {
    Logger().Trace("【{}】START: moneyCollect StatusModeMiddleAndSales", ctx.GetUniqueKey());
    // CollectionHasSomething lets this mode through on its counts alone; with a zero sale it still
    // ends here as nothing to collect.
    if (request.SalesAmount == 0) {
        answerNothingToCollect(ctx, request);
        return endCollection(ctx);
    }
    if (request.StatusMode == kStatusStart) {
        kormyHandler_.SetSequence(ctx, seq::kMiddleCollectOutStart);
        const MiddleAndSalesRequests device = kormyHandler_.MiddleAndSalesCollect(ctx, request);
        // The sequence is already set at this point; a request the engine did not build still ends
        // without a send.
        if (!built(ctx, request, device.OutStart)) return;
        answerIfUnanswered(ctx, request, links_.sendRecv.SendRequestOutStart(ctx, device.OutStart));
    } else if (request.StatusMode == kStatusStop) {
        kormyHandler_.SetSequence(ctx, seq::kMiddleCollectOutStop);
        const MiddleAndSalesRequests device = kormyHandler_.MiddleAndSalesCollect(ctx, request);
        answerIfUnanswered(ctx, request,
                           links_.sendRecv.SendRequestCollectStart(ctx, device.OutStop));
    }
}

// Reports success with an empty id, then has the engine give the zero notice. For a start, publish
// keeps the hold, so the callers release the unit themselves afterwards.
void MoneyCollectOperation::answerNothingToCollect(const KorContext& ctx,
                                                   const RequestMoneyCollect& request) {
    Logger().Debug("【{}】- 回収対象無し collectMode={}", ctx.GetUniqueKey(), request.CollectMode);
    publish(ctx, true, "", "", "");
    kormyHandler_.SensorZeroNoticeCollect(ctx);
}

// Takes the header from the request passed in, not from the stored one, because Handle calls this
// before storing. It does not release the unit either: at that point nothing is held, and built
// does it for the admitted case.
void MoneyCollectOperation::refuse(const KorContext& ctx, const RequestMoneyCollect& request) {
    Logger().Warn("【{}】moneyCollect 回収要求異常 salesAmount={} RequestID {}", ctx.GetUniqueKey(),
                  request.SalesAmount, lib::Escaped(request.RequestInfo.RequestId));
    PublishFailureResult(FailedResult<ResultMoneyCollect>(request.RequestInfo,
                                                          errorMng_.GetErrorInfo(kErrorInternal)));
}

// The device never answered: the client hears so after the time-out.
void MoneyCollectOperation::answerIfUnanswered(const KorContext& ctx,
                                               const RequestMoneyCollect& request,
                                               SendOutcome outcome) {
    // An answered request needs nothing more here, since its result reaches the client through the
    // callbacks and publish. In every other case no completion is awaited, so the hold ends; only
    // a time-out also produces a failure result, and the release comes first so that a client
    // reacting to it finds the unit free.
    if (outcome == SendOutcome::Answered) return;
    endCollection(ctx);
    if (outcome != SendOutcome::TimedOut) return;
    Logger().Warn("【{}】moneyCollect 応答なし RequestID {}", ctx.GetUniqueKey(),
                  lib::Escaped(request.RequestInfo.RequestId));
    PublishFailureResult(FailedResult<ResultMoneyCollect>(request.RequestInfo,
                                                          errorMng_.GetErrorInfo(kErrorNoAnswer)));
}

// Every device answer passes here: a refused step moves nothing, and a stop ends the
// collection's hold before its client hears (the next operation may follow at once).
void MoneyCollectOperation::publish(const KorContext& ctx, bool ok, const std::string& errorCode,
                                    const std::string& errorDetail,
                                    const std::string& cashControlId) {
    const RequestMoneyCollect request = praReqInfo_.Load();
    admission_.StepAnswered(UnitOperation::Collect);
    // The stored request decides, as the device's answer does not say which step it belongs to. A
    // start answered with success keeps the hold until SenSorSendFinish; a refused start, or any
    // answer to another status, ends it.
    if (!ok || request.StatusMode != kStatusStart) endCollection(ctx);
    ResultMoneyCollect result;
    result.RequestInfo = request.RequestInfo;
    result.Result = ok;
    result.ErrorCode = errorCode;
    result.ErrorDetail = errorDetail;
    result.CashControlId = cashControlId;
    PublishResult(result);
}

void MoneyCollectOperation::SendResult(const KorContext& ctx, const ResultOutStart& result) {
    Logger().Trace("【{}】START:moneyCollect SendResult", ctx.GetUniqueKey());
    publish(ctx, result.Result, result.ErrorCode, result.ErrorDetail, result.CashControlId);
    Logger().Trace("【{}】END: moneyCollect SendResult", ctx.GetUniqueKey());
}

void MoneyCollectOperation::SendResultOutStop(const KorContext& ctx, const ResultOutStop& result) {
    Logger().Trace("【{}】START: moneyCollect SendResult", ctx.GetUniqueKey());
    // The client result carries an empty CashControlId here and in SendResultCollectStop; the
    // other two callbacks pass on the id the device named.
    publish(ctx, result.Result, result.ErrorCode, result.ErrorDetail, "");
    Logger().Trace("【{}】END: moneyCollect SendResult", ctx.GetUniqueKey());
}

// The log names the answer as the peers' traces know it.
void MoneyCollectOperation::SendResultCollectStart(const KorContext& ctx,
                                                   const ResultCollectStart& result) {
    Logger().Trace("【{}】START: moneyCollect SendResultOutStop", ctx.GetUniqueKey());
    Logger().Debug("【{}】- resInfo={}", ctx.GetUniqueKey(), json::Printed(result));
    publish(ctx, result.Result, result.ErrorCode, result.ErrorDetail, result.CashControlId);
    Logger().Trace("【{}】END: moneyCollect SendResultOutStop", ctx.GetUniqueKey());
}

void MoneyCollectOperation::SendResultCollectStop(const KorContext& ctx,
                                                  const ResultCollectStop& result) {
    Logger().Trace("【{}】START: moneyCollect SendResultCollectStop", ctx.GetUniqueKey());
    publish(ctx, result.Result, result.ErrorCode, result.ErrorDetail, "");
    Logger().Trace("【{}】END: moneyCollect SendResultCollectStop", ctx.GetUniqueKey());
}

// ---------------------------------------------------------------- completions

void MoneyCollectOperation::SenSorSendFinish(const KorContext& ctx, StepCompletion done) {
    const std::string& key = ctx.GetUniqueKey();
    Logger().Trace("【{}】START: moneyCollect SenSorSendFinish", key);
    // The unit has done its part: what follows only reports and tells.
    if (const auto plan = CollectFinishPlan(done.kind, done.step)) {
        // Released before the reports start, so the next operation does not have to wait for them.
        // A completion without a plan skips both calls and leaves the hold as it is.
        endCollection(ctx);
        links_.finish.Start(completions_, ctx, *plan);
    }
    Logger().Trace("【{}】END: moneyCollect SenSorSendFinish", key);
}
