/*
 * Asks the payment service for sales information and passes the answer to the caller's queue. Each
 * request is registered twice under its process and request ids: in recvControlMap_, which holds
 * the reply queue, and in the wait manager, which blocks the sending thread. The receiver first
 * delivers the decoded result to the queue and then wakes the sender, whose guards remove both
 * registrations on the way out.
 */
#include "interfaces/links/payment_service_link.h"

#include <fmt/core.h>

#include "domain/json_mapping.h"
#include "domain/topics.h"
#include "pkg/lib/log_text.h"
#include "pkg/lib/scope_exit.h"

namespace {

std::string topicOf(const char* name) {
    return fmt::format("{}/{}", topics::kPayment, name);
}

}  // namespace

PaymentServiceLink::PaymentServiceLink(MqttRepository& mqtt, LoggerRepository& logger,
                                       ReplyWaits& waitManager, int64_t timeoutMs)
    : mqtt_(mqtt), logger_(logger), waitManager_(waitManager), timeoutMs_(timeoutMs) {}

// Start, Stop, Register and RecvError must all use this same string.
std::string PaymentServiceLink::ResultTopic() {
    return topicOf(ResultGetSalesinfo::kTopicName);
}

void PaymentServiceLink::Start() {
    mqtt_.Subscribe(ResultTopic(),
                    [this](const std::string& body) { RecvRequestGetSalesInfo(body); });
}

void PaymentServiceLink::Stop() {
    mqtt_.Unsubscribe(ResultTopic());
}

void PaymentServiceLink::SendRequestGetSalesInfo(const KorContext& ctx,
                                                 std::shared_ptr<SalesInfoReplyQueue> reply,
                                                 const RequestGetSalesinfo& request) {
    const std::string& key = ctx.GetUniqueKey();
    logger_.Trace("【{}】START:paymentSendRecv sendRequest", key);
    // Declared before the two guards and so destroyed after them: the END line is written once
    // both registrations are released.
    const lib::ScopeExit endLine(
        [&] { logger_.Trace("【{}】END:paymentSendRecv sendRequest", key); });
    const RequestInfo& header = request.RequestInfo;
    // The receiver rebuilds this key from the echoed header; process id "12" and request id "7"
    // give "12_7" on both sides.
    const std::string controlId = header.ProcessId + "_" + header.RequestId;
    const std::string resultTopic = ResultTopic();
    // Done before publishing, so that even an immediate answer finds its queue. The queue pointer
    // is moved away here and must not be used afterwards.
    recvControlMap_.Register(controlId, resultTopic, std::move(reply));
    // Releases the control id with an error on every way out unless the answer came first.
    const ControlIdGuard control(recvControlMap_, controlId);

    const std::string body = json::Encode(request);
    // The wait entry too must exist before Publish, or a fast answer would find no one to wake.
    const WaitInfo entry = waitManager_.MakeWaitInfo(ctx, header.ProcessId, header.RequestId, body);
    const WaitEntryGuard guard(waitManager_, ctx, header.ProcessId, header.RequestId);
    const std::string topic = topicOf(RequestGetSalesinfo::kTopicName);
    // Without a connection there is nothing to wait for; the control guard reports the error to
    // the caller.
    if (!mqtt_.Publish(topic, body)) {
        logger_.Error("【{}】- Publish:{} connection closed", key, topic);
        return;
    }
    if (!waitManager_.WaitResultInfo(ctx, entry, timeoutMs_)) {
        // If the answer was delivered just as the wait ran out, the id is no longer pending and no
        // time-out is logged.
        if (recvControlMap_.Pending(controlId))
            logger_.Debug("【{}】- wait.WaitResultInfo: timeout TOPIC={}", key, resultTopic);
        return;
    }
    // Only logged, since the caller gets its answer through the queue and not from the wait entry.
    if (!waitManager_.GetWaitInfo(ctx, header.ProcessId, header.RequestId))
        logger_.Debug("【{}】- wait.GetWaitInfo error", key);
}

void PaymentServiceLink::RecvRequestGetSalesInfo(const std::string& body) {
    const KorContext ctx(ResultGetSalesinfo::kTopicName);
    const std::string& key = ctx.GetUniqueKey();
    logger_.Trace("【{}】START:paymentSendRecv SendRequestGetSalesInfo", key);
    ResultGetSalesinfo result;
    const json::DecodeResult decoded = json::Decode(body, result);
    if (!decoded.Ok()) {
        logger_.Error("paymentSendRecv SendRequestGetSalesInfo json.Unmarshal:{}", decoded.error);
        // A body that cannot be decoded gives no header to build a control id from, so the error
        // is raised by result topic.
        recvControlMap_.RecvError(ResultTopic());
        return;
    }
    const RequestInfo& header = result.RequestInfo;
    logger_.Trace("【{}】- RequestID {}", key, lib::Escaped(header.RequestId));
    // Delivered before the sender wakes, so its release on the way out finds nothing.
    const bool delivered =
        recvControlMap_.Deliver(header.ProcessId + "_" + header.RequestId, result);
    // Called whether or not the delivery succeeded, and kept out of the condition below so that
    // short-circuiting cannot skip it.
    const bool waited = waitManager_.SetWaitInfo(ctx, header.ProcessId, header.RequestId, body);
    if (!delivered && !waited) {
        logger_.Debug("【{}】待機情報無\n", key);
        return;
    }
    if (delivered) logger_.Trace("【{}】END:paymentSendRecv SendRequestGetSalesInfo", key);
}

std::unique_ptr<PaymentServiceLink> NewPaymentServiceLink(MqttRepository& mqtt,
                                                          LoggerRepository& logger,
                                                          ReplyWaits& waitManager) {
    return std::make_unique<PaymentServiceLink>(mqtt, logger, waitManager);
}
