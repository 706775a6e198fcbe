/*
 * Starts a new accounting period in the safe inventory and reports the safe to the data service.
 * Handle clears the inventory first, then has the engine make the report, stores the client under
 * the report's header and blocks in the send. SendResult, called by the link with the answer,
 * takes that client out, publishes the data service's outcome and hands it to the cash status. If
 * the client is still stored after the send, Handle publishes the failure; nothing in either path
 * undoes the clearing.
 */
#include "interfaces/operations/clear_cash_info.h"

#include "domain/sequence_details.h"

namespace {

// The answer's handler runs right after it wakes the sender; this bounds the hand-over.
constexpr auto kHandOver = std::chrono::seconds(2);

RequestHandlerLabels clearCashInfoLabels() {
    RequestHandlerLabels labels;
    labels.RequestName = "request_clear_cashinfo";
    labels.ResultName = "result_clear_cashinfo";
    labels.Label = "入出金データクリア要求";
    labels.DecodeErrorTag = "clearCashInfo recvRequest";
    labels.SuccessEvent = 27;
    labels.FailureEvent = 28;
    return labels;
}

}  // namespace

ClearCashInfoOperation::ClearCashInfoOperation(MqttRepository& mqtt, LoggerRepository& logger,
                                               SystemLogEvents& syslogMng,
                                               const ErrorTable& errorMng,
                                               DataServiceLink& kordtSendRecv,
                                               CashEngine& kormyHandler, SafeInventory& safeInfoMng)
    : RequestHandler(mqtt, logger, syslogMng, clearCashInfoLabels()),
      errorMng_(errorMng),
      kordtSendRecv_(kordtSendRecv),
      kormyHandler_(kormyHandler),
      safeInfoMng_(safeInfoMng) {}

std::unique_ptr<ClearCashInfoOperation> NewRequestClearCashInfo(
    MqttRepository& mqtt, LoggerRepository& logger, SystemLogEvents& syslogMng,
    const ErrorTable& errorMng, DataServiceLink& kordtSendRecv, CashEngine& kormyHandler,
    SafeInventory& safeInfoMng) {
    return std::make_unique<ClearCashInfoOperation>(mqtt, logger, syslogMng, errorMng,
                                                    kordtSendRecv, kormyHandler, safeInfoMng);
}

void ClearCashInfoOperation::Handle(const KorContext& ctx, const std::string& body) {
    RequestClearCashInfo request;
    if (!DecodeRequest(ctx, body, request)) return;
    // Follows the decoding, so a body that cannot be decoded leaves the figures alone, and
    // precedes the report, which is to be made only once the safe is cleared.
    clearSafe(ctx);
    // Its answer finds the client by its header: the step of a running operation stays.
    const ::RequestReportSafeInfo report =
        kormyHandler_.RequestReportSafeInfo(ctx, domain::sequence::kClearIndata);
    // Must come before the send: the answer can reach SendResult while this thread is still
    // blocked, and without the entry it would be ignored there.
    temReqInfo_.Add(report.RequestInfo, request.RequestInfo);
    const bool answered = kordtSendRecv_.SendRequestReportSafeInfo(ctx, report);
    // Empty when SendResult has claimed the client; the reply is then its job and a second one
    // must not follow.
    const std::optional<::RequestInfo> client =
        temReqInfo_.TakeUnanswered(report.RequestInfo, answered, kHandOver);
    if (!client) return;
    // Unanswered, or the answer went to another operation's step; the safe stays cleared.
    Logger().Error("【{}】clearCashInfo 入出金データクリア要求 {}", ctx.GetUniqueKey(),
                   answered ? "応答が他の処理に渡された" : "稼働データ管理 応答なし");
    PublishFailureResult(FailedResult<ResultClearCashInfo>(
        *client, errorMng_.GetErrorInfo(answered ? kErrorInternal : kErrorNoAnswer)));
}

// The cash on hand becomes the new initial replenishment; the period's figures start at 0.
void ClearCashInfoOperation::clearSafe(const KorContext& ctx) {
    // This is a copy, so changing its sort type does not relabel the cash-on-hand record. With 50
    // coins on hand, the initial replenishment becomes the same 50 coins.
    SortInfoTbl initial = safeInfoMng_.GetSortInfo(ctx, kSortCashOnHand).Info;
    initial.SortType = kSortInitialReplenishment;
    safeInfoMng_.UpdateSortInfo(ctx, initial);
    safeInfoMng_.ClearCashInfo(ctx);
    safeInfoMng_.ClearSalesInfo(ctx);
}

void ClearCashInfoOperation::SendResult(const KorContext& ctx, const ResultReportSafeInfo& answer) {
    // Every safe report's answer is offered here; only a clear's has a client waiting.
    const std::optional<::RequestInfo> client = temReqInfo_.Take(answer.RequestInfo);
    // Returning here also keeps another operation's report from setting the request error through
    // this one.
    if (!client) return;
    const std::string& key = ctx.GetUniqueKey();
    Logger().Trace("【{}】START:clearCashInfo SendResult", key);
    Logger().Debug("【{}】- presInfo={}", key, json::Printed(answer));
    ResultClearCashInfo result;
    result.RequestInfo = *client;
    result.Result = answer.Result;
    // On success the error fields keep their defaults, and those defaults are what
    // SetErrorFromRequest receives below.
    if (!answer.Result) {
        result.ErrorCode = answer.ErrorCode;
        result.ErrorDetail = answer.ErrorDetail;
    }
    if (result.Result)
        PublishResult(result);
    else
        PublishFailureResult(result);
    // Called for success as well as failure, so the cash status receives either outcome.
    kormyHandler_.SetErrorFromRequest(ctx, result.Result, result.ErrorCode, result.ErrorDetail);
    Logger().Trace("【{}】END: clearCashInfo SendResult", key);
}
