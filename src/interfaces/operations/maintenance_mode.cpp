/*
 * Starts or ends the maintenance mode on a client's request and answers with success or an
 * internal error. Handle decodes the body, then under requestMutex_ lets prepare pass the request
 * to the mode store and run its start or end. A body that does not decode and a refused prepare
 * both end in handleError. After a success the safe and aggregate counts are written to the log.
 */
#include "interfaces/operations/maintenance_mode.h"

#include <fmt/core.h>

namespace {


RequestHandlerLabels maintenanceModeLabels() {
    RequestHandlerLabels labels;
    labels.RequestName = "request_maintenance_mode";
    labels.ResultName = "result_maintenance_mode";
    labels.Label = "保守業務モード要求";
    labels.DecodeErrorTag = "maintenanceMode request";
    labels.SuccessEvent = 47;
    labels.FailureEvent = 48;
    return labels;
}

}  // namespace

MaintenanceModeOperation::MaintenanceModeOperation(MqttRepository& mqtt, LoggerRepository& logger,
                                                   SystemLogEvents& syslogMng, ErrorTable& errorMng,
                                                   CollectionAggregates& aggregateMng,
                                                   SafeInventory& safeInfoMng,
                                                   MaintenanceModeStore& maintenanceModeMng)
    : RequestHandler(mqtt, logger, syslogMng, maintenanceModeLabels()),
      errorMng_(errorMng),
      aggregateMng_(aggregateMng),
      safeInfoMng_(safeInfoMng),
      maintenanceModeMng_(maintenanceModeMng) {}

std::unique_ptr<MaintenanceModeOperation> NewRequestMaintenanceMode(
    MqttRepository& mqtt, LoggerRepository& logger, SystemLogEvents& syslogMng,
    ErrorTable& errorMng, CollectionAggregates& aggregateMng, SafeInventory& safeInfoMng,
    MaintenanceModeStore& maintenanceModeMng) {
    return std::make_unique<MaintenanceModeOperation>(
        mqtt, logger, syslogMng, errorMng, aggregateMng, safeInfoMng, maintenanceModeMng);
}

void MaintenanceModeOperation::Handle(const KorContext& ctx, const std::string& body) {
    RequestMaintenanceMode request;
    const json::DecodeResult decoded = json::Decode(body, request);
    if (!decoded.Ok()) {
        // Sends the request info as the decoder left it, so it may be incomplete.
        handleError(request.RequestInfo,
                    fmt::format("maintenanceMode request json.Unmarshal:{}", decoded.error));
        return;
    }
    Logger().Debug("【{}】- RequestID {}", ctx.GetUniqueKey(),
                   lib::Escaped(request.RequestInfo.RequestId));

    // Taken after decoding, so a malformed body is answered without waiting for a running request.
    // It is held to the end of the method; otherwise a second request could replace the received
    // data between SetReceiveData and the start or end that follows, or change the tables before
    // they are logged.
    std::lock_guard lock(requestMutex_);
    if (!prepare(ctx, request)) {
        handleError(request.RequestInfo, "maintenanceMode 失敗");
        return;
    }
    ResultMaintenanceMode result;
    result.RequestInfo = request.RequestInfo;
    result.Result = true;
    // The client is answered before the tables are logged and does not wait for that output.
    PublishResult(result);
    Logger().Debug("保守モード操作時点保持データ");
    safeInfoMng_.OutputLogSafeInfoExCountTbl(ctx);
    aggregateMng_.OutputLogAggregateExCountTbl();
}

// False makes Handle send the failure result. For an operation SetReceiveData refuses, Action true
// returns false and the client sees an error, while Action false returns true and the client sees
// a success.
bool MaintenanceModeOperation::prepare(const KorContext& ctx,
                                       const RequestMaintenanceMode& request) {
    // An unknown operation has nothing to snapshot or clear: its start fails before any
    // table of the running operation is touched, its end is a harmless no-op.
    if (!maintenanceModeMng_.SetReceiveData(ctx, request)) return !request.Action;
    return request.Action ? maintenanceModeMng_.SetStatusStart(ctx)
                          : maintenanceModeMng_.SetStatusEnd(ctx);
}

// The text goes to the log alone; the client gets the code and detail of kErrorInternal, whatever
// the cause.
void MaintenanceModeOperation::handleError(const ::RequestInfo& requestInfo,
                                           const std::string& text) {
    // Passed as an argument, not as the format string: decoder text may contain braces, which
    // would be read as placeholders.
    Logger().Error("{}", text);
    const ErrorCodeDetail error = errorMng_.GetErrorInfo(kErrorInternal);
    ResultMaintenanceMode result;
    result.RequestInfo = requestInfo;
    result.Result = false;
    result.ErrorCode = error.ErrCode;
    result.ErrorDetail = error.ErrDetail;
    PublishFailureResult(result);
}
