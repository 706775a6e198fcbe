/*
 * Exchanges terminal information and safe reports with the data service over MQTT. A sender blocks
 * in SendAndWait until the matching answer comes in; receive decodes that answer, completes the
 * wait and only then routes the result. InitialDbData sets the cash engine's sequence to kStartUp,
 * by which routeTermInfo later recognises the start-up answer and lets finishStartUp set
 * startUpDone_. That flag, guarded by startUpMutex_, links the receiving side back to the callers
 * blocked in GetInitializeDbData.
 */
#include "interfaces/links/data_service_link.h"

#include <fmt/core.h>

#include <chrono>

#include "domain/json_mapping.h"
#include "domain/sequence_details.h"
#include "domain/topics.h"
#include "interfaces/links/peer_request.h"
#include "pkg/lib/log_text.h"

namespace {

namespace seq = domain::sequence;

constexpr int64_t kKindSent = 2;
constexpr const char* kPeerName = "稼働データ管理";
// Also bounds how late GetInitializeDbData notices a stop, because a stop does not notify
// startUpCv_.
constexpr auto kStartUpLogPeriod = std::chrono::seconds(1);

// Subscribing, unsubscribing and publishing all build their topics here, so the strings match
// exactly.
std::string topicOf(const char* name) {
    return fmt::format("{}/{}", topics::kDbdata, name);
}

}  // namespace

DataServiceLink::DataServiceLink(MqttRepository& mqtt, LoggerRepository& logger,
                                 const OperationRegistry& operations, CashEngine& korMoneyHandler,
                                 ReplyWaits& waitManager, int64_t timeoutMs)
    : mqtt_(mqtt),
      logger_(logger),
      operations_(operations),
      korMoneyHandler_(korMoneyHandler),
      waitManager_(waitManager),
      timeoutMs_(timeoutMs) {}

// Stop unsubscribes from this list while Start names its topics itself, so a topic added to one
// must be added to the other.
std::vector<std::string> DataServiceLink::Topics() const {
    return {topicOf(ResultReportSafeInfo::kTopicName), topicOf(ResultGetTermInfoNow::kTopicName)};
}

void DataServiceLink::Start() {
    // The handlers capture this, so the link must exist for as long as they can be called.
    mqtt_.Subscribe(topicOf(ResultReportSafeInfo::kTopicName),
                    [this](const std::string& body) { RecvResultReportSafeInfo(body); });
    mqtt_.Subscribe(topicOf(ResultGetTermInfoNow::kTopicName),
                    [this](const std::string& body) { RecvResultGetTermInfoNow(body); });
}

void DataServiceLink::Stop() {
    for (const auto& topic : Topics()) mqtt_.Unsubscribe(topic);
}

// ---------------------------------------------------------------- sending

bool DataServiceLink::sendRequest(const KorContext& ctx, const RequestInfo& header,
                                  const std::string& body, const char* topicName,
                                  const StopRequested& stopRequested) {
    const PeerLink link{mqtt_, logger_, waitManager_, timeoutMs_};
    return SendAndWait(link, ctx, header, body, topicOf(topicName), stopRequested);
}

bool DataServiceLink::SendRequestGetTermInfoNow(const KorContext& ctx,
                                                const RequestGetTermInfoNow& request) {
    // The empty stop condition makes this one uninterrupted wait of up to timeoutMs_.
    return sendRequest(ctx, request.RequestInfo, json::Encode(request), RequestGetTermInfoNow::kTopicName,
                {});
}

bool DataServiceLink::SendRequestReportSafeInfo(const KorContext& ctx,
                                                const RequestReportSafeInfo& request) {
    return sendRequest(ctx, request.RequestInfo, json::Encode(request),
                       RequestReportSafeInfo::kTopicName, {});
}

// ---------------------------------------------------------------- start-up exchange

bool DataServiceLink::InitialDbData(const StopRequested& stopRequested) {
    // A second caller waits here for the running exchange and then finds it done.
    const std::lock_guard single(initialMutex_);
    // Checked under initialMutex_, so a caller that had to wait for another's exchange returns
    // without sending a second request.
    if (startUpDone()) return true;
    const KorContext ctx;
    // Must come before the request goes out: routeTermInfo finishes the start-up only while the
    // sequence is kStartUp.
    korMoneyHandler_.SetSequence(ctx, seq::kStartUp);
    RequestGetTermInfoNow request;
    // Made once, outside the loop, so every repeat waits under the same ids. A late answer to the
    // first request can therefore still complete the wait of the second.
    request.RequestInfo = korMoneyHandler_.NewRequestInfo(ctx);
    const std::string body = json::Encode(request);
    // Asked again only when unanswered: an answer is still being processed when the wait
    // ends, and a second request would restore the safe twice.
    while (!startUpDone() && !(stopRequested && stopRequested())) {
        if (sendRequest(ctx, request.RequestInfo, body, RequestGetTermInfoNow::kTopicName,
                        stopRequested))
            break;
    }
    // An answered request only means that the sender was woken; the receiver may still be
    // restoring the safe. The result therefore comes from the flag, and a stop gives false only if
    // the flag is not yet set.
    return GetInitializeDbData(stopRequested);
}

bool DataServiceLink::GetInitializeDbData(const StopRequested& stopRequested) {
    std::unique_lock lock(startUpMutex_);
    // The flag is tested before the stop condition, so a finished start-up gives true even during
    // a stop. The loop also absorbs spurious wake-ups. stopRequested runs with startUpMutex_ held
    // and must not call back into code that locks it.
    while (!startUpDone_) {
        if (stopRequested && stopRequested()) return false;
        logger_.Debug("DBデータ取得待");
        startUpCv_.wait_for(lock, kStartUpLogPeriod);
    }
    return true;
}

bool DataServiceLink::startUpDone() const {
    std::lock_guard lock(startUpMutex_);
    return startUpDone_;
}

// The safe inventory is restored before the sequence goes back to 0 and before start-up
// may go on, so nothing overtakes the restoring.
void DataServiceLink::finishStartUp(const KorContext& ctx, const ResultGetTermInfoNow& result) {
    korMoneyHandler_.KordtInfoSave(ctx, result);
    korMoneyHandler_.SetSequence(ctx, seq::kNone);
    {
        // Setting the flag under the mutex keeps a waiter from missing the notification between
        // its test and its wait.
        std::lock_guard lock(startUpMutex_);
        startUpDone_ = true;
    }
    startUpCv_.notify_all();
}

// ---------------------------------------------------------------- receiving

// Decodes a result, completes its waiting sender and, when somebody waited, routes it.
template <class Result, class Route>
void DataServiceLink::receive(const std::string& message, const Route& route) {
    const KorContext ctx(Result::kTopicName);
    // Refers to ctx, so it must be declared after it; its destructor writes the END line on the
    // early returns too.
    const PeerReceiveTrace trace(logger_, ctx, kPeerName, Result::kTopicName);
    Result result;
    const json::DecodeResult decoded = json::Decode(message, result);
    if (!decoded.Ok()) {
        logger_.Error("kordtSendRecv RecvResultReportSafeInfo json.Unmarshal:{}", decoded.error);
        return;
    }
    logger_.Trace("【{}】- RequestID {}", ctx.GetUniqueKey(),
                  lib::Escaped(result.RequestInfo.RequestId));
    // This wakes the sender before route runs, so the sender may return while the result is still
    // being handled. An answer nobody waits for, such as one arriving after the time-out, is not
    // routed.
    if (!waitManager_.SetWaitInfo(ctx, result.RequestInfo.ProcessId, result.RequestInfo.RequestId,
                                  message)) {
        logger_.Debug("【{}】待機情報無\n", ctx.GetUniqueKey());
        return;
    }
    route(ctx, result);
}

void DataServiceLink::RecvResultGetTermInfoNow(const std::string& message) {
    receive<ResultGetTermInfoNow>(
        message, [this](const KorContext& ctx, const auto& result) { routeTermInfo(ctx, result); });
}

void DataServiceLink::routeTermInfo(const KorContext& ctx, const ResultGetTermInfoNow& result) {
    // The queries' answers go by the header they echo: a query never sets the step a money
    // operation's answers are routed by.
    if (auto* handler = operations_.amountCash.load(); handler && handler->SendResult(ctx, result))
        return;
    // The pointer is loaded once, so the null test and the call see the same handler. A handler
    // returning true has taken the answer and ends the routing.
    if (auto* handler = operations_.salesInfo.load();
        handler && handler->SenSorSendFinish(ctx, kKindSent, result.RequestInfo))
        return;
    // Reached when neither query handler took the answer; outside the start-up sequence it is then
    // dropped.
    if (korMoneyHandler_.GetSequence(ctx) == seq::kStartUp) finishStartUp(ctx, result);
}

// A money operation's report needs no routing: its answer only wakes the operation's
// finishing chain, which waits for it. A clear's answer is its client's, by the header.
void DataServiceLink::RecvResultReportSafeInfo(const std::string& message) {
    receive<ResultReportSafeInfo>(message, [this](const KorContext& ctx, const auto& result) {
        // The return value is not used: the cash engine gets every routed report, whether or not a
        // clear is registered.
        if (auto* handler = operations_.clearCashInfo.load()) handler->SendResult(ctx, result);
        korMoneyHandler_.RecvRequestReportSafeInfo(ctx, result);
    });
}

std::unique_ptr<DataServiceLink> NewDataServiceLink(MqttRepository& mqtt, LoggerRepository& logger,
                                                    const OperationRegistry& operations,
                                                    CashEngine& korMoneyHandler,
                                                    ReplyWaits& waitManager) {
    // The time-out stays at the constructor's default, WaitManager::kDefaultTimeoutMs.
    return std::make_unique<DataServiceLink>(mqtt, logger, operations, korMoneyHandler,
                                             waitManager);
}
