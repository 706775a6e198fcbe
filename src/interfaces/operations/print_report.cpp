/*
 * Gathers the numbers of a cash report, sends them to the print service and answers the client
 * when that service replies or a step fails. Handle stores the request and calls reqPrintReport,
 * which has buildReport choose the data source by report id. A failure up to and including the
 * send comes back as a PrintFailure and is answered by handleError. After a successful send the
 * result comes from SendResult, which reads the client's header from the stored request, so the
 * store must precede the send.
 */
#include "interfaces/operations/print_report.h"

#include <fmt/format.h>

#include <charconv>

#include "pkg/lib/date_time.h"
#include "pkg/lib/scope_exit.h"

namespace {

constexpr int64_t kErrorReportId = 72;
// The sales information may take the peer time-out and the link's own wait before it.
constexpr auto kSalesWait = std::chrono::seconds(12);

struct ReportEntry {
    int64_t id;
    ReportName name;
};
// The flag says whether buildReport accepts the id; 3, for instance, has a name but is refused.
// Setting a flag to true is not enough to add a report: without a case of its own, the id would
// fall to the switch's default and print the numbers of ReportSupply.
constexpr ReportEntry kReports[] = {
    {0, {"summary_sales", true}},         {1, {"report_cashcount", true}},
    {3, {"supply_addchange", false}},     {4, {"supply_allcollect", false}},
    {5, {"supply_safe", false}},          {7, {"supply_exchange", false}},
    {8, {"supply_bill", true}},           {9, {"supply_changecollect", false}},
    {10, {"report_safetotal", false}},    {11, {"change_coin_unit1", true}},
    {12, {"change_coin_unit2", true}},    {13, {"change_coin_unit_all", true}},
    {14, {"supply_coin_manual", true}},   {15, {"cashsales_collect", true}},
    {16, {"report_coinunit", true}},      {17, {"supply_exchangebill", false}},
    {18, {"report_summary", true}},       {19, {"supply_refill", true}},
    {20, {"retrieve_collectbin", true}},  {21, {"retrieve_quantity", true}},
    {22, {"reverse_exchange", true}},
};

// Digits as a number; anything else gives 0.
int64_t numberOf(const std::string& digits) {
    // The whole text has to be a number that fits: "1530" gives 1530, while "", "12a" and an
    // overflowing value give 0. Leading zeros are lost, so "0930" becomes 930.
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return ec == std::errc() && end == digits.data() + digits.size() ? value : 0;
}

RequestHandlerLabels printReportLabels() {
    RequestHandlerLabels labels;
    labels.RequestName = "request_print_report";
    labels.ResultName = "result_print_report";
    labels.Label = "入出金レポート印刷要求";
    labels.DecodeErrorTag = "printReport recvRequest";
    labels.SuccessEvent = 23;
    labels.FailureEvent = 24;
    return labels;
}

}  // namespace

// An id without a row, such as 2 or 6, gives a default ReportName instead of an error.
ReportName ReportNameOf(int64_t reportId) {
    for (const ReportEntry& entry : kReports)
        if (entry.id == reportId) return entry.name;
    return {};
}

PrintReportOperation::PrintReportOperation(MqttRepository& mqtt, LoggerRepository& logger,
                                           SystemLogEvents& syslogMng, const ErrorTable& errorMng,
                                           PrintServiceRequests& printSendRecv,
                                           PaymentServiceRequests& paymentSendRecv,
                                           CashEngine& kormyHandler, PrintDataManager& printData,
                                           int64_t termNo)
    : RequestHandler(mqtt, logger, syslogMng, printReportLabels()),
      errorMng_(errorMng),
      printSendRecv_(printSendRecv),
      paymentSendRecv_(paymentSendRecv),
      kormyHandler_(kormyHandler),
      printData_(printData),
      termNo_(termNo) {}

std::unique_ptr<PrintReportOperation> NewRequestPrintReport(
    MqttRepository& mqtt, LoggerRepository& logger, SystemLogEvents& syslogMng,
    const ErrorTable& errorMng, PrintServiceRequests& printSendRecv,
    PaymentServiceRequests& paymentSendRecv, CashEngine& kormyHandler,
    PrintDataManager& printData, int64_t termNo) {
    return std::make_unique<PrintReportOperation>(mqtt, logger, syslogMng, errorMng,
                                                  printSendRecv, paymentSendRecv, kormyHandler,
                                                  printData, termNo);
}

void PrintReportOperation::Handle(const KorContext& ctx, const std::string& body) {
    RequestPrintReport request;
    const json::DecodeResult decoded = json::Decode(body, request);
    if (!decoded.Ok()) {
        // The decoder's error text goes only to the log, through message; the client gets the code
        // and detail of the internal error.
        PrintFailure failure = failureOf(kErrorInternal, "");
        failure.message = fmt::format("printReport recvRequest json.Unmarshal:{}", decoded.error);
        return handleError(ctx, request.RequestInfo, failure);
    }
    Logger().Debug("【{}】- RequestID {}", ctx.GetUniqueKey(),
                   lib::Escaped(request.RequestInfo.RequestId));
    praReqInfo_.Store(request);
    // Without a failure nothing is published here, since SendResult then gives the client its
    // result.
    if (const std::optional<PrintFailure> failure = reqPrintReport(ctx, request))
        handleError(ctx, request.RequestInfo, *failure);
}

std::optional<PrintReportOperation::PrintFailure> PrintReportOperation::reqPrintReport(
    const KorContext& ctx, const RequestPrintReport& request) {
    const std::string& key = ctx.GetUniqueKey();
    Logger().Trace("【{}】START:korMoneyHandler reqPrintReport(filepath={}, reportId={})", key,
                   lib::Escaped(request.FilePath), request.ReportId);
    // Logs the end on each way out, the early failure returns included.
    const lib::ScopeExit endLine(
        [&] { Logger().Trace("【{}】END:korMoneyHandler reqPrintReport", key); });
    Logger().Debug("【{}】レシート発行時点保持データ", key);

    PrintFailure failure;
    const std::optional<report::NumInfoTbl> numbers = buildReport(ctx, request.ReportId, failure);
    if (!numbers) return failure;
    // The clock is read only after the numbers are there, so a sales lookup that blocks for
    // seconds does not leave the report with an old time. An empty text is refused because
    // numberOf would quietly turn it into 0.
    const lib::DateTimeText now = lib::GeDateTime();
    if (now.Date.empty() || now.Time.empty())
        return failureOf(kErrorInternal, "入出金レポート印刷要求 現在日時取得失敗 err=");

    RequestSupply supply;
    // The print service gets a header of the service's own; the client's stays in praReqInfo_ for
    // the answer.
    supply.RequestInfo = kormyHandler_.NewRequestInfo(ctx);
    supply.TypeName = ReportNameOf(request.ReportId).typeName;
    supply.TermNo = termNo_;
    supply.SupplyDate = numberOf(now.Date);
    supply.SupplyTime = numberOf(now.Time);
    supply.NumInfoTbl = *numbers;
    // A silent print service must not leave the client waiting for ever.
    if (!printSendRecv_.SendRequestSupply(ctx, supply))
        return failureOf(kErrorNoAnswer, "printReport SendRequestSupply 応答なし");
    // No failure means that the request went out, not that the print worked; SendResult deals with
    // a bad print result.
    return std::nullopt;
}

std::optional<report::NumInfoTbl> PrintReportOperation::buildReport(const KorContext& ctx,
                                                                    int64_t reportId,
                                                                    PrintFailure& failure) {
    const ReportName name = ReportNameOf(reportId);
    // Refused ids leave here, so the switch below sees only accepted ones and its default can
    // stand for 19 to 22.
    if (!name.accepted) {
        failure = failureOf(kErrorReportId,
                            fmt::format("リクエスト情報不正:サポート外のreportId({})", reportId));
        return std::nullopt;
    }
    switch (reportId) {
        // These three share one sales lookup, which blocks this thread; only 18 passes forSummary
        // as true. If it fails, each gets the same no-answer error and just the log text differs.
        case 0:
        case 15:
        case 18: {
            // No step of its own: a report must not redirect a running money operation's
            // device answers, which are routed by the step.
            const std::optional<SummarySales> sales = getSalesInfo(ctx, reportId == 18);
            if (!sales) {
                failure = failureOf(kErrorNoAnswer, reportId == 0    ? "精算機別日計表失敗"
                                                    : reportId == 15 ? "現金売上金回収レポート失敗"
                                                                     : "精算機日計レシート失敗");
                return std::nullopt;
            }
            if (reportId == 0) return printData_.ReportSummarySales(ctx, *sales);
            if (reportId == 15) return printData_.CashSalesCollectReport(ctx, *sales);
            return printData_.ReportSummary(ctx, *sales);
        }
        case 1:
            return printData_.ReportCashCount(ctx);
        case 8:
            return printData_.ReportSupplyBill(ctx);
        case 11:
        case 12:
        case 13:
        case 14:
            // Four ids share this builder, so the id goes along.
            return printData_.ReportChangeCoinUnit(ctx, reportId);
        case 16:
            return printData_.ReportCoinUnitDiff(ctx);
        default:  // 19 to 22
            return printData_.ReportSupply(ctx);
    }
}

std::optional<SummarySales> PrintReportOperation::getSalesInfo(const KorContext& ctx,
                                                               bool forSummary) {
    // The queue has shared ownership, so a link that keeps its pointer can still deliver after
    // this function has given up and returned.
    auto reply = std::make_shared<SalesInfoReplyQueue>();
    RequestGetSalesinfo request;
    request.RequestInfo = kormyHandler_.NewRequestInfo(ctx);
    paymentSendRecv_.SendRequestGetSalesInfo(ctx, reply, request);
    const auto answer = reply->WaitFor(kSalesWait);
    // Two cases end here: no answer within 12 seconds, or an answer without a result, whose own
    // error text is logged. The caller cannot tell them apart.
    if (!answer || !answer->Result) {
        Logger().Error("【{}】{}", ctx.GetUniqueKey(),
                       answer ? lib::Escaped(answer->Error) : std::string("売上情報取得 応答なし"));
        return std::nullopt;
    }
    return printData_.SetSummarySales(ctx, *answer->Result, forSummary);
}

// The error number selects the code and detail the client sees; message is only for the log line
// in handleError.
PrintReportOperation::PrintFailure PrintReportOperation::failureOf(int64_t errorNumber,
                                                                   std::string message) const {
    const ErrorCodeDetail error = errorMng_.GetErrorInfo(errorNumber);
    return {error.ErrCode, error.ErrDetail, std::move(message)};
}

// The header is a parameter because a decoding failure is answered before any request is stored.
void PrintReportOperation::handleError(const KorContext& ctx, const ::RequestInfo& header,
                                       const PrintFailure& failure) {
    Logger().Error("【{}】printReport recvRequest:{}", ctx.GetUniqueKey(), failure.message);
    ResultPrintReport result;
    result.RequestInfo = header;
    result.ErrorCode = failure.errorCode;
    result.ErrorDetail = failure.errorDetail;
    PublishFailureResult(result);
}

void PrintReportOperation::SendResult(const KorContext& ctx, const ResultSupply& answer) {
    const RequestPrintReport request = praReqInfo_.Load();
    Logger().Trace("【{}】START:printReport SendResult c.praReqInfo.RequestInfo={}",
                   ctx.GetUniqueKey(), json::Printed(request.RequestInfo));
    // Success needs a print id as well: a true Result with an empty PrintId is answered as a
    // failure.
    if (answer.Result && !answer.PrintId.empty()) {
        ResultPrintReport result;
        result.RequestInfo = request.RequestInfo;
        result.Result = true;
        result.SlipPrintId = answer.PrintId;
        PublishResult(result);
    } else {
        // The client gets the code and detail that the print service sent, not an entry of the
        // error table.
        handleError(ctx, request.RequestInfo,
                    {answer.ErrorCode, answer.ErrorDetail,
                     "printReport SendResult Error:印刷要求応答情報エラー"});
    }
    Logger().Trace("【{}】END:printReport SendResult", ctx.GetUniqueKey());
}
