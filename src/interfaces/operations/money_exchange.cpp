#include "interfaces/operations/money_exchange.h"

#include <algorithm>

#include "domain/sequence_details.h"

namespace {

namespace seq = domain::sequence;

constexpr int64_t kPatternClientCounts = 3;
constexpr int64_t kSalesResultCode = 0;
// The sales information may take the peer time-out and the link's own wait before it.
constexpr auto kSalesWait = std::chrono::seconds(12);

bool depositStep(int64_t sequence) {
    return sequence == seq::kReverseExchangeIndata || sequence == seq::kGivenCountsExchangeConfirm;
}

bool patternByTable(int64_t pattern) {
    return pattern == 1 || pattern == 2;
}

RequestHandlerLabels exchangeLabels() {
    RequestHandlerLabels labels;
    labels.RequestName = "request_money_exchange";
    labels.ResultName = "result_money_exchange";
    labels.Label = "両替要求";
    labels.DecodeErrorTag = "moneyExchange recvRequest";
    labels.SuccessEvent = 7;
    labels.FailureEvent = 8;
    return labels;
}

}  // namespace

std::optional<CountTbl16> ExchangePlanCounts(const std::vector<int64_t>& paymentPlanTbl) {
    CountTbl16 counts{};
    for (std::size_t i = 0; i < counts.size() && i < paymentPlanTbl.size(); ++i)
        counts[i] = std::max<int64_t>(0, paymentPlanTbl[i]);
    if (std::all_of(counts.begin(), counts.end(), [](int64_t n) { return n == 0; }))
        return std::nullopt;
    return counts;
}

ExchangeFinish ExchangeIndataCompletion(int64_t kind, int64_t sequence) {
    const bool counted = kind == cashctl_finish::kCounted && depositStep(sequence);
    const bool keptAtCancel =
        kind == cashctl_finish::kCountedAtCancel && sequence == seq::kExchangeCancel;
    return counted || keptAtCancel ? ExchangeFinish::Deposit : ExchangeFinish::None;
}

ExchangeFinish ExchangeOutdataCompletion(int64_t kind, int64_t sequence) {
    return kind == cashctl_finish::kPayoutFinished && sequence == seq::kReverseExchangeOutdata
               ? ExchangeFinish::Payout
               : ExchangeFinish::None;
}

MoneyExchangeOperation::MoneyExchangeOperation(MqttRepository& mqtt, LoggerRepository& logger,
                                               SystemLogEvents& syslogMng,
                                               const ErrorTable& errorMng, Peers peers, Books books)
    : RequestHandler(mqtt, logger, syslogMng, exchangeLabels()),
      errorMng_(errorMng),
      peers_(peers),
      books_(books) {}

std::unique_ptr<MoneyExchangeOperation> NewRequestMoneyExchange(
    MqttRepository& mqtt, LoggerRepository& logger, SystemLogEvents& syslogMng,
    const ErrorTable& errorMng, MoneyExchangeOperation::Peers peers,
    MoneyExchangeOperation::Books books) {
    return std::make_unique<MoneyExchangeOperation>(mqtt, logger, syslogMng, errorMng, peers,
                                                    books);
}

void MoneyExchangeOperation::Handle(const KorContext& ctx, const std::string& body) {
    RequestMoneyExchange request;
    if (!DecodeRequest(ctx, body, request)) return;
    const int64_t statusMode = request.StatusMode.value_or(-1);
    Logger().Debug("【{}】‐ StatusMode {}", ctx.GetUniqueKey(), statusMode);
    if (statusMode != intake_step::kCancel && statusMode != intake_step::kStart &&
        statusMode != intake_step::kConfirm)
        return;
    // The engine's exchange settings are the admitted exchange's: a request the unit cannot
    // take now must not rewrite the running one's pattern or target.
    const auto entry = statusMode == intake_step::kStart ? UnitAdmission::Entry::Start
                                                         : UnitAdmission::Entry::Step;
    const auto busy =
        FailedResult<ResultMoneyExchange>(request.RequestInfo, UnitBusyError(errorMng_));
    const auto admitted = AdmitToUnit(ctx, books_.admission, UnitOperation::Exchange, entry,
                                      request.CashControlId, busy);
    if (!admitted) return;
    if (statusMode == intake_step::kConfirm && !openConfirm()) {
        Logger().Warn("【{}】moneyExchange 前回の確定の払出前のため拒否", ctx.GetUniqueKey());
        return PublishFailureResult(busy);
    }
    CashEngine& engine = books_.kormyHandler;
    engine.SetFlagExchange(ctx, true);
    engine.SetExchangeTargetDevice(ctx, request.TargetDevice < 3 ? request.TargetDevice : 0);
    engine.SetExchangePattern(ctx, request.ExchangePattern);
    {
        std::lock_guard lock(stateMutex_);
        progress_.praReqInfo = request;
        if (statusMode == intake_step::kConfirm) progress_.confirmed = request;
    }
    if (statusMode == intake_step::kCancel) return StatusModeCancel(ctx, request);
    if (statusMode == intake_step::kStart) return StatusModeStart(ctx, request);
    StatusModeConfirm(ctx, request);
}

void MoneyExchangeOperation::StatusModeStart(const KorContext& ctx,
                                             const RequestMoneyExchange& request) {
    Logger().Trace("【{}】START:moneyExchange StatusModeStart", ctx.GetUniqueKey());
    CashEngine& engine = books_.kormyHandler;
    engine.SetSequence(ctx, seq::kReverseExchangeIndata);
    const RequestInStart device = InStartRequest(request, engine.NewRequestInfo(ctx));
    const SendOutcome outcome = peers_.sendRecv.SendRequestInStart(ctx, device);
    if (outcome != SendOutcome::Answered) endExchange(ctx);  // no intake the client could end
    answerIfUnanswered(ctx, request, outcome);
    Logger().Trace("【{}】END:moneyExchange StatusModeStart", ctx.GetUniqueKey());
}

void MoneyExchangeOperation::StatusModeCancel(const KorContext& ctx,
                                              const RequestMoneyExchange& request) {
    Logger().Trace("【{}】START:moneyExchange StatusModeCancel", ctx.GetUniqueKey());
    books_.kormyHandler.SetSequence(ctx, seq::kExchangeCancel);
    answerIfUnanswered(ctx, request,
                       peers_.sendRecv.SendRequestInEnd(ctx, inEndRequest(ctx, request)));
    // The unit hands an uncounted deposit back by itself; a counted one is still paid out.
    endUnlessPayoutOwed(ctx);
    Logger().Trace("【{}】END:moneyExchange StatusModeCancel", ctx.GetUniqueKey());
}

void MoneyExchangeOperation::StatusModeConfirm(const KorContext& ctx,
                                               const RequestMoneyExchange& request) {
    const std::string& key = ctx.GetUniqueKey();
    Logger().Trace("【{}】START:moneyExchange StatusModeConfirm", key);
    Logger().Debug("【{}】- c.praReqInfo.ExchangePattern={}", key, request.ExchangePattern);
    CashEngine& engine = books_.kormyHandler;
    const int64_t pattern = request.ExchangePattern;
    if (pattern == 0) {
        books_.aggregateMng.UpdateBeforeCountTbl(ctx, books_.maintenanceModeMng.GetMode(ctx),
                                                 kAggregateBeforeAmount);
    }
    // The exchange's notices name its intake, also when an earlier payout of it has ended
    // (and with it the engine's exchange id) and this confirm counts more of its money.
    if (!request.CashControlId.empty()) engine.SetExchangeCashControlId(ctx, request.CashControlId);
    if (pattern >= 0 && pattern < kPatternClientCounts)
        engine.SetSequence(ctx, seq::kReverseExchangeIndata);
    else if (pattern == kPatternClientCounts)
        engine.SetSequence(ctx, seq::kGivenCountsExchangeConfirm);
    answerIfUnanswered(ctx, request,
                       peers_.sendRecv.SendRequestInEnd(ctx, inEndRequest(ctx, request)));
    Logger().Trace("【{}】END:moneyExchange StatusModeConfirm", key);
}

RequestInEnd MoneyExchangeOperation::inEndRequest(const KorContext& ctx,
                                                  const RequestMoneyExchange& request) {
    RequestInEnd device;
    device.RequestInfo = books_.kormyHandler.NewRequestInfo(ctx);
    device.CashControlId = request.CashControlId;
    device.TargetDevice = request.TargetDevice;
    device.StatusMode = request.StatusMode.value_or(intake_step::kCancel);
    return device;
}

// The unit never answered: the client hears so after the time-out instead of waiting for
// ever. (A closed connection gets no answer out either.)
void MoneyExchangeOperation::answerIfUnanswered(const KorContext& ctx,
                                                const RequestMoneyExchange& request,
                                                SendOutcome outcome) {
    if (outcome != SendOutcome::TimedOut) return;
    AnswerUnanswered<ResultMoneyExchange>(ctx, books_.admission, UnitOperation::Exchange,
                                          request.RequestInfo,
                                          errorMng_.GetErrorInfo(kErrorNoAnswer));
}

void MoneyExchangeOperation::SendResult(const KorContext& ctx, const ResultInStart& result) {
    {
        std::lock_guard lock(stateMutex_);
        progress_.cashIdIndata = result.CashControlId;
    }
    books_.admission.StepAnswered(UnitOperation::Exchange);
    if (result.Result)
        books_.admission.NameDeviceOperation(UnitOperation::Exchange, result.CashControlId);
    else
        endExchange(ctx);  // the unit opened nothing
    books_.kormyHandler.SetExchangeCashControlId(ctx, result.CashControlId);
    publish(ctx, result);
}

void MoneyExchangeOperation::SendResult(const KorContext& ctx, const ResultInEnd& result) {
    books_.admission.StepAnswered(UnitOperation::Exchange);
    // A cancel's answer ends the exchange before its client hears of it: the next start
    // finds the unit free. Unless the unit counted the deposit: its payout holds the unit.
    if (books_.kormyHandler.GetSequence(ctx) == seq::kExchangeCancel) {
        endUnlessPayoutOwed(ctx);
    } else if (!result.Result) {
        std::lock_guard lock(stateMutex_);
        progress_.confirmOpen = false;  // a refused confirm counts nothing
    }
    publish(ctx, result);
}

void MoneyExchangeOperation::endExchange(const KorContext& ctx) {
    {
        std::lock_guard lock(stateMutex_);
        progress_.confirmOpen = false;
        progress_.payoutOwed = false;
    }
    books_.admission.Release(ctx, UnitOperation::Exchange);
}

void MoneyExchangeOperation::endUnlessPayoutOwed(const KorContext& ctx) {
    {
        std::lock_guard lock(stateMutex_);
        if (progress_.payoutOwed) return;
    }
    endExchange(ctx);
}

bool MoneyExchangeOperation::openConfirm() {
    std::lock_guard lock(stateMutex_);
    if (progress_.confirmOpen) return false;
    progress_.confirmOpen = true;
    progress_.depositReported = false;
    progress_.payoutStarted = false;
    progress_.payoutReported = false;
    progress_.payoutOwed = false;
    return true;
}

void MoneyExchangeOperation::publish(const KorContext& ctx, const CashctlIdResult& device) {
    Logger().Trace("【{}】START: moneyExchange SendResult recvinfo={}", ctx.GetUniqueKey(),
                   json::Printed(device));
    ResultMoneyExchange result;
    {
        std::lock_guard lock(stateMutex_);
        result.RequestInfo = progress_.praReqInfo.RequestInfo;
    }
    result.Result = device.Result;
    result.ErrorCode = device.ErrorCode;
    result.ErrorDetail = device.ErrorDetail;
    result.CashControlId = device.CashControlId;
    Logger().Debug("【{}】- resInfo ={}", ctx.GetUniqueKey(), json::Printed(result));
    PublishResult(result);
}

// ---------------------------------------------------------------- completions

void MoneyExchangeOperation::SenSorIndataSendFinish(const KorContext& ctx, StepCompletion done) {
    const std::string& key = ctx.GetUniqueKey();
    int64_t sequence = done.step;
    Logger().Trace("【{}】START:moneyExchange SenSorIndataSendFinish reqType={} Sequence={}", key,
                   done.kind, sequence);
    // The unit counts a deposit in more than one notice: finished once per confirm.
    if (ExchangeIndataCompletion(done.kind, sequence) == ExchangeFinish::Deposit &&
        claim(&Progress::depositReported)) {
        {
            std::lock_guard lock(stateMutex_);
            progress_.payoutOwed = true;
        }
        if (sequence == seq::kExchangeCancel) {
            Logger().Warn("【{}】moneyExchange 取消前に計数された入金を両替する", key);
            std::lock_guard lock(stateMutex_);
            // Reported as the confirm's deposit, which it is.
            sequence = progress_.confirmed.ExchangePattern == kPatternClientCounts
                           ? seq::kGivenCountsExchangeConfirm
                           : seq::kReverseExchangeIndata;
        }
        completions_.Run([this, ctx, sequence] { finishDeposit(ctx, sequence); });
    }
    Logger().Trace("【{}】END:moneyExchange SenSorIndataSendFinish", key);
}

void MoneyExchangeOperation::SenSorOutdataSendFinish(const KorContext& ctx, StepCompletion done) {
    const std::string& key = ctx.GetUniqueKey();
    Logger().Trace("【{}】START:moneyExchange SenSorOutdataSendFinish reqType={}", key, done.kind);
    if (ExchangeOutdataCompletion(done.kind, done.step) == ExchangeFinish::Payout &&
        claim(&Progress::payoutReported)) {
        // The unit has paid the exchange out: what follows only reports and tells.
        endExchange(ctx);
        FinishPlan plan;
        plan.sequence = seq::kReverseExchangeOutdata;
        plan.statusReport = StatusServiceReport::Own;
        plan.notices = {MoneyNotice::Outdata, MoneyNotice::Exchange};
        plan.pause = kPayoutNoticePause;
        completions_.Run([this, ctx, plan] {
            peers_.finish.Run(ctx, plan, [this](const KorContext& own) { tellStatus(own); });
        });
    }
    Logger().Trace("【{}】END:moneyExchange SenSorOutdataSendFinish", key);
}

bool MoneyExchangeOperation::claim(bool Progress::*mark) {
    std::lock_guard lock(stateMutex_);
    return !std::exchange(progress_.*mark, true);
}

void MoneyExchangeOperation::finishDeposit(const KorContext& ctx, int64_t sequence) {
    FinishPlan plan;
    plan.sequence = sequence;
    plan.notices = {MoneyNotice::Indata, MoneyNotice::Exchange};
    plan.pause = kDepositNoticePause;
    peers_.finish.Run(ctx, plan);

    StatusExchange exchange = books_.noticeMng.GetStatusExchangeData(ctx);
    exchange.CashControlId = books_.noticeMng.GetStatusInData(ctx).CashControlId;
    books_.noticeMng.UpdateStatusExchangeData(ctx, exchange);
    // A second count (the unit counted twice) must not pay the exchange out again.
    if (!claim(&Progress::payoutStarted)) return;
    // The cancel may have ended the exchange before the count came: the payout takes the
    // unit again, or fails as busy when another operation holds it by now.
    if (!holdForPayout(ctx)) return payoutFailed(ctx, UnitBusyError(errorMng_));
    startPayout(ctx);
}

bool MoneyExchangeOperation::holdForPayout(const KorContext& ctx) {
    if (books_.admission.Holder() == UnitOperation::Exchange) return true;
    return books_.admission.Enter(ctx, UnitOperation::Exchange, UnitAdmission::Entry::Start)
        .has_value();
}

void MoneyExchangeOperation::startPayout(const KorContext& ctx) {
    const std::string& key = ctx.GetUniqueKey();
    CashEngine& engine = books_.kormyHandler;
    RequestMoneyExchange request;
    {
        std::lock_guard lock(stateMutex_);
        request = progress_.confirmed;
    }
    Logger().Debug("【{}】- ExchangePattern={}", key, request.ExchangePattern);
    // A cancel may have named another pattern since: the payout is the confirm's.
    engine.SetExchangePattern(ctx, request.ExchangePattern);
    RequestOutStart device;
    if (request.ExchangePattern == kPatternClientCounts) {
        Logger().Debug("【{}】- 紙幣補充0円", key);
        const std::optional<CountTbl16> plan = ExchangePlanCounts(request.PaymentPlanTbl);
        Logger().Debug("【{}】END:moneyExchange CheckRequestOutCashTbl result={}", key,
                       plan.has_value());
        if (!plan) {
            engine.InStatusExchange(ctx);
            endExchange(ctx);
            return;
        }
        device.OutStatusCashInfoTbl.CountTbl = *plan;
    } else {
        device.OutStatusCashInfoTbl.CountTbl = engine.ExchangePayoutPlan(ctx);
    }
    // Every pattern pays at the payout step, so its end is routed there (at the confirm's
    // step pattern 3 would take the payout's counting for a deposit and pay again).
    engine.SetSequence(ctx, seq::kReverseExchangeOutdata);
    device.RequestInfo = engine.NewRequestInfo(ctx);
    device.StatusOutRejectBox = false;
    device.OutMode = domain::cashctl::kOutModeCounts;
    device.OutStatusCashInfoTbl.Amount = 0;
    const SendOutcome outcome = peers_.sendRecv.SendRequestOutStart(ctx, device);
    // An answer is taken by PayoutAnswered; without one nothing was paid either.
    if (outcome == SendOutcome::TimedOut || outcome == SendOutcome::NotSent)
        payoutFailed(ctx, errorMng_.GetErrorInfo(kErrorNoAnswer));
    else if (outcome != SendOutcome::Answered)
        endExchange(ctx);
}

void MoneyExchangeOperation::PayoutAnswered(const KorContext& ctx, const ResultOutStart& result) {
    if (result.Result) return;
    // The notices pause: not on the thread of the unit's answer.
    const ErrorCodeDetail error{result.ErrorCode, result.ErrorDetail};
    completions_.Run([this, ctx, error] { payoutFailed(ctx, error); });
}

// The deposit is in the unit and nothing was paid for it: the client hears so through the
// payout side's notices, and the unit is free for what the staff do about it.
void MoneyExchangeOperation::payoutFailed(const KorContext& ctx, const ErrorCodeDetail& error) {
    books_.kormyHandler.ExchangePayoutFailed(ctx, error);
    endExchange(ctx);
    FinishPlan plan;  // the failure notices are out: the pause and the amount notice follow
    plan.sequence = seq::kReverseExchangeOutdata;
    plan.safeReport = SafeReport::None;
    plan.pause = kPayoutNoticePause;
    peers_.finish.Run(ctx, plan);
}

// A change-payment with the payment service's sales for the table patterns, a change-supply
// otherwise; answered or not, the payout notices follow.
void MoneyExchangeOperation::tellStatus(const KorContext& ctx) {
    int64_t pattern = 0;
    {
        std::lock_guard lock(stateMutex_);
        pattern = progress_.confirmed.ExchangePattern;
    }
    if (!patternByTable(pattern)) {
        peers_.finish.ReportChangeSupply(ctx, seq::kReverseExchangeOutdata);
        return;
    }
    auto reply = std::make_shared<SalesInfoReplyQueue>();
    RequestGetSalesinfo request;
    request.RequestInfo = books_.kormyHandler.NewRequestInfo(ctx);
    peers_.paymentSendRecv.SendRequestGetSalesInfo(ctx, reply, request);
    const auto sales = reply->WaitFor(kSalesWait);
    if (!sales || !sales->Result) {
        Logger().Error("【{}】両替出金時 型チェックNG {}", ctx.GetUniqueKey(), 5);
        return;
    }
    peers_.statusTxSendRecv.SendRequestChangePayment(
        ctx, books_.changeStatus.RequestChangePayment(ctx, kSalesResultCode, *sales->Result));
}
