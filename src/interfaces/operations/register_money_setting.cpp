/*
 * Applies a client's money-setting request and answers it. Handle decodes the body, merges the
 * carried parts into the engine's settings and writes the settings file inside one engine
 * callback, then publishes the result and has the cash limits judged again. The factory at the end
 * passes its references on to the operation unchanged.
 */
#include "interfaces/operations/register_money_setting.h"

#include "pkg/lib/date_time.h"

namespace {

RequestHandlerLabels registerMoneySettingLabels() {
    RequestHandlerLabels labels;
    labels.RequestName = "request_register_moneysetting";
    labels.ResultName = "result_register_moneysetting";
    labels.Label = "金銭設定登録要求";
    labels.DecodeErrorTag = "registerMoneySetting recvRequest";
    labels.SuccessEvent = 55;
    labels.FailureEvent = 56;
    return labels;
}

}  // namespace

RegisterMoneySettingOperation::RegisterMoneySettingOperation(MqttRepository& mqtt,
                                                             LoggerRepository& logger,
                                                             SystemLogEvents& syslogMng,
                                                             CashEngine& kormyHandler,
                                                             SettingsWriter& iniService)
    : RequestHandler(mqtt, logger, syslogMng, registerMoneySettingLabels()),
      kormyHandler_(kormyHandler),
      iniService_(iniService) {}

void RegisterMoneySettingOperation::Handle(const KorContext& ctx, const std::string& body) {
    // A body with a part of the wrong shape is refused whole: nothing of it is applied.
    RequestRegisterMoneySetting request;
    if (!DecodeRequest(ctx, body, request)) return;

    // Taken once, so the parts replaced by one request share the same stamp; waiting for the
    // settings' lock does not move it.
    const lib::DateTimeText now = lib::GeDateTime();
    // Merge and file write stay in one callback: with the write outside, an earlier registration
    // could overwrite the file of a later one.
    kormyHandler_.ChangeMoneySetting([&](MoneySetting& setting) {
        MergeMoneySetting(setting, request.Parts, now);
        iniService_.MultipleUpdateIni(ctx, MoneySettingIniValues(setting));
    });

    ResultEnvelope result;
    result.RequestInfo = request.RequestInfo;
    result.Result = true;
    Logger().Trace("【{}】START: registerMoneySetting SendResult", ctx.GetUniqueKey());
    PublishResult(result);
    Logger().Trace("【{}】END: registerMoneySetting SendResult", ctx.GetUniqueKey());

    // Must come after the callback, since the judgement needs the merged limits; coming after the
    // answer, it does not delay the client.
    kormyHandler_.RecheckAmountLimit(ctx);
}

std::unique_ptr<RegisterMoneySettingOperation> NewRequestRegisterMoneySetting(
    MqttRepository& mqtt, LoggerRepository& logger, SystemLogEvents& syslogMng,
    CashEngine& kormyHandler, SettingsWriter& iniService) {
    return std::make_unique<RegisterMoneySettingOperation>(mqtt, logger, syslogMng, kormyHandler,
                                                           iniService);
}
