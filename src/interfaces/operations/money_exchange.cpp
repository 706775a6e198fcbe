#include "interfaces/operations/money_exchange.h"

#include <algorithm>
#include <thread>

#include "domain/sequence_details.h"

namespace {

namespace seq = domain::sequence;

constexpr int64_t kPatternClientCounts = 3;
constexpr int64_t kSalesResultCode = 0;
constexpr int64_t kSupplyStatus = 0;  // a change-supply of what moved, nothing left unpaid
// Completion kinds the links raise for the exchange.
constexpr int64_t kKindCounted = cashctl_finish::kCounted;
constexpr int64_t kKindSent = 2;      // the data service's answer to the payout report
constexpr int64_t kKindAnswered = 4;  // the data or status service's answer
constexpr int64_t kKindPayoutFinished = cashctl_finish::kPayoutFinished;
// The sales information may take the peer time-out and the link's own wait before it.
constexpr auto kSalesWait = std::chrono::seconds(12);

bool depositStep(int64_t sequence) {
    return sequence == 3 || sequence == seq::kReverseExchangeIndata || sequence == 13 ||
           sequence == 14 || sequence == seq::kGivenCountsExchangeConfirm;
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
    if (kind == kKindCounted)
        return depositStep(sequence) ? ExchangeFinish::ReportDeposit : ExchangeFinish::None;
    if (kind == kKindAnswered &&
        (sequence == seq::kReverseExchangeIndata || sequence == seq::kGivenCountsExchangeConfirm))
        return ExchangeFinish::DepositNotices;
    return ExchangeFinish::None;
}

ExchangeFinish ExchangeOutdataCompletion(int64_t kind, int64_t sequence) {
    if (sequence != seq::kReverseExchangeOutdata) return ExchangeFinish::None;
    if (kind == kKindPayoutFinished) return ExchangeFinish::ReportPayout;
    if (kind == kKindSent) return ExchangeFinish::TellStatus;
    if (kind == kKindAnswered) return ExchangeFinish::PayoutNotices;
    return ExchangeFinish::None;
}

MoneyExchangeOperation::MoneyExchangeOperation(MqttRepository& mqtt, LoggerRepository& logger,
                                               SystemLogEvents& syslogMng,
                                               const ErrorTable& errorMng, Peers peers,
                                               Books books)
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
    RequestInStart device;
    device.RequestInfo = engine.NewRequestInfo(ctx);
    device.ModeOperation = request.ModeOperation;
    device.CountClear = request.CountClear;
    device.TargetDevice = request.TargetDevice;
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
    // The unit hands the deposit back by itself; nothing of the exchange is left to run.
    endExchange(ctx);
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

// The device never answered: the client hears so after the time-out.
void MoneyExchangeOperation::answerIfUnanswered(const KorContext& ctx,
                                                const RequestMoneyExchange& request,
                                                SendOutcome outcome) {
    if (outcome != SendOutcome::TimedOut) return;
    Logger().Warn("【{}】moneyExchange 応答なし RequestID {}", ctx.GetUniqueKey(),
                  lib::Escaped(request.RequestInfo.RequestId));
    PublishFailureResult(FailedResult<ResultMoneyExchange>(
        request.RequestInfo, errorMng_.GetErrorInfo(kErrorNoAnswer)));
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
    // finds the unit free.
    if (books_.kormyHandler.GetSequence(ctx) == seq::kExchangeCancel) {
        endExchange(ctx);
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
    }
    books_.admission.Release(ctx, UnitOperation::Exchange);
}

bool MoneyExchangeOperation::openConfirm() {
    std::lock_guard lock(stateMutex_);
    if (progress_.confirmOpen) return false;
    progress_.confirmOpen = true;
    progress_.depositReported = false;
    progress_.payoutStarted = false;
    progress_.payoutReported = false;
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

void MoneyExchangeOperation::SenSorIndataSendFinish(const KorContext& ctx, int64_t kind) {
    const std::string& key = ctx.GetUniqueKey();
    const int64_t sequence = books_.kormyHandler.GetSequence(ctx);
    Logger().Trace("【{}】START:moneyExchange SenSorIndataSendFinish reqType={} Sequence={}", key,
                   kind, sequence);
    ExchangeFinish step = ExchangeIndataCompletion(kind, sequence);
    // The unit counts a deposit in more than one notice: report it once per confirm.
    if (step == ExchangeFinish::ReportDeposit && !claim(&Progress::depositReported))
        step = ExchangeFinish::None;
    if (step != ExchangeFinish::None)
        completions_.Run([this, ctx, step] { finishStep(ctx, step); });
    Logger().Trace("【{}】END:moneyExchange SenSorIndataSendFinish", key);
}

void MoneyExchangeOperation::SenSorOutdataSendFinish(const KorContext& ctx, int64_t kind) {
    const std::string& key = ctx.GetUniqueKey();
    Logger().Trace("【{}】START:moneyExchange SenSorOutdataSendFinish reqType={}", key, kind);
    ExchangeFinish step = ExchangeOutdataCompletion(kind, books_.kormyHandler.GetSequence(ctx));
    if (step == ExchangeFinish::ReportPayout && !claim(&Progress::payoutReported))
        step = ExchangeFinish::None;
    // The unit has paid the exchange out: what follows only reports and tells.
    if (step == ExchangeFinish::ReportPayout) endExchange(ctx);
    if (step != ExchangeFinish::None)
        completions_.Run([this, ctx, step] { finishStep(ctx, step); });
    Logger().Trace("【{}】END:moneyExchange SenSorOutdataSendFinish", key);
}

bool MoneyExchangeOperation::claim(bool Progress::*mark) {
    std::lock_guard lock(stateMutex_);
    return !std::exchange(progress_.*mark, true);
}

void MoneyExchangeOperation::finishStep(const KorContext& ctx, ExchangeFinish step) {
    switch (step) {
        case ExchangeFinish::ReportDeposit:
            return reportSafe(ctx, ExchangeFinish::DepositNotices);
        case ExchangeFinish::DepositNotices:
            return depositNotices(ctx);
        case ExchangeFinish::ReportPayout:
            return reportSafe(ctx, ExchangeFinish::TellStatus);
        case ExchangeFinish::TellStatus:
            return tellStatus(ctx);
        case ExchangeFinish::PayoutNotices:
            return payoutNotices(ctx);
        case ExchangeFinish::None:
            return;
    }
}

// The data service's answer carries the chain on; a silent one must not stop it: the money
// has moved and the client follows the notices.
void MoneyExchangeOperation::reportSafe(const KorContext& ctx, ExchangeFinish next) {
    CashEngine& engine = books_.kormyHandler;
    if (!peers_.kordtSendRecv.SendRequestReportSafeInfo(ctx, engine.RequestReportSafeInfo(ctx)))
        finishStep(ctx, next);
}

void MoneyExchangeOperation::depositNotices(const KorContext& ctx) {
    CashEngine& engine = books_.kormyHandler;
    const auto amountDue = std::chrono::steady_clock::now() + kDepositNoticePause;
    engine.SetKormyNoticeIndata(ctx, true);
    engine.SetKormyNoticeExchangedata(ctx, true);
    std::this_thread::sleep_until(amountDue);
    engine.SetKormyNoticeAmountData(ctx);

    StatusExchange exchange = books_.noticeMng.GetStatusExchangeData(ctx);
    exchange.CashControlId = books_.noticeMng.GetStatusInData(ctx).CashControlId;
    books_.noticeMng.UpdateStatusExchangeData(ctx, exchange);
    // A second report answer (the unit counted twice) must not pay the exchange out again.
    if (claim(&Progress::payoutStarted)) startPayout(ctx);
}

void MoneyExchangeOperation::startPayout(const KorContext& ctx) {
    const std::string& key = ctx.GetUniqueKey();
    CashEngine& engine = books_.kormyHandler;
    RequestMoneyExchange request;
    {
        std::lock_guard lock(stateMutex_);
        request = progress_.praReqInfo;
    }
    Logger().Debug("【{}】- ExchangePattern={}", key, request.ExchangePattern);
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
    CashEngine& engine = books_.kormyHandler;
    const auto amountDue = std::chrono::steady_clock::now() + kPayoutNoticePause;
    engine.ExchangePayoutFailed(ctx, error);
    endExchange(ctx);
    std::this_thread::sleep_until(amountDue);
    engine.SetKormyNoticeAmountData(ctx);
}

void MoneyExchangeOperation::tellStatus(const KorContext& ctx) {
    int64_t pattern = 0;
    {
        std::lock_guard lock(stateMutex_);
        pattern = progress_.praReqInfo.ExchangePattern;
    }
    bool answered = false;
    if (patternByTable(pattern)) {
        auto reply = std::make_shared<SalesInfoReplyQueue>();
        RequestGetSalesinfo request;
        request.RequestInfo = books_.kormyHandler.NewRequestInfo(ctx);
        peers_.paymentSendRecv.SendRequestGetSalesInfo(ctx, reply, request);
        const auto sales = reply->WaitFor(kSalesWait);
        if (!sales || !sales->Result) {
            Logger().Error("【{}】両替出金時 型チェックNG {}", ctx.GetUniqueKey(), 5);
        } else {
            answered = peers_.statusTxSendRecv.SendRequestChangePayment(
                ctx, books_.changeStatus.RequestChangePayment(ctx, kSalesResultCode, *sales->Result));
        }
    } else {
        answered = peers_.statusTxSendRecv.SendRequestChangeSupply(
            ctx, books_.changeStatus.RequestChangeSupply(ctx, kSupplyStatus));
    }
    // Without the status service's answer the client still gets the money notices.
    if (!answered) payoutNotices(ctx);
}

void MoneyExchangeOperation::payoutNotices(const KorContext& ctx) {
    CashEngine& engine = books_.kormyHandler;
    const auto amountDue = std::chrono::steady_clock::now() + kPayoutNoticePause;
    engine.SetKormyNoticeOutdata(ctx, true);
    engine.SetKormyNoticeExchangedata(ctx, true);
    std::this_thread::sleep_until(amountDue);
    engine.SetKormyNoticeAmountData(ctx);
}
