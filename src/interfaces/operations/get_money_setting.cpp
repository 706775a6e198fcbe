/*
 * Answers a query for the money settings with a copy taken inside the engine's change call, since
 * the query may itself write dates into them. The base class decodes and publishes; Handle fills
 * the envelope and supplies the callback that stamps and copies.
 */
#include "interfaces/operations/get_money_setting.h"

#include "pkg/lib/date_time.h"
#include "usecases/money_setting_changes.h"

namespace {

RequestHandlerLabels getMoneySettingLabels() {
    RequestHandlerLabels labels;
    labels.RequestName = "request_get_moneysetting";
    labels.ResultName = "result_get_moneysetting";
    labels.Label = "金銭設定取得要求";
    labels.DecodeErrorTag = "getMoneySetting recvRequest";
    labels.SuccessEvent = 57;
    labels.FailureEvent = 58;
    return labels;
}

}  // namespace

GetMoneySettingOperation::GetMoneySettingOperation(MqttRepository& mqtt, LoggerRepository& logger,
                                                   SystemLogEvents& syslogMng,
                                                   CashEngine& kormyHandler)
    : RequestHandler(mqtt, logger, syslogMng, getMoneySettingLabels()),
      kormyHandler_(kormyHandler) {}

void GetMoneySettingOperation::Handle(const KorContext& ctx, const std::string& body) {
    RequestInfoOnly request;
    // A request that does not decode ends here, before the live settings are touched.
    if (!DecodeRequest(ctx, body, request)) return;

    ResultGetMoneySetting result;
    result.Envelope.RequestInfo = request.RequestInfo;
    result.Envelope.Result = true;
    // Read once per request, so parts stamped together carry the same date and time.
    const lib::DateTimeText now = lib::GeDateTime();
    kormyHandler_.ChangeMoneySetting([&](MoneySetting& setting) {
        // Stamping comes before the copy, or the answer would lack the dates just set. `setting`
        // is a reference to the engine's settings, `result` the local answer that is published
        // after the call.
        StampMissingDates(setting, now);
        result.MoneySetting = setting;
    });
    PublishResult(result);
}

std::unique_ptr<GetMoneySettingOperation> NewRequestGetMoneySetting(MqttRepository& mqtt,
                                                                    LoggerRepository& logger,
                                                                    SystemLogEvents& syslogMng,
                                                                    CashEngine& kormyHandler) {
    return std::make_unique<GetMoneySettingOperation>(mqtt, logger, syslogMng, kormyHandler);
}
