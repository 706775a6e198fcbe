/*
 * Acknowledges a change of the system operation mode and then applies it: the log writer is
 * switched, the mode and the request's ids go to the status store, and the stored status is
 * published as a notice. The reply is sent before any of this, so it tells the client that the
 * request was decoded, not that the mode is stored or the notice sent. How the notice went is
 * recorded in the system log.
 */
#include "interfaces/operations/change_system_operation.h"

#include <fmt/core.h>

#include "domain/topics.h"

namespace {

// These two events concern the notice; the labels below carry separate numbers, 29 and 30, for the
// request's own result.
constexpr int64_t kEventNoticeSent = 43;
constexpr int64_t kEventNoticeFailed = 44;

RequestHandlerLabels changeSystemOperationLabels() {
    RequestHandlerLabels labels;
    labels.RequestName = "request_change_system_operation";
    labels.ResultName = "result_change_system_operation";
    labels.Label = "システム動作モード変更要求";
    labels.DecodeErrorTag = "changeSystemOperation recvRequestChangeSystemOperation";
    labels.SuccessEvent = 29;
    labels.FailureEvent = 30;
    labels.ContextName = "request_change_systemoperation";
    return labels;
}

}  // namespace

ChangeSystemOperation::ChangeSystemOperation(
    MqttRepository& sysMqtt, LoggerRepository& logger, SystemLogEvents& syslogMng,
    StatusStore& korMoneyNoticeManager, NoticeSender& sysNoticeSend)
    : RequestHandler(sysMqtt, logger, syslogMng, changeSystemOperationLabels()),
      korMoneyNoticeManager_(korMoneyNoticeManager),
      noticeSend_(sysNoticeSend) {}

std::unique_ptr<ChangeSystemOperation> NewRequestChangeSystemOperation(
    MqttRepository& sysMqtt, LoggerRepository& logger, SystemLogEvents& syslogMng,
    StatusStore& korMoneyNoticeManager, NoticeSender& sysNoticeSend) {
    return std::make_unique<ChangeSystemOperation>(sysMqtt, logger, syslogMng,
                                                            korMoneyNoticeManager, sysNoticeSend);
}

void ChangeSystemOperation::Handle(const KorContext& ctx, const std::string& body) {
    RequestChangeSystemOperation request;
    if (!DecodeRequest(ctx, body, request)) return;
    const std::string& key = ctx.GetUniqueKey();
    Logger().Trace("【{}】START: changeSystemOperation resultChangeSystemOperationService", key);
    ResultChangeSystemOperation result;
    result.RequestInfo = request.RequestInfo;
    result.Result = true;
    PublishResult(result);
    Logger().Trace("【{}】END: changeSystemOperation resultChangeSystemOperationService", key);

    // From the next line on the log goes where the mode says.
    Logger().SetSystemOperation(request.StatusSystemOperation);
    StatusSystemData data;
    data.StatusSystemOperation = request.StatusSystemOperation;
    data.IdDevice = request.IdDevice;
    data.IdExtSys = request.IdExtSys;
    // On false the request ends without a notice or a notice event, although the log writer has
    // already been switched and the client has its success.
    if (!korMoneyNoticeManager_.UpdateStatusSystemOperationData(ctx, data)) return;
    const std::string error =
        noticeSend_.Send(ctx, korMoneyNoticeManager_.GetStatusSystemOperationData(ctx),
                         fmt::format("{}/notice_status_system_operation", topics::kMoney));
    // Send returns an empty text on success, which gives event 43; with an error text the event is
    // 44.
    Syslog().NoticeSystemLog(error.empty() ? kEventNoticeSent : kEventNoticeFailed, "",
                             kSyslogLogData);
}
