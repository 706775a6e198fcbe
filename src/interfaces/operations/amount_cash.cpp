/*
 * Answers a client's query for the cash on hand with the data service's current terminal
 * information. Handle stores the client's header under the header of the query it creates, sends
 * that query and blocks. The link's call to SendResult takes the client out again under the header
 * in the answer, publishes the result and passes the outcome to the cash status. Handle publishes
 * a failure itself only if the client is still stored once the send is over, so a request is
 * answered from one side or the other.
 */
#include "interfaces/operations/amount_cash.h"

#include "domain/sequence_details.h"

namespace {

// The answer's handler runs right after it wakes the sender; this bounds the hand-over.
constexpr auto kHandOver = std::chrono::seconds(2);

RequestHandlerLabels amountCashLabels() {
    RequestHandlerLabels labels;
    labels.RequestName = "request_amount_cash";
    labels.ResultName = "result_amount_cash";
    labels.Label = "有高枚数要求";
    labels.DecodeErrorTag = "amountCash recvRequest";
    labels.SuccessEvent = 21;
    labels.FailureEvent = 22;
    return labels;
}

// A success without a safe record has nothing to report.
bool lacksSafeRecord(const ResultGetTermInfoNow& answer) {
    // A failed answer without records yields false here, so it keeps the data service's own error
    // code instead of becoming an internal error.
    return answer.Result && answer.InfoSafe.SortInfotbl.empty();
}

}  // namespace

AmountCashOperation::AmountCashOperation(MqttRepository& mqtt, LoggerRepository& logger,
                                         SystemLogEvents& syslogMng, const ErrorTable& errorMng,
                                         DataServiceLink& kordtSendRecv, CashEngine& kormyHandler)
    : RequestHandler(mqtt, logger, syslogMng, amountCashLabels()),
      errorMng_(errorMng),
      kordtSendRecv_(kordtSendRecv),
      kormyHandler_(kormyHandler) {}

std::unique_ptr<AmountCashOperation> NewRequestAmountCash(
    MqttRepository& mqtt, LoggerRepository& logger, SystemLogEvents& syslogMng,
    const ErrorTable& errorMng, DataServiceLink& kordtSendRecv, CashEngine& kormyHandler) {
    return std::make_unique<AmountCashOperation>(mqtt, logger, syslogMng, errorMng, kordtSendRecv,
                                                 kormyHandler);
}

void AmountCashOperation::Handle(const KorContext& ctx, const std::string& body) {
    RequestAmountCash request;
    if (!DecodeRequest(ctx, body, request)) return;
    RequestGetTermInfoNow ask;
    ask.RequestInfo = kormyHandler_.NewRequestInfo(ctx);
    // Stored before the send, because the answer arrives on another thread while the send still
    // blocks; stored later, SendResult could find no client and return false.
    reqInfo_.Add(ask.RequestInfo, request.RequestInfo);
    const bool answered = kordtSendRecv_.SendRequestGetTermInfoNow(ctx, ask);
    // An empty optional means SendResult has the client and replies to it; publishing here as well
    // would answer twice.
    const std::optional<::RequestInfo> client =
        reqInfo_.TakeUnanswered(ask.RequestInfo, answered, kHandOver);
    if (!client) return;
    // Unanswered, or the answer went to another operation's step.
    Logger().Error("【{}】amountCash 有高枚数要求 {}", ctx.GetUniqueKey(),
                   answered ? "応答が他の処理に渡された" : "稼働データ管理 応答なし");
    // This path only publishes; unlike SendResult it does not call SetErrorFromRequest.
    PublishFailureResult(FailedResult<ResultAmountCash>(
        *client, errorMng_.GetErrorInfo(answered ? kErrorInternal : kErrorNoAnswer)));
}

bool AmountCashOperation::SendResult(const KorContext& ctx, const ResultGetTermInfoNow& answer) {
    const std::string& key = ctx.GetUniqueKey();
    Logger().Trace("【{}】START: amountCash SendResult,pResInfo={}", key, json::Printed(answer));
    // Taking the entry claims the client, so a repeated answer with the same header finds nobody
    // waiting.
    const std::optional<::RequestInfo> client = reqInfo_.Take(answer.RequestInfo);
    if (!client) {
        Logger().Debug("【{}】- amountCash 待機中の要求無", key);
        Logger().Trace("【{}】END: amountCash SendResult", key);
        return false;
    }
    const ResultAmountCash result = resultOf(ctx, *client, answer);
    // Tests the built result, not the answer: a successful answer with an empty record list has
    // become a failure in resultOf.
    if (result.Result)
        PublishResult(result);
    else
        PublishFailureResult(result);
    // A missing record is the query's own failure: no error of the unit or the data service
    // for the cash status to carry.
    if (!lacksSafeRecord(answer))
        kormyHandler_.SetErrorFromRequest(ctx, result.Result, result.ErrorCode, result.ErrorDetail);
    Logger().Trace("【{}】END: amountCash SendResult", key);
    return true;
}

ResultAmountCash AmountCashOperation::resultOf(const KorContext& ctx, const ::RequestInfo& client,
                                               const ResultGetTermInfoNow& answer) {
    const std::vector<SortInfoTbl>& records = answer.InfoSafe.SortInfotbl;
    if (lacksSafeRecord(answer)) {
        Logger().Error("【{}】amountCash SendResult 金庫情報無", ctx.GetUniqueKey());
        return FailedResult<ResultAmountCash>(client, errorMng_.GetErrorInfo(kErrorInternal));
    }
    ResultAmountCash result;
    result.RequestInfo = client;
    result.Result = answer.Result;
    // Past the check above, the list can be empty only for a failed answer, whose amount then
    // stays 0. A failed answer that does carry a record passes its figures on together with the
    // error.
    if (!records.empty()) {
        result.Amount = records.front().Amount;
        result.CountTbl = records.front().CountTbl;
        result.ExCountTbl = records.front().ExCountTbl;
    }
    if (!answer.Result) {
        result.ErrorCode = answer.ErrorCode;
        result.ErrorDetail = answer.ErrorDetail;
    }
    return result;
}
