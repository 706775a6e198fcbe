#include "interfaces/request_handler.h"

#include <fmt/core.h>

#include "pkg/lib/scope_exit.h"

RequestHandler::RequestHandler(MqttRepository& mqtt, LoggerRepository& logger,
                               SystemLogEvents& syslog, RequestHandlerLabels labels)
    : mqtt_(mqtt),
      logger_(logger),
      syslog_(syslog),
      labels_(std::move(labels)),
      requestTopic_(fmt::format("{}/{}", topics::kMoney, labels_.RequestName)),
      resultTopic_(fmt::format("{}/{}", topics::kMoney, labels_.ResultName)) {}

const std::string& RequestHandler::RequestTopic() const {
    return requestTopic_;
}

const std::string& RequestHandler::ResultTopic() const {
    return resultTopic_;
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
    const lib::ScopeExit endLine([&] {
        logger_.Trace("【{}】END:要求受信 {} {}", ctx.GetUniqueKey(), labels_.RequestName,
                      labels_.Label);
    });
    Handle(ctx, body);
}

// The system-log notice first, the result right behind it; both are logged once sent.
void RequestHandler::publishText(std::string text, int64_t event) {
    std::vector<OutgoingMessage> messages;  // moved in: a list initialiser would copy them
    messages.reserve(2);
    messages.push_back(syslog_.SystemLogMessage(event, "", kSyslogLogData));
    messages.push_back({resultTopic_, std::move(text)});
    mqtt_.PublishAll(messages);
}
