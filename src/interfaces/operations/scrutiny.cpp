/*
 * Carries a staff request for a contents check through to the unit and answers the client. Handle
 * decodes the body, sets the engine's sequence, has sendRequestScrutinyStart send the start and
 * wait for the device, and then reports the staff operation. The wait blocks the calling thread on
 * a reply queue made for that one request, so two requests cannot take each other's answers.
 * Failures on this side go out through handleError, while a refusal by the device keeps the
 * device's own error code and detail.
 */
#include "interfaces/operations/scrutiny.h"

#include <fmt/core.h>

#include "domain/sequence_details.h"

namespace {

constexpr int64_t kStaffOperationScrutiny = 73;
constexpr const char* kStaffOperationDetail = "精査モードの実行";
// The link delivers its one value within its own wait (the announced-balance wait and the
// peer time-out); this only guards against a value that never comes.
constexpr auto kReplyWait = std::chrono::seconds(12);

RequestHandlerLabels scrutinyLabels() {
    RequestHandlerLabels labels;
    labels.RequestName = "request_scrutiny";
    labels.ResultName = "result_scrutiny";
    labels.Label = "精査モード要求";
    labels.DecodeErrorTag = "scrutiny request";
    labels.SuccessEvent = 59;
    labels.FailureEvent = 60;
    return labels;
}

}  // namespace

ScrutinyOperation::ScrutinyOperation(MqttRepository& mqtt, LoggerRepository& logger,
                                     SystemLogEvents& syslogMng, const ErrorTable& errorMng,
                                     CashEngine& korMoneyHandler,
                                     CashControlRequests& cashControlSendRecv,
                                     StatusServiceRequests& korStatusSendRecv)
    : RequestHandler(mqtt, logger, syslogMng, scrutinyLabels()),
      errorMng_(errorMng),
      korMoneyHandler_(korMoneyHandler),
      cashControlSendRecv_(cashControlSendRecv),
      korStatusSendRecv_(korStatusSendRecv) {}

std::unique_ptr<ScrutinyOperation> NewScrutiny(MqttRepository& mqtt, LoggerRepository& logger,
                                               SystemLogEvents& syslogMng,
                                               const ErrorTable& errorMng,
                                               CashEngine& korMoneyHandler,
                                               CashControlRequests& cashControlSendRecv,
                                               StatusServiceRequests& korStatusSendRecv) {
    return std::make_unique<ScrutinyOperation>(mqtt, logger, syslogMng, errorMng, korMoneyHandler,
                                               cashControlSendRecv, korStatusSendRecv);
}

void ScrutinyOperation::Handle(const KorContext& ctx, const std::string& body) {
    RequestScrutiny request;
    const json::DecodeResult decoded = json::Decode(body, request);
    // A body that cannot be decoded ends here, before the sequence is set, so neither the device
    // nor the status service hears of it. The failure carries the header as the decoder left it.
    if (!decoded.Ok()) {
        handleError(ctx, request.RequestInfo, kErrorInternal,
                    fmt::format("scrutiny request json.Unmarshal:{}", decoded.error));
        return;
    }
    Logger().Debug("【{}】- RequestID {}", ctx.GetUniqueKey(),
                   lib::Escaped(request.RequestInfo.RequestId));
    // The sequence is set before the start goes out, so it is already in place when the device
    // answers.
    korMoneyHandler_.SetSequence(ctx, domain::sequence::kScrutiny);
    sendRequestScrutinyStart(ctx, request);
    // This runs after every decoded request, even when the device refused or stayed silent,
    // because the step before it returns no verdict.
    reportStaffOperation(ctx);
}

void ScrutinyOperation::sendRequestScrutinyStart(const KorContext& ctx,
                                                 const RequestScrutiny& request) {
    RequestScrutinyStart device;
    // The device request gets a header of its own from the engine; the client's header is kept for
    // the result.
    device.RequestInfo = korMoneyHandler_.NewRequestInfo(ctx);
    device.TargetDevice = request.TargetDevice;
    // Shared ownership lets the queue outlive this call, should the link still hold it when the
    // wait has run out.
    auto reply = std::make_shared<ScrutinyReplyQueue>();
    cashControlSendRecv_.SendRequestScrutinyStart(ctx, reply, device);
    const std::optional<ScrutinyReply> answer = reply->WaitFor(kReplyWait);
    // Two cases end here with the same error number: no value within 12 seconds, logged with the
    // fixed text, and a reply without a result, logged with the link's own error text.
    if (!answer || !answer->Result) {
        handleError(ctx, request.RequestInfo, kErrorNoAnswer,
                    answer ? answer->Error : std::string("scrutiny 応答なし"));
        return;
    }
    const ResultScrutinyStart& acknowledged = *answer->Result;
    {
        // The lock covers just the copy of the identifier; publishing happens after it is
        // released.
        std::lock_guard lock(idMutex_);
        cashControlId_ = acknowledged.CashControlId;
    }
    // The device's own verdict goes to the client: a refused scrutiny is no success.
    ResultScrutiny result;
    result.RequestInfo = request.RequestInfo;
    result.Result = acknowledged.Result;
    result.ErrorCode = acknowledged.ErrorCode;
    result.ErrorDetail = acknowledged.ErrorDetail;
    result.CashControlId = acknowledged.CashControlId;
    if (acknowledged.Result)
        PublishResult(result);
    else
        PublishFailureResult(result);
}

// The message goes to the log alone; the client receives the error table's entry for errorNumber.
void ScrutinyOperation::handleError(const KorContext& ctx, const ::RequestInfo& header,
                                    int64_t errorNumber, const std::string& message) {
    Logger().Error("【{}】{}", ctx.GetUniqueKey(), lib::Escaped(message));
    PublishFailureResult(FailedResult<ResultScrutiny>(header, errorMng_.GetErrorInfo(errorNumber)));
}

void ScrutinyOperation::reportStaffOperation(const KorContext& ctx) {
    RequestChangeStaffOperation staff;
    staff.RequestInfo = korMoneyHandler_.NewRequestInfo(ctx);
    staff.OperationType = kStaffOperationScrutiny;
    staff.OperationDetail = kStaffOperationDetail;
    korStatusSendRecv_.SendRequestChangeStaffOperation(ctx, staff);
}
