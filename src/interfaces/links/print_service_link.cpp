/*
 * Sends print requests over MQTT and matches the replies to their senders through the shared wait
 * manager, by the process id and request id in the message header. A supply answer also leaves its
 * print id in savePrintId_, and status notices are compared with that id before they reach the
 * cash engine. A notice therefore passes only after a supply answer with the same id has been
 * taken in. The receivers decode the body first and drop it with an error line when that fails.
 */
#include "interfaces/links/print_service_link.h"

#include <fmt/core.h>

#include "domain/json_mapping.h"
#include "domain/topics.h"
#include "interfaces/links/peer_request.h"
#include "pkg/lib/log_text.h"

namespace {

std::string topicOf(const std::string& name) {
    return fmt::format("{}/{}", topics::kPrint, name);
}

}  // namespace

// The order is fixed: Start pairs index 0, 1 and 2 with their receivers by position, so moving a
// name here without changing Start would send bodies to the wrong decoder.
const std::vector<std::string> PrintServiceLink::kTopicNamePrint = {
    PrintStatus::kResultTopicName, ResultSupply::kTopicName, PrintStatus::kTopicName};

PrintServiceLink::PrintServiceLink(MqttRepository& mqtt, LoggerRepository& logger,
                                   const OperationRegistry& operations, CashEngine& korMoneyHandler,
                                   ReplyWaits& waitManager, int64_t timeoutMs)
    : mqtt_(mqtt),
      logger_(logger),
      operations_(operations),
      korMoneyHandler_(korMoneyHandler),
      waitManager_(waitManager),
      timeoutMs_(timeoutMs) {}

std::vector<std::string> PrintServiceLink::Topics() const {
    std::vector<std::string> topics;
    for (const std::string& name : kTopicNamePrint) topics.push_back(topicOf(name));
    return topics;
}

void PrintServiceLink::Start() {
    const std::vector<std::string> topics = Topics();
    // The handlers capture this, so the link must stay alive while the bus can still call them.
    mqtt_.Subscribe(topics[0], [this](const std::string& body) { RecvResultStatus(body); });
    mqtt_.Subscribe(topics[1], [this](const std::string& body) { RecvRequestSupply(body); });
    mqtt_.Subscribe(topics[2], [this](const std::string& body) { RecvNoticeStatus(body); });
}

void PrintServiceLink::Stop() {
    for (const std::string& topic : Topics()) mqtt_.Unsubscribe(topic);
}

std::string PrintServiceLink::SavePrintId() const {
    std::lock_guard lock(printIdMutex_);
    return savePrintId_;
}

bool PrintServiceLink::SendRequestSupply(const KorContext& ctx, const RequestSupply& r) {
    return SendAndWait({mqtt_, logger_, waitManager_, timeoutMs_}, ctx, r.RequestInfo,
                       json::Encode(r), topicOf(RequestSupply::kTopicName));
}

// Takes in the answer to SendRequestSupply, a ResultSupply in spite of the method's name. It wakes
// the waiting sender first and then passes the decoded result to the report handler, so the two
// may run at the same time.
void PrintServiceLink::RecvRequestSupply(const std::string& body) {
    const KorContext ctx(ResultSupply::kTopicName);
    const std::string& key = ctx.GetUniqueKey();
    ResultSupply result;
    const json::DecodeResult decoded = json::Decode(body, result);
    if (!decoded.Ok()) {
        logger_.Error("printSendRecv RecvRequestSupply json.Unmarshal:{}", decoded.error);
        return;
    }
    const RequestInfo& header = result.RequestInfo;
    logger_.Trace("【{}】- RequestID {}", key, lib::Escaped(header.RequestId));
    // The id is saved before the sender wakes: the job's first notices may follow the answer
    // at once, in tasks of their own.
    if (!waitManager_.GetWaitInfo(ctx, header.ProcessId, header.RequestId)) {
        // Nobody waits for this answer, for example because it came after the time-out. Leaving
        // before the id is saved keeps the current job's print id, so its notices still match.
        logger_.Debug("【{}】待機情報無", key);
        return;
    }
    {
        std::lock_guard lock(printIdMutex_);
        savePrintId_ = result.PrintId;
    }
    // The wait can end between the lookup above and this call, so the result is tested again; the
    // report handler is not called for a request that has already been given up.
    if (!waitManager_.SetWaitInfo(ctx, header.ProcessId, header.RequestId, body)) {
        logger_.Debug("【{}】待機情報無", key);
        return;
    }
    logger_.Debug("【{}】応答受信[印刷制御] result_supply", key);
    // The pointer is loaded once into a local, so the null test and the call use the same handler
    // even if the registration changes meanwhile. With none registered, the answer has only woken
    // the sender.
    if (PrintReportCallbacks* handler = operations_.printReport.load())
        handler->SendResult(ctx, result);
}

void PrintServiceLink::RecvResultStatus(const std::string& body) {
    const KorContext ctx(PrintStatus::kResultTopicName);
    const std::string& key = ctx.GetUniqueKey();
    PrintStatus status;
    const json::DecodeResult decoded = json::Decode(body, status);
    if (!decoded.Ok()) {
        logger_.Error("printSendRecv RecvResultStatus json.Unmarshal:{}", decoded.error);
        return;
    }
    const RequestInfo& header = status.RequestInfo;
    // The status is decoded only to find the header ids; the waiting sender is given the body as
    // received.
    if (waitManager_.SetWaitInfo(ctx, header.ProcessId, header.RequestId, body)) {
        logger_.Debug("【{}】応答受信[印刷制御] result_status", key);
    } else {
        logger_.Debug("【{}】待機情報無", key);
    }
}

void PrintServiceLink::RecvNoticeStatus(const std::string& body) {
    const KorContext ctx(PrintStatus::kTopicName);
    PrintStatus status;
    const json::DecodeResult decoded = json::Decode(body, status);
    if (!decoded.Ok()) {
        logger_.Error("通知受信[印刷制御] 受信データ不正:{}", decoded.error);
        return;
    }
    // Works on one copy, so both tests see the same id. The empty test matters before the first
    // supply answer: a notice without a print id would otherwise equal the empty saved id and
    // pass. With "A1" saved, a notice for "A2" is dropped.
    const std::string saved = SavePrintId();
    if (saved.empty() || saved != status.PrintId) {
        logger_.Debug("【{}】印刷管理ID不一致", ctx.GetUniqueKey());
        return;
    }
    korMoneyHandler_.RecvPrintALLRequest(ctx, status);
}

std::unique_ptr<PrintServiceLink> NewPrintServiceLink(MqttRepository& mqtt,
                                                      LoggerRepository& logger,
                                                      const OperationRegistry& operations,
                                                      CashEngine& korMoneyHandler,
                                                      ReplyWaits& waitManager) {
    return std::make_unique<PrintServiceLink>(mqtt, logger, operations, korMoneyHandler,
                                              waitManager);
}
