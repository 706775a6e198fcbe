#pragma once

// "request_print_report": an upper application has one of the cash reports printed. The
// report's numbers are gathered and laid out (PrintDataManager and the report builders),
// fetched sales first where the report needs them, and sent to the print service as a
// supply request; the client's result follows the print service's answer.
//
// Threading: each request runs on its dispatch thread and blocks it while the payment
// service and then the print service are asked (each at most the peer time-out). The print
// link calls SendResult from the thread of the print service's answer. The last request's
// header is shared under `LastRequest`'s lock.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "domain/print_messages.h"
#include "domain/request_info.h"
#include "interfaces/links/payment_service_link.h"
#include "interfaces/links/print_service_link.h"
#include "interfaces/operation_callbacks.h"
#include "interfaces/request_handler.h"
#include "usecases/cash_engine.h"
#include "usecases/error_manager.h"
#include "usecases/print_data_manager.h"

struct RequestPrintReport {
    ::RequestInfo RequestInfo;  // qualified: the member shares the type's name
    std::string FilePath;       // only logged
    int64_t ReportId = 0;

    template <class V>
    void Fields(V& v) {
        v("requestInfo", RequestInfo);
        v("filePath", FilePath);
        v("reportId", ReportId);
    }
};

struct ResultPrintReport : ResultEnvelope {
    std::string SlipPrintId;  // always written

    template <class V>
    void Fields(V& v) {
        ResultEnvelope::Fields(v);
        v("slipPrintId", SlipPrintId);
    }
};

// The print service's type name of a report id; none for an unknown id. `accepted` tells
// whether the id may be requested.
struct ReportName {
    const char* typeName = nullptr;
    bool accepted = false;
};
ReportName ReportNameOf(int64_t reportId);

class PrintReportOperation : public RequestHandler, public PrintReportCallbacks {
  public:
    PrintReportOperation(MqttRepository& mqtt, LoggerRepository& logger,
                         SystemLogEvents& syslogMng, const ErrorTable& errorMng,
                         PrintServiceRequests& printSendRecv,
                         PaymentServiceRequests& paymentSendRecv, CashEngine& kormyHandler,
                         PrintDataManager& printData, int64_t termNo);

    void SendResult(const KorContext& ctx, const ResultSupply& result) override;

  private:
    // A failure to report: its error number (or the print service's code) and log text.
    struct PrintFailure {
        std::string errorCode;
        std::string errorDetail;
        std::string message;
    };

    void Handle(const KorContext& ctx, const std::string& body) override;
    std::optional<PrintFailure> reqPrintReport(const KorContext& ctx,
                                               const RequestPrintReport& request);
    // The report's numbers, or the failure that kept it from being made.
    std::optional<report::NumInfoTbl> buildReport(const KorContext& ctx, int64_t reportId,
                                                  PrintFailure& failure);
    std::optional<SummarySales> getSalesInfo(const KorContext& ctx, bool forSummary);
    PrintFailure failureOf(int64_t errorNumber, std::string message) const;
    void handleError(const KorContext& ctx, const ::RequestInfo& header,
                     const PrintFailure& failure);

    const ErrorTable& errorMng_;
    PrintServiceRequests& printSendRecv_;
    PaymentServiceRequests& paymentSendRecv_;
    CashEngine& kormyHandler_;
    PrintDataManager& printData_;
    const int64_t termNo_;
    LastRequest<RequestPrintReport> praReqInfo_;
};

std::unique_ptr<PrintReportOperation> NewRequestPrintReport(
    MqttRepository& mqtt, LoggerRepository& logger, SystemLogEvents& syslogMng,
    const ErrorTable& errorMng, PrintServiceRequests& printSendRecv,
    PaymentServiceRequests& paymentSendRecv, CashEngine& kormyHandler,
    PrintDataManager& printData, int64_t termNo);
