/*
 * Answers a cash status request straight from the status store. The base class subscribes, traces
 * and calls Handle, which decodes the body, takes one snapshot and publishes the joined text. The
 * reply reuses JSON text already kept in the snapshot, so no status fields are encoded here.
 */
#include "interfaces/operations/status_cash.h"

namespace {

RequestHandlerLabels statusCashLabels() {
    RequestHandlerLabels labels;
    labels.RequestName = "request_status_cash";
    labels.ResultName = "result_status_cash";
    labels.Label = "現金入出金制御ステータス要求";
    labels.DecodeErrorTag = "statusCash recvRequest";
    labels.SuccessEvent = 15;
    labels.FailureEvent = 16;
    return labels;
}

}  // namespace

StatusCashOperation::StatusCashOperation(MqttRepository& mqtt, LoggerRepository& logger,
                                         SystemLogEvents& syslogMng,
                                         StatusStore& korMoneyNoticeManager)
    : RequestHandler(mqtt, logger, syslogMng, statusCashLabels()),
      korMoneyNoticeManager_(korMoneyNoticeManager) {}

void StatusCashOperation::Handle(const KorContext& ctx, const std::string& body) {
    RequestStatusCash request;
    // An undecodable body gets no reply: DecodeRequest has already raised event 16 and logged the
    // error.
    if (!DecodeRequest(ctx, body, request)) return;

    const auto status = korMoneyNoticeManager_.GetStatusCashSnapshot(ctx);
    PublishResultText(EncodeResultStatusCash({request.RequestInfo, true}, *status));
}

std::string EncodeResultStatusCash(const ResultStatusCashHeader& header,
                                   const StatusCashSnapshot& status) {
    std::string text = json::Encode(header);
    // Appending to the finished header text puts requestInfo and result ahead of the status
    // members in the same object.
    json::AppendMembers(text, status.Json);
    return text;
}

std::unique_ptr<StatusCashOperation> NewRequestStatusCash(MqttRepository& mqtt,
                                                          LoggerRepository& logger,
                                                          SystemLogEvents& syslogMng,
                                                          StatusStore& korMoneyNoticeManager) {
    return std::make_unique<StatusCashOperation>(mqtt, logger, syslogMng, korMoneyNoticeManager);
}
