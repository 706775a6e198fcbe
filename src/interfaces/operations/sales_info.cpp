/*
 * Answers a sales-amount request from the safe's own figures after the data service has been asked
 * for the current terminal information. Handle files the client's header under the header of its
 * own request and sends that; SenSorSendFinish, run for the answer, takes the client's header out
 * again and publishes the figures. If the entry is still there after the send and a short wait,
 * Handle takes it back and publishes a failure, so taking the entry decides which side replies.
 */
#include "interfaces/operations/sales_info.h"

#include "domain/sequence_details.h"

namespace {

// The answer's handler runs right after it wakes the sender; this bounds the hand-over.
constexpr auto kHandOver = std::chrono::seconds(2);

RequestHandlerLabels salesInfoLabels() {
    RequestHandlerLabels labels;
    labels.RequestName = "request_sales_info";
    labels.ResultName = "result_sales_info";
    labels.Label = "売上金情報取得要求";
    labels.DecodeErrorTag = "salesInfo recvRequest";
    labels.SuccessEvent = 25;
    labels.FailureEvent = 26;
    return labels;
}

}  // namespace

SalesInfoOperation::SalesInfoOperation(MqttRepository& mqtt, LoggerRepository& logger,
                                       SystemLogEvents& syslogMng, const ErrorTable& errorMng,
                                       DataServiceLink& kordtSendRecv, CashEngine& kormyHandler,
                                       const SafeInventory& safeInfoManager)
    : RequestHandler(mqtt, logger, syslogMng, salesInfoLabels()),
      errorMng_(errorMng),
      kordtSendRecv_(kordtSendRecv),
      kormyHandler_(kormyHandler),
      safeInfoManager_(safeInfoManager) {}

std::unique_ptr<SalesInfoOperation> NewRequestSalesInfo(
    MqttRepository& mqtt, LoggerRepository& logger, SystemLogEvents& syslogMng,
    const ErrorTable& errorMng, DataServiceLink& kordtSendRecv, CashEngine& kormyHandler,
    const SafeInventory& safeInfoManager) {
    return std::make_unique<SalesInfoOperation>(mqtt, logger, syslogMng, errorMng, kordtSendRecv,
                                                kormyHandler, safeInfoManager);
}

void SalesInfoOperation::Handle(const KorContext& ctx, const std::string& body) {
    RequestSalesInfo request;
    if (!DecodeRequest(ctx, body, request)) return;
    RequestGetTermInfoNow ask;
    ask.RequestInfo = kormyHandler_.NewRequestInfo(ctx);
    // Must be filed before sending: the answer can be handled before the send call returns, and
    // SenSorSendFinish would then find no client and leave the request to fail.
    recvInfo_.Add(ask.RequestInfo, request.RequestInfo);
    const bool answered = kordtSendRecv_.SendRequestGetTermInfoNow(ctx, ask);
    // Even after an answer the entry may still be present for a moment, because the sender is
    // woken before the handler has run; the wait covers that gap. An empty return means nothing is
    // left to answer here.
    const std::optional<::RequestInfo> client =
        recvInfo_.TakeUnanswered(ask.RequestInfo, answered, kHandOver);
    if (!client) return;
    // Unanswered, or the answer went to another operation's step.
    Logger().Error("【{}】salesInfo 売上金情報取得要求 {}", ctx.GetUniqueKey(),
                   answered ? "応答が他の処理に渡された" : "稼働データ管理 応答なし");
    // The two cases get different errors: internal when an answer came but did not reach this
    // operation, no answer when none came.
    PublishFailureResult(FailedResult<ResultSalesInfo>(
        *client, errorMng_.GetErrorInfo(answered ? kErrorInternal : kErrorNoAnswer)));
}

bool SalesInfoOperation::SenSorSendFinish(const KorContext& ctx, int64_t /*kind*/,
                                          const ::RequestInfo& answered) {
    const std::string& key = ctx.GetUniqueKey();
    Logger().Trace("【{}】START:salesInfo SenSorSendFinish", key);
    // Looks up by the header that was answered, so an answer to another operation's request finds
    // no entry; the false below tells the caller that nothing was published here.
    const std::optional<::RequestInfo> client = recvInfo_.Take(answered);
    if (!client) {
        Logger().Debug("【{}】- salesInfo 待機中の要求無", key);
        Logger().Trace("【{}】END:salesInfo SenSorSendFinish", key);
        return false;
    }
    ResultSalesInfo result;
    result.RequestInfo = *client;
    result.Result = true;
    // The answer's content is not passed in, so the figures are read from the safe inventory at
    // this point: two amounts from its sort tables and the count from its sales information.
    result.SalesAmount = safeInfoManager_.GetSortInfo(ctx, kSortTransactionNet).Info.Amount;
    result.SalesComplete = safeInfoManager_.GetSortInfo(ctx, kSortSalesCollected).Info.Amount;
    result.SalesCount = safeInfoManager_.GetSalesInfo().SalesCompleteCount;
    Logger().Debug(
        "【{}】korMoneyHandler recvSalesInfo , SalesAmount={}, SalesComplete={}, "
        "SaleDataCounter={}",
        key, result.SalesAmount, result.SalesComplete, result.SalesCount);
    PublishResult(result);
    Logger().Trace("【{}】END:salesInfo SenSorSendFinish", key);
    return true;
}
