/*
 * Sends three kinds of report to the status service and blocks each caller until the matching
 * answer arrives or the time-out ends. Requests share one template for sending, and answers share
 * another that decodes the body and wakes the sender through the wait manager, by process id and
 * request id. The link keeps no record of its own about pending requests: the wait manager is the
 * only place where sending and receiving tasks meet. Start has to run before a send, or the answer
 * topics are not yet subscribed.
 */
#include "interfaces/links/status_service_link.h"

#include <fmt/core.h>

#include "domain/json_mapping.h"
#include "domain/topics.h"
#include "interfaces/links/peer_request.h"
#include "pkg/lib/log_text.h"

namespace {

// Start picks the receivers by position in this list, so both must change together.
// ResultStatusStatusTx appears under two topic names, at index 0 and 2, and each has its own
// receiver.
const char* const kTopicNames[] = {
    ResultStatusStatusTx::kTopicName,
    ResultChangePayment::kTopicName,
    ResultStatusStatusTx::kStatusTopicName,
    ResultChangeStaffOperation::kTopicName,
};

constexpr const char* kPeerName = "精算機状態管理";

std::string topicOf(const char* name) {
    return fmt::format("{}/{}", topics::kStatus, name);
}

}  // namespace

StatusServiceLink::StatusServiceLink(MqttRepository& mqtt, LoggerRepository& logger,
                                     ReplyWaits& waitManager, int64_t timeoutMs)
    : mqtt_(mqtt),
      logger_(logger),
      waitManager_(waitManager),
      timeoutMs_(timeoutMs) {}

std::vector<std::string> StatusServiceLink::Topics() const {
    std::vector<std::string> topics;
    for (const char* name : kTopicNames) topics.push_back(topicOf(name));
    return topics;
}

void StatusServiceLink::Start() {
    const std::vector<std::string> topics = Topics();
    mqtt_.Subscribe(topics[0], [this](const std::string& body) { RecvResultChangeSupply(body); });
    mqtt_.Subscribe(topics[1], [this](const std::string& body) { RecvResultChangePayment(body); });
    mqtt_.Subscribe(topics[2], [this](const std::string& body) { RecvResultStatus(body); });
    mqtt_.Subscribe(topics[3],
                    [this](const std::string& body) { RecvResultChangeStaffOperation(body); });
}

void StatusServiceLink::Stop() {
    // The topics are built again by the same function that Start uses, so the strings match those
    // subscribed.
    for (const std::string& topic : Topics()) mqtt_.Unsubscribe(topic);
}

// ---------------------------------------------------------------- sending

template <class Request>
bool StatusServiceLink::sendRequest(const KorContext& ctx, const Request& r) {
    // The request type supplies both the header and the topic name, so a new report needs only a
    // record with RequestInfo and kTopicName. The template is defined in this source file, which
    // suffices because its callers are here too.
    return SendAndWait({mqtt_, logger_, waitManager_, timeoutMs_}, ctx, r.RequestInfo,
                       json::Encode(r), topicOf(Request::kTopicName));
}

bool StatusServiceLink::SendRequestChangeSupply(const KorContext& ctx,
                                                const RequestChangeSupply& r) {
    // The interface needs one virtual method per request type, since a member template cannot be
    // virtual; the work is done in sendRequest.
    return sendRequest(ctx, r);
}

bool StatusServiceLink::SendRequestChangePayment(const KorContext& ctx,
                                                 const RequestChangePayment& r) {
    return sendRequest(ctx, r);
}

bool StatusServiceLink::SendRequestChangeStaffOperation(const KorContext& ctx,
                                                        const RequestChangeStaffOperation& r) {
    return sendRequest(ctx, r);
}

// ---------------------------------------------------------------- receiving

template <class Result>
bool StatusServiceLink::handOver(const KorContext& ctx, const std::string& body) {
    const std::string& key = ctx.GetUniqueKey();
    Result result;
    // Decoding serves to check the body and to read the ids in its header. The decoded record is
    // dropped at the end, and the wait manager gets the original text.
    const json::DecodeResult decoded = json::Decode(body, result);
    if (!decoded.Ok()) {
        logger_.Error("【{}】- json.Unmarshal:{}", key, decoded.error);
        return false;
    }
    const RequestInfo& header = result.RequestInfo;
    logger_.Trace("【{}】- RequestID {}", key, lib::Escaped(header.RequestId));
    // False means that no wait entry fits these ids, as with an answer that comes after its sender
    // has timed out. That is logged at debug level only, while an undecodable body is an error.
    if (!waitManager_.SetWaitInfo(ctx, header.ProcessId, header.RequestId, body)) {
        logger_.Debug("【{}】待機情報無", key);
        return false;
    }
    return true;
}

// An answer only wakes its sender: the operation's finishing chain waits for it and goes on.
void StatusServiceLink::RecvResultChangeSupply(const std::string& body) {
    const KorContext ctx(ResultStatusStatusTx::kTopicName);
    // The trace is a named local so that it lives until handOver has returned; an unnamed
    // temporary would be destroyed at the end of its own statement.
    const PeerReceiveTrace trace(logger_, ctx, kPeerName, ResultStatusStatusTx::kTopicName);
    // The returned bool is dropped on purpose here: handOver has already logged a failure, and
    // there is no further step that depends on it.
    handOver<ResultStatusStatusTx>(ctx, body);
}

void StatusServiceLink::RecvResultChangePayment(const std::string& body) {
    const KorContext ctx(ResultChangePayment::kTopicName);
    const PeerReceiveTrace trace(logger_, ctx, kPeerName, ResultChangePayment::kTopicName);
    handOver<ResultChangePayment>(ctx, body);
}

void StatusServiceLink::RecvResultStatus(const std::string& body) {
    const KorContext ctx(ResultStatusStatusTx::kStatusTopicName);
    // Logged before decoding, so the line appears for an unreadable body as well. This receiver
    // uses the plain line in place of a PeerReceiveTrace.
    logger_.Debug("【{}】応答受信[精算機状態管理] result_status", ctx.GetUniqueKey());
    handOver<ResultStatusStatusTx>(ctx, body);
}

void StatusServiceLink::RecvResultChangeStaffOperation(const std::string& body) {
    const KorContext ctx(ResultChangeStaffOperation::kTopicName);
    const PeerReceiveTrace trace(logger_, ctx, kPeerName, ResultChangeStaffOperation::kTopicName);
    handOver<ResultChangeStaffOperation>(ctx, body);
}

std::unique_ptr<StatusServiceLink> NewStatusServiceLink(MqttRepository& mqtt,
                                                        LoggerRepository& logger,
                                                        ReplyWaits& waitManager) {
    // The time-out is left at the constructor's default, WaitManager::kDefaultTimeoutMs; a caller
    // that needs another value has to construct the link directly.
    return std::make_unique<StatusServiceLink>(mqtt, logger, waitManager);
}
