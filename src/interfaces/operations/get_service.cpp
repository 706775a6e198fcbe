/*
 * Answers a poll for the service state from the status store and changes nothing. Start subscribes
 * Handle, which decodes, reads the flag and publishes the result in one pass.
 */
#include "interfaces/operations/get_service.h"

#include <fmt/core.h>

#include "domain/json_mapping.h"
#include "domain/kor_context.h"
#include "domain/service_messages.h"
#include "domain/topics.h"

namespace {

std::string moneyTopic(const char* name) {
    return fmt::format("{}/{}", topics::kMoney, name);
}

}  // namespace

GetServiceOperation::GetServiceOperation(MqttRepository& mqtt, LoggerRepository& logger,
                                         StatusStore& korMoneyNoticeManager)
    : mqtt_(mqtt), logger_(logger), korMoneyNoticeManager_(korMoneyNoticeManager) {}

void GetServiceOperation::Start() {
    // The callback refers to this object, which therefore has to live until the topic is
    // unsubscribed.
    mqtt_.Subscribe(moneyTopic(RequestGetService::kTopicName),
                    [this](const std::string& body) { Handle(body); });
}

void GetServiceOperation::Stop() {
    mqtt_.Unsubscribe(moneyTopic(RequestGetService::kTopicName));
}

void GetServiceOperation::Handle(const std::string& body) {
    const KorContext ctx(RequestGetService::kTopicName);
    RequestGetService request;
    const json::DecodeResult decoded = json::Decode(body, request);
    // A body that does not decode is logged and left unanswered; the client gets no result with
    // false.
    if (!decoded.Ok()) {
        logger_.Error("getService recvResuestGetService json.Unmarshal:{}", decoded.error);
        return;
    }
    ResultGetService result;
    result.RequestInfo = request.RequestInfo;
    // Says that the query was answered, not that the service runs: a stopped service gives Result
    // true with StatusService false.
    result.Result = true;
    // A start request stores its true after the cash-count exchange, so a poll during that
    // exchange can still read the earlier state.
    result.StatusService = korMoneyNoticeManager_.GetStatusServiceData(ctx).StatusService;
    mqtt_.Publish(moneyTopic(ResultGetService::kTopicName), json::Encode(result));
}

std::unique_ptr<GetServiceOperation> NewRequestGetService(MqttRepository& mqtt,
                                                          LoggerRepository& logger,
                                                          StatusStore& korMoneyNoticeManager) {
    return std::make_unique<GetServiceOperation>(mqtt, logger, korMoneyNoticeManager);
}
