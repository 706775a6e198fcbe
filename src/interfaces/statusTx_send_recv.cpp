/*
 * Exchanges requests with the status service and tells the money operations when their report was
 * answered. Sending blocks in SendAndWait; the answer arrives through a subscription, where
 * handOver decodes it and wakes the sender by ProcessId and RequestId. For supply and payment
 * answers the receiver then picks the operation to notify from the money handler's current
 * sequence, not from the answer's content. The operation handlers are held as pointers that may be
 * null, in which case nothing is notified.
 */
#include "interfaces/statusTx_send_recv.h"

#include <fmt/format.h>

#include "domain/json_mapping.h"
#include "domain/sequence_details.h"
#include "domain/topics.h"
#include "interfaces/peer_request.h"
#include "pkg/lib/log_text.h"

namespace {

namespace seq = domain::sequence;

// Completion kinds an answer of the status service raises.
constexpr int64_t kKindStatusReported = 4;
// Used only for the refund-balance payout; the other steps routed here report kKindStatusReported.
constexpr int64_t kKindOutCashStatusReported = 2;

// The order is fixed: Start binds callbacks by index, 0 to supply, 1 to payment, 2 to status and 3
// to staff operation. Moving an entry without changing Start would send answers to the wrong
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

statusTxSendRecv::statusTxSendRecv(MqttRepository& mqtt, LoggerRepository& logger,
                                   KorMoneyHandlerRepository& korMoneyHandler, IWait& waitManager,
                                   int64_t timeoutMs)
    : mqtt_(mqtt),
      logger_(logger),
      korMoneyHandler_(korMoneyHandler),
      waitManager_(waitManager),
      timeoutMs_(timeoutMs) {}

std::vector<std::string> statusTxSendRecv::Topics() const {
    std::vector<std::string> topics;
    for (const char* name : kTopicNames) topics.push_back(topicOf(name));
    return topics;
}

void statusTxSendRecv::Start() {
    // Stop walks the same list, so a topic added here is also unsubscribed, but it gets no
    // callback until Start names its index. The callbacks hold a bare this, so the object must
    // outlive its subscriptions.
    const std::vector<std::string> topics = Topics();
    mqtt_.Subscribe(topics[0], [this](const std::string& body) { RecvResultChangeSupply(body); });
    mqtt_.Subscribe(topics[1], [this](const std::string& body) { RecvResultChangePayment(body); });
    mqtt_.Subscribe(topics[2], [this](const std::string& body) { RecvResultStatus(body); });
    mqtt_.Subscribe(topics[3],
                    [this](const std::string& body) { RecvResultChangeStaffOperation(body); });
}

void statusTxSendRecv::Stop() {
    for (const std::string& topic : Topics()) mqtt_.Unsubscribe(topic);
}

// ---------------------------------------------------------------- sending

template <class Request>
bool statusTxSendRecv::sendRequest(const KorContext& ctx, const Request& r) {
    // The request type selects the topic through kTopicName, and its RequestInfo becomes the wait
    // key; the answer must carry the same ids to wake this call.
    return SendAndWait({mqtt_, logger_, waitManager_, timeoutMs_}, ctx, r.RequestInfo,
                       json::Encode(r), topicOf(Request::kTopicName));
}

bool statusTxSendRecv::SendRequestChangeSupply(const KorContext& ctx,
                                               const RequestChangeSupply& r) {
    return sendRequest(ctx, r);
}

bool statusTxSendRecv::SendRequestChangePayment(const KorContext& ctx,
                                                const RequestChangePayment& r) {
    return sendRequest(ctx, r);
}

bool statusTxSendRecv::SendRequestChangeStaffOperation(const KorContext& ctx,
                                                       const RequestChangeStaffOperation& r) {
    return sendRequest(ctx, r);
}

// ---------------------------------------------------------------- receiving

template <class Result>
bool statusTxSendRecv::handOver(const KorContext& ctx, const std::string& body) {
    // Returns true only when a waiting sender was found and woken, which is what allows the caller
    // to raise a completion.
    const std::string& key = ctx.GetUniqueKey();
    Result result;
    const json::DecodeResult decoded = json::Decode(body, result);
    if (!decoded.Ok()) {
        // With no readable header the sender cannot be identified, so it stays blocked until its
        // time-out.
        logger_.Error("【{}】- json.Unmarshal:{}", key, decoded.error);
        return false;
    }
    const RequestInfo& header = result.RequestInfo;
    logger_.Trace("【{}】- RequestID {}", key, lib::Escaped(header.RequestId));
    // Nobody is waiting when, for instance, the answer comes after the sender timed out and
    // removed its entry; such an answer must not complete a step.
    if (!waitManager_.SetWaitInfo(ctx, header.ProcessId, header.RequestId, body)) {
        logger_.Debug("【{}】待機情報無", key);
        return false;
    }
    return true;
}

void statusTxSendRecv::RecvResultChangeSupply(const std::string& body) {
    const KorContext ctx(ResultStatusStatusTx::kTopicName);
    const PeerReceiveTrace trace(logger_, ctx, kPeerName, ResultStatusStatusTx::kTopicName);
    // Read before the sender wakes: its operation goes on to the next step at once.
    const int64_t sequence = korMoneyHandler_.GetSequence(ctx);
    if (!handOver<ResultStatusStatusTx>(ctx, body)) return;
    routeChangeSupply(ctx, sequence);
}

void statusTxSendRecv::routeChangeSupply(const KorContext& ctx, int64_t sequence) {
    // Generic because the handlers have unrelated types. Each pointer is loaded once and the
    // loaded value is both tested and used, so a change in between cannot slip in a null.
    auto finish = [&ctx](auto* handler, int64_t kind) {
        if (handler != nullptr) handler->SenSorSendFinish(ctx, kind);
    };
    switch (sequence) {
        case seq::kInitialReplenishConfirm:
            return finish(moneyInit_.load(), kKindStatusReported);
        case seq::kReverseExchangeOutdata:
            // The exchange has separate callbacks for its two directions, so it bypasses finish:
            // this step reports the outdata side, kGivenCountsExchangeConfirm the indata side.
            if (auto* handler = moneyExchange_.load())
                handler->SenSorOutdataSendFinish(ctx, kKindStatusReported);
            return;
        case seq::kAddReplenishConfirm:
            return finish(moneyAddReplenish_.load(), kKindStatusReported);
        case seq::kGivenCountsExchangeConfirm:
            if (auto* handler = moneyExchange_.load())
                handler->SenSorIndataSendFinish(ctx, kKindStatusReported);
            return;
        // Three different steps end in the same handler with the same kind, so that handler cannot
        // tell them apart by the kind.
        case seq::kRejectBoxCollect:
        case seq::kUnreturnedBoxCollect:
        case seq::kManualSetAmount:
            return finish(setAmount_.load(), kKindStatusReported);
        case seq::kMiddleCollectOutStart:
        case seq::kFullCollectOutStart:
        case seq::kSalesCollect:
            return finish(moneyCollect_.load(), kKindStatusReported);
        // For example, kTradeOutRefundBalance reaches outCash_ with kind 2, whereas kSalesCollect
        // reaches moneyCollect_ with kind 4.
        case seq::kTradeOutRefundBalance:
            return finish(outCash_.load(), kKindOutCashStatusReported);
        // Other sequences raise no completion, though their sender has already been woken by
        // handOver.
        default:
            return;
    }
}

void statusTxSendRecv::RecvResultChangePayment(const std::string& body) {
    const KorContext ctx(ResultChangePayment::kTopicName);
    const PeerReceiveTrace trace(logger_, ctx, kPeerName, ResultChangePayment::kTopicName);
    // Taken ahead of handOver as for supply answers: the woken sender could move the sequence on
    // and the test below would then see the next step.
    const int64_t sequence = korMoneyHandler_.GetSequence(ctx);
    if (!handOver<ResultChangePayment>(ctx, body)) return;
    // A payment answer completes a step only during the reverse exchange's payout; at other times
    // waking the sender is all it does.
    if (sequence != seq::kReverseExchangeOutdata) return;
    if (auto* handler = moneyExchange_.load())
        handler->SenSorOutdataSendFinish(ctx, kKindStatusReported);
}

void statusTxSendRecv::RecvResultStatus(const std::string& body) {
    const KorContext ctx(ResultStatusStatusTx::kStatusTopicName);
    logger_.Debug("【{}】応答受信[精算機状態管理] result_status", ctx.GetUniqueKey());
    // The return value is dropped because no operation step depends on this answer; it only
    // releases the sender waiting under its header.
    handOver<ResultStatusStatusTx>(ctx, body);
}

void statusTxSendRecv::RecvResultChangeStaffOperation(const std::string& body) {
    const KorContext ctx(ResultChangeStaffOperation::kTopicName);
    const PeerReceiveTrace trace(logger_, ctx, kPeerName, ResultChangeStaffOperation::kTopicName);
    // Likewise ends at the wake-up: the sender learns the outcome from the return value of
    // SendRequestChangeStaffOperation.
    handOver<ResultChangeStaffOperation>(ctx, body);
}

std::unique_ptr<statusTxSendRecv> NewStatusTXSendRecv(MqttRepository& mqtt,
                                                      LoggerRepository& logger,
                                                      KorMoneyHandlerRepository& korMoneyHandler,
                                                      IWait& waitManager) {
    return std::make_unique<statusTxSendRecv>(mqtt, logger, korMoneyHandler, waitManager);
}
