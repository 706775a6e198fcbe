#include "interfaces/operations/pay_cash.h"

#include <thread>

#include "domain/sequence_details.h"

namespace {

namespace seq = domain::sequence;

constexpr int64_t kTradeInStart = 29;
constexpr int64_t kModeCancel = 0;
constexpr int64_t kModeStart = 1;
constexpr int64_t kModeConfirm = 2;
constexpr int64_t kModeEnd = 3;
// The device closes the intake with statusMode 1, whatever the client's step number.
constexpr int64_t kDeviceModeEnd = 1;
constexpr int64_t kTargetBills = 1;

RequestHandlerLabels payCashLabels() {
    RequestHandlerLabels labels;
    labels.RequestName = "request_pay_cash";
    labels.ResultName = "result_pay_cash";
    labels.Label = "取引入金要求";
    labels.DecodeErrorTag = "payCash recvRequest";
    labels.SuccessEvent = 17;
    labels.FailureEvent = 18;
    return labels;
}

}  // namespace

std::optional<int64_t> PayCashEndSequence(int64_t targetDevice) {
    if (targetDevice == kTargetBills) return seq::kTradeInEndBills;
    if (targetDevice == 0 || targetDevice == 2) return seq::kTradeInEndCoins;
    return std::nullopt;
}

PayCashFinish PayCashCompletion(int64_t kind, int64_t sequence) {
    if (kind == cashctl_finish::kCounted)
        return sequence >= seq::kTradeInConfirm && sequence <= seq::kTradeInEndCoins
                   ? PayCashFinish::ReportSafeInfo
                   : PayCashFinish::None;
    // The data service's answer to the report, or a cancel that paid nothing back.
    if (kind == cashctl_finish::kNothingReturned)
        return sequence == seq::kTradeInCancel ? PayCashFinish::NoticeOutdata
                                               : PayCashFinish::NoticeIndata;
    return PayCashFinish::None;
}

PayCashOperation::PayCashOperation(MqttRepository& mqtt, LoggerRepository& logger,
                                   SystemLogEvents& syslogMng, CashControlRequests& sendRecv,
                                   DataServiceLink& kordtSendRecv, CashEngine& kormyHandler)
    : RequestHandler(mqtt, logger, syslogMng, payCashLabels()),
      sendRecv_(sendRecv),
      kordtSendRecv_(kordtSendRecv),
      kormyHandler_(kormyHandler) {}

std::unique_ptr<PayCashOperation> NewRequestPayCash(MqttRepository& mqtt, LoggerRepository& logger,
                                                    SystemLogEvents& syslogMng,
                                                    CashControlRequests& sendRecv,
                                                    DataServiceLink& kordtSendRecv,
                                                    CashEngine& kormyHandler) {
    return std::make_unique<PayCashOperation>(mqtt, logger, syslogMng, sendRecv, kordtSendRecv,
                                              kormyHandler);
}

void PayCashOperation::Handle(const KorContext& ctx, const std::string& body) {
    RequestPayCash request;
    if (!DecodeRequest(ctx, body, request)) return;
    praReqInfo_.Store(request);
    const std::string& key = ctx.GetUniqueKey();
    switch (request.StatusMode) {
        case kModeCancel:
            Logger().Debug("【{}】payCash recvRequest mode=取消", key);
            return StatusModeCancel(ctx, request);
        case kModeStart:
            Logger().Debug("【{}】payCash recvRequest mode=開始", key);
            return StatusModeStart(ctx, request);
        case kModeConfirm:
            Logger().Debug("【{}】payCash recvRequest mode=確定", key);
            return StatusModeConfirm(ctx, request);
        case kModeEnd:
            Logger().Debug("【{}】payCash recvRequest mode=終了", key);
            return StatusModeEND(ctx, request);
        default:
            Logger().Debug("【{}】payCash recvRequest mode={} 対象外", key, request.StatusMode);
            return;
    }
}

// Each step sets its sequence value before sending: the device's answer is routed by it.
void PayCashOperation::StatusModeStart(const KorContext& ctx, const RequestPayCash& request) {
    Logger().Trace("【{}】START: payCash StatusModeStart", ctx.GetUniqueKey());
    kormyHandler_.SetSequence(ctx, kTradeInStart);
    RequestInStart device;
    device.RequestInfo = kormyHandler_.NewRequestInfo(ctx);
    device.ModeOperation = request.ModeOperation;
    device.CountClear = request.CountClear;
    device.TargetDevice = request.TargetDevice;
    sendRecv_.SendRequestInStart(ctx, device);
    Logger().Trace("【{}】END: payCash StatusModeStart", ctx.GetUniqueKey());
}

void PayCashOperation::StatusModeCancel(const KorContext& ctx, const RequestPayCash& request) {
    Logger().Trace("【{}】START: payCash StatusModeCancel", ctx.GetUniqueKey());
    kormyHandler_.SetSequence(ctx, seq::kTradeInCancel);
    sendRecv_.SendRequestInEnd(ctx, inEndRequest(ctx, request, request.StatusMode));
    Logger().Trace("【{}】END: payCash StatusModeCancel", ctx.GetUniqueKey());
}

void PayCashOperation::StatusModeConfirm(const KorContext& ctx, const RequestPayCash& request) {
    Logger().Trace("【{}】START: payCash StatusModeConfirm", ctx.GetUniqueKey());
    kormyHandler_.SetSequence(ctx, seq::kTradeInConfirm);
    sendRecv_.SendRequestInEnd(ctx, inEndRequest(ctx, request, request.StatusMode));
    Logger().Trace("【{}】END: payCash StatusModeConfirm", ctx.GetUniqueKey());
}

void PayCashOperation::StatusModeEND(const KorContext& ctx, const RequestPayCash& request) {
    Logger().Trace("【{}】START: payCash StatusModeEND TargetDevice ={}", ctx.GetUniqueKey(),
                   request.TargetDevice);
    if (const std::optional<int64_t> sequence = PayCashEndSequence(request.TargetDevice))
        kormyHandler_.SetSequence(ctx, *sequence);
    sendRecv_.SendRequestInEnd(ctx, inEndRequest(ctx, request, kDeviceModeEnd));
    Logger().Trace("【{}】END: payCash StatusModeEND", ctx.GetUniqueKey());
}

RequestInEnd PayCashOperation::inEndRequest(const KorContext& ctx, const RequestPayCash& request,
                                            int64_t statusMode) {
    RequestInEnd device;
    device.RequestInfo = kormyHandler_.NewRequestInfo(ctx);
    device.CashControlId = request.CashControlId;
    device.TargetDevice = request.TargetDevice;
    device.StatusMode = statusMode;
    return device;
}

bool PayCashOperation::SendResult(const KorContext& ctx, const ResultInStart& result) {
    Logger().Debug("【{}】- praReqInfo", ctx.GetUniqueKey());
    Logger().Debug("【{}】- resInfo={}", ctx.GetUniqueKey(), json::Printed(result));
    publish(praReqInfo_.Load().RequestInfo, result);
    return true;
}

bool PayCashOperation::SendResultResultInEnd(const KorContext& ctx, const ResultInEnd& result) {
    const RequestPayCash request = praReqInfo_.Load();
    Logger().Debug("【{}】- praReqInfo={}", ctx.GetUniqueKey(), json::Printed(request));
    Logger().Debug("【{}】- resInfo={}", ctx.GetUniqueKey(), json::Printed(result));
    publish(request.RequestInfo, result);
    return true;
}

void PayCashOperation::publish(const ::RequestInfo& header, const CashctlIdResult& device) {
    ResultPayCash result;
    result.RequestInfo = header;
    result.Result = device.Result;
    result.ErrorCode = device.ErrorCode;
    result.ErrorDetail = device.ErrorDetail;
    result.CashControlId = device.CashControlId;
    PublishResult(result);
}

void PayCashOperation::SenSorSendFinish(const KorContext& ctx, int64_t kind) {
    const std::string& key = ctx.GetUniqueKey();
    Logger().Trace("【{}】START: payCash SenSorSendFinish,reqType={}", key, kind);
    switch (PayCashCompletion(kind, kormyHandler_.GetSequence(ctx))) {
        case PayCashFinish::ReportSafeInfo:
            kordtSendRecv_.SendRequestReportSafeInfo(ctx, kormyHandler_.RequestReportSafeInfo(ctx));
            break;
        case PayCashFinish::NoticeIndata:
            kormyHandler_.SetKormyNoticeIndata(ctx, true);
            std::this_thread::sleep_for(kNoticePause);
            kormyHandler_.SetKormyNoticeAmountData(ctx);
            break;
        case PayCashFinish::NoticeOutdata:
            kormyHandler_.SetKormyNoticeOutdata(ctx, true);
            std::this_thread::sleep_for(kNoticePause);
            kormyHandler_.SetKormyNoticeAmountData(ctx);
            break;
        case PayCashFinish::None:
            break;
    }
    Logger().Trace("【{}】END: payCash SenSorSendFinish", key);
}
