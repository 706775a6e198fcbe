/*
 * Sends a sales-info request and blocks the caller until the answer or the time-out, while the
 * answer itself travels through the caller's reply queue. Each request is registered twice: in
 * recvControlMap_ for the queue and in waitManager_ for the wake-up, both under ProcessId and
 * RequestId. The subscription set up by Start brings the answer in; the receiver fills the queue
 * first and wakes the sender second.
 */
#include "interfaces/payment_send_recv.h"

#include <fmt/format.h>

#include "domain/json_mapping.h"
#include "domain/topics.h"
#include "pkg/lib/log_text.h"

namespace {

std::string topicOf(const char* name) {
    return fmt::format("{}/{}", topics::kPayment, name);
}

// END line on every way out.
class EndLine {
  public:
    EndLine(LoggerRepository& logger, const KorContext& ctx) : logger_(logger), ctx_(ctx) {}
    ~EndLine() { logger_.Trace("【{}】END:paymentSendRecv sendRequest", ctx_.GetUniqueKey()); }
    EndLine(const EndLine&) = delete;
    EndLine& operator=(const EndLine&) = delete;

  private:
    LoggerRepository& logger_;
    const KorContext& ctx_;
};

}  // namespace

paymentSendRecv::paymentSendRecv(MqttRepository& mqtt, LoggerRepository& logger, IWait& waitManager,
                                 int64_t timeoutMs)
    : mqtt_(mqtt), logger_(logger), waitManager_(waitManager), timeoutMs_(timeoutMs) {}

std::string paymentSendRecv::ResultTopic() {
    return topicOf(ResultGetSalesinfo::kTopicName);
}

void paymentSendRecv::Start() {
    // The callback holds a bare this, so the object must stay alive while the subscription is in
    // place.
    mqtt_.Subscribe(ResultTopic(),
                    [this](const std::string& body) { RecvRequestGetSalesInfo(body); });
}

void paymentSendRecv::Stop() {
    mqtt_.Unsubscribe(ResultTopic());
}

void paymentSendRecv::SendRequestGetSalesInfo(const KorContext& ctx,
                                              std::shared_ptr<SalesInfoReplyQueue> reply,
                                              const RequestGetSalesinfo& request) {
    const std::string& key = ctx.GetUniqueKey();
    logger_.Trace("【{}】START:paymentSendRecv sendRequest", key);
    const EndLine end(logger_, ctx);
    const RequestInfo& header = request.RequestInfo;
    // ProcessId "P1" and RequestId "7" give "P1_7"; the receiver rebuilds the same id from the
    // answer's header, so both sides must join the parts alike.
    const std::string controlId = header.ProcessId + "_" + header.RequestId;
    const std::string resultTopic = ResultTopic();
    // Registered before publishing, because the answer may arrive before Publish returns and must
    // find its queue.
    recvControlMap_.Register(controlId, resultTopic, std::move(reply));
    // Releases the control id with an error on every way out unless the answer came first.
    const ControlIdGuard control(recvControlMap_, controlId);

    const std::string body = json::Encode(request);
    const WaitInfo entry = waitManager_.MakeWaitInfo(ctx, header.ProcessId, header.RequestId, body);
    // Declared after control and therefore destroyed before it: the wait entry goes first, then
    // the control id, and the END line comes last.
    const WaitEntryGuard guard(waitManager_, ctx, header.ProcessId, header.RequestId);
    const std::string topic = topicOf(RequestGetSalesinfo::kTopicName);
    if (!mqtt_.Publish(topic, body)) {
        logger_.Error("【{}】- Publish:{} connection closed", key, topic);
        return;
    }
    if (!waitManager_.WaitResultInfo(ctx, entry, timeoutMs_)) {
        // Logged as a time-out only while the control id is still pending; an id already settled
        // returns silently.
        if (recvControlMap_.Pending(controlId))
            logger_.Debug("【{}】- wait.WaitResultInfo: timeout TOPIC={}", key, resultTopic);
        return;
    }
    if (!waitManager_.GetWaitInfo(ctx, header.ProcessId, header.RequestId))
        logger_.Debug("【{}】- wait.GetWaitInfo error", key);
}

void paymentSendRecv::RecvRequestGetSalesInfo(const std::string& body) {
    const KorContext ctx(ResultGetSalesinfo::kTopicName);
    const std::string& key = ctx.GetUniqueKey();
    logger_.Trace("【{}】START:paymentSendRecv SendRequestGetSalesInfo", key);
    ResultGetSalesinfo result;
    const json::DecodeResult decoded = json::Decode(body, result);
    if (!decoded.Ok()) {
        logger_.Error("paymentSendRecv SendRequestGetSalesInfo json.Unmarshal:{}", decoded.error);
        // Without a decoded header there is no control id to address, so the error is raised by
        // the result topic given at registration.
        recvControlMap_.RecvError(ResultTopic());
        return;
    }
    const RequestInfo& header = result.RequestInfo;
    logger_.Trace("【{}】- RequestID {}", key, lib::Escaped(header.RequestId));
    // Delivered before the sender wakes, so its release on the way out finds nothing.
    const bool delivered =
        recvControlMap_.Deliver(header.ProcessId + "_" + header.RequestId, result);
    const bool waited = waitManager_.SetWaitInfo(ctx, header.ProcessId, header.RequestId, body);
    // Both lookups run whatever the other finds; the answer counts as unexpected only when neither
    // the queue nor a waiting sender matched.
    if (!delivered && !waited) {
        logger_.Debug("【{}】待機情報無\n", key);
        return;
    }
    if (delivered) logger_.Trace("【{}】END:paymentSendRecv SendRequestGetSalesInfo", key);
}

std::unique_ptr<paymentSendRecv> NewPaymentSendRecv(MqttRepository& mqtt, LoggerRepository& logger,
                                                    IWait& waitManager) {
    return std::make_unique<paymentSendRecv>(mqtt, logger, waitManager);
}
