/*
 * Answers a reverse-exchange request with a plan of notes and coins, or with an error from the
 * table. Handle decodes the request and passes it to calculate, which picks the calculation by
 * exchange type; the sales types first fetch the cash sales from the payment service through a
 * reply queue. A step that fails returns no value and describes the reason in a Failure that
 * Handle owns, which handleError turns into a log line and a failed result.
 */
#include "interfaces/operations/reverse_exchange_calculation.h"

#include <fmt/core.h>

#include <chrono>

namespace reverse = calculation::reverse;

namespace {

constexpr int64_t kErrorInternal = 999;
constexpr int64_t kErrorNoAnswer = 42;  // "KRMYE042": a peer did not answer in time
// The link delivers its one value within the peer time-out (and the wait for an earlier
// request with the same header); this only guards against a value that never comes.
constexpr auto kSalesWait = std::chrono::seconds(12);

RequestHandlerLabels reverseExchangeLabels() {
    RequestHandlerLabels labels;
    labels.RequestName = "request_reverseexchange_calculation";
    labels.ResultName = "result_reverseexchange_calculation";
    labels.Label = "逆両替算出要求";
    labels.DecodeErrorTag = "reverseExchangeCalculation recvRequest";
    labels.SuccessEvent = 51;
    labels.FailureEvent = 52;
    labels.ContextName = "request_revers_exchangecalculation";
    return labels;
}

}  // namespace

ReverseExchangeCalculationOperation::ReverseExchangeCalculationOperation(
    MqttRepository& mqtt, LoggerRepository& logger, SystemLogEvents& syslogMng,
    const ErrorTable& errorMng, CashEngine& kormyHandler, PaymentServiceRequests& paymentSendRecv,
    ReverseExchangeCalculationRepository& calculation)
    : RequestHandler(mqtt, logger, syslogMng, reverseExchangeLabels()),
      errorMng_(errorMng),
      kormyHandler_(kormyHandler),
      paymentSendRecv_(paymentSendRecv),
      calculation_(calculation) {}

std::unique_ptr<ReverseExchangeCalculationOperation> NewRequestReverseExchangeCalculation(
    MqttRepository& mqtt, LoggerRepository& logger, SystemLogEvents& syslogMng,
    const ErrorTable& errorMng, CashEngine& kormyHandler, PaymentServiceRequests& paymentSendRecv,
    ReverseExchangeCalculationRepository& calculation) {
    return std::make_unique<ReverseExchangeCalculationOperation>(
        mqtt, logger, syslogMng, errorMng, kormyHandler, paymentSendRecv, calculation);
}

void ReverseExchangeCalculationOperation::Handle(const KorContext& ctx, const std::string& body) {
    RequestReverseExchangeCalculation request;
    if (!DecodeRequest(ctx, body, request)) return;
    Logger().Debug("【{}】reverseExchangeCalculation recvRequest ExchangeType={}",
                   ctx.GetUniqueKey(), request.ExchangeType);
    // Starts with error number 0, which calculate relies on to see whether a deeper step has
    // already given a reason.
    Failure failure;
    const std::optional<ReverseExchangePlan> plan = calculate(ctx, request, failure);
    // When there is no plan, calculate has filled in the failure on each path, so the error number
    // looked up is never the initial 0.
    if (!plan) return handleError(ctx, request.RequestInfo, failure);

    ResultReverseExchangeCalculation result;
    result.RequestInfo = request.RequestInfo;
    result.Result = true;
    result.TargetAmount = plan->TargetAmount;
    result.TargetExCountTbl = plan->TargetExCountTbl;
    result.ExchangeExCountTbl = plan->ExchangeExCountTbl;
    PublishResult(result);
}

std::optional<ReverseExchangePlan> ReverseExchangeCalculationOperation::calculate(
    const KorContext& ctx, const RequestReverseExchangeCalculation& request, Failure& failure) {
    const int64_t type = request.ExchangeType;
    // Refusing unknown types first is what allows the last branch below to be a plain else. A type
    // newly added to IsKnownType without its own branch would end up in that else.
    if (!reverse::IsKnownType(type)) {
        failure = {kErrorInternal, "指定された逆両替種別が対象外"};
        return std::nullopt;
    }
    std::optional<ReverseExchangePlan> plan;
    if (type == reverse::kCashSales || type == reverse::kCashSalesUncollected) {
        plan = salesExchange(ctx, request, failure);
        // Tells two kinds of missing plan apart. If the sales fetch failed, the number is already
        // set, say 42 for no answer, and must be kept. If the sales arrived but the calculation
        // gave no plan, the number is still 0 and the code goes on to the common check below,
        // which reports 999.
        if (!plan && failure.errorNumber != 0) return std::nullopt;
    } else if (reverse::IsReserveType(type)) {
        plan = calculation_.BaseExchange(ctx, type);
    } else if (type == reverse::kGivenAmount) {
        plan = calculation_.SpecifyExchange(ctx, request.Amount);
    } else {
        plan = calculation_.SpecifyExchangeWithLowerDenominationLimit(ctx, request.Amount);
    }
    // Reached by the calculations' own empty results; a failed sales fetch has returned earlier,
    // so its reason is not overwritten here.
    if (!plan) failure = {kErrorInternal, "釣銭可能枚数の取得に失敗"};
    return plan;
}

// An empty return has two meanings: with the failure set, the sales could not be fetched; with it
// untouched, the calculation itself found no plan.
std::optional<ReverseExchangePlan> ReverseExchangeCalculationOperation::salesExchange(
    const KorContext& ctx, const RequestReverseExchangeCalculation& request, Failure& failure) {
    const std::optional<int64_t> sales = cashSales(ctx, failure);
    if (!sales) return std::nullopt;
    return calculation_.SalesMoneyExchange(ctx, request.ExchangeType, *sales,
                                           request.OverflowCashbox);
}

// The cash sales as the payment service counts them; none, with `failure` set, when it
// gave no usable answer.
std::optional<int64_t> ReverseExchangeCalculationOperation::cashSales(const KorContext& ctx,
                                                                      Failure& failure) {
    // Shared ownership keeps the queue alive for whoever still holds a copy, even when this
    // function has stopped waiting and returned.
    auto reply = std::make_shared<SalesInfoReplyQueue>();
    RequestGetSalesinfo request;
    // The fetch gets a header of its own from the engine; the client's header is used for the
    // result.
    request.RequestInfo = kormyHandler_.NewRequestInfo(ctx);
    paymentSendRecv_.SendRequestGetSalesInfo(ctx, reply, request);
    const std::optional<SalesInfoReply> answer = reply->WaitFor(kSalesWait);
    if (!answer) {
        failure = {kErrorNoAnswer, "売上情報取得 応答なし"};
        return std::nullopt;
    }
    // Two results are nested here: the outer one says whether the link delivered a message at all,
    // the inner one whether the payment service granted the request. The outer check has to come
    // first because the inner one reads through it.
    if (!answer->Result) {
        // An unreadable answer fails its topic; any other error is a request left unanswered.
        const bool unreadable =
            answer->Error == PaymentServiceLink::ResultTopic() + kLinkErrorSuffix;
        failure = {unreadable ? kErrorInternal : kErrorNoAnswer, answer->Error};
        return std::nullopt;
    }
    // A refusal carries no sales to calculate with: reporting a plan of nothing would be
    // a failure passed off as success.
    if (!answer->Result->Result) {
        failure = {kErrorInternal,
                   fmt::format("売上情報取得失敗 errorCode={} errorDetail={}",
                               answer->Result->ErrorCode, answer->Result->ErrorDetail)};
        return std::nullopt;
    }
    // Both checks have passed here, so an amount of 0 means that the service's figures add up to
    // no cash sales, not that the fetch failed.
    const int64_t amount = CashSalesAmount(answer->Result->InfoSales);
    Logger().Debug("【{}】reverseExchangeCalculation 現金売上金額={}", ctx.GetUniqueKey(), amount);
    return amount;
}

void ReverseExchangeCalculationOperation::handleError(const KorContext& ctx,
                                                      const ::RequestInfo& header,
                                                      const Failure& failure) {
    // The message may contain text received from the payment service, hence the escaping. It goes
    // to the log, while the client's error is looked up by number alone.
    Logger().Error("【{}】{}", ctx.GetUniqueKey(), lib::Escaped(failure.message));
    PublishFailureResult(FailedResult<ResultReverseExchangeCalculation>(
        header, errorMng_.GetErrorInfo(failure.errorNumber)));
}
