#include "interfaces/request_handler.h"

#include <fmt/format.h>

RequestHandler::RequestHandler(MqttRepository& mqtt, LoggerRepository& logger,
                               SyslogManager& syslog, RequestHandlerLabels labels)
    : mqtt_(mqtt), logger_(logger), syslog_(syslog), labels_(std::move(labels)) {}

std::string RequestHandler::RequestTopic() const {
    return fmt::format("{}/{}", topics::kMoney, labels_.RequestName);
}

std::string RequestHandler::ResultTopic() const {
    return fmt::format("{}/{}", topics::kMoney, labels_.ResultName);
}

void RequestHandler::Start() {
    mqtt_.Subscribe(RequestTopic(), [this](const std::string& body) { receive(body); });
}

void RequestHandler::Stop() {
    mqtt_.Unsubscribe(RequestTopic());
}

void RequestHandler::receive(const std::string& body) {
    const KorContext ctx(labels_.ContextName.empty() ? labels_.RequestName : labels_.ContextName);
    logger_.Trace("【{}】START:要求受信 {} {}", ctx.GetUniqueKey(), labels_.RequestName,
                  labels_.Label);
    // The END line is written on every way out, an exception included.
    struct EndLine {
        RequestHandler& handler;
        const KorContext& ctx;
        ~EndLine() {
            handler.logger_.Trace("【{}】END:要求受信 {} {}", ctx.GetUniqueKey(),
                                  handler.labels_.RequestName, handler.labels_.Label);
        }
    } endLine{*this, ctx};
    Handle(ctx, body);
}

// The system-log notice first, the result right behind it; both are logged once sent.
void RequestHandler::publishText(std::string text, int64_t event) {
    mqtt_.PublishAll({syslog_.SystemLogMessage(event, "", kSyslogLogData),
                      {ResultTopic(), std::move(text)}});
}
