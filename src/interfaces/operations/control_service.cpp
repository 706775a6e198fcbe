/*
 * Takes a start or stop request from the system connection through decoding, an answer and the
 * switch of the components to a stored state. Handle runs these steps in order on the calling
 * thread. In switchOver a stop does all its work in one locked block, while a start takes
 * controlMutex_ twice: first to number itself and switch the components, then, after the unlocked
 * exchanges, to store its state. generation_ links the two blocks, so the second can tell whether
 * another request came in between.
 */
#include "interfaces/operations/control_service.h"

#include <fmt/core.h>

#include "domain/json_mapping.h"
#include "domain/kor_context.h"
#include "domain/service_messages.h"
#include "domain/topics.h"
#include "pkg/lib/log_text.h"
#include "pkg/lib/scope_exit.h"

namespace {

// Start and Stop both build their topic here: the unsubscribe has to name exactly the string that
// was subscribed.
std::string moneyTopic(const char* name) {
    return fmt::format("{}/{}", topics::kMoney, name);
}

}  // namespace

ControlServiceOperation::ControlServiceOperation(MqttRepository& sysMqtt, LoggerRepository& logger,
                                                 StatusStore& korMoneyNoticeManager,
                                                 CashEngine& kormyHandler,
                                                 CashControlRequests& sendRecv,
                                                 ServiceSwitch& services)
    : mqtt_(sysMqtt),
      logger_(logger),
      korMoneyNoticeManager_(korMoneyNoticeManager),
      kormyHandler_(kormyHandler),
      sendRecv_(sendRecv),
      services_(services) {}

std::unique_ptr<ControlServiceOperation> NewRequestControlService(
    MqttRepository& sysMqtt, LoggerRepository& logger, StatusStore& korMoneyNoticeManager,
    CashEngine& kormyHandler, CashControlRequests& sendRecv, ServiceSwitch& services) {
    return std::make_unique<ControlServiceOperation>(sysMqtt, logger, korMoneyNoticeManager,
                                                     kormyHandler, sendRecv, services);
}

// The callback keeps a bare `this`, so the object has to outlive the subscription.
void ControlServiceOperation::Start() {
    mqtt_.Subscribe(moneyTopic(RequestControlService::kTopicName),
                    [this](const std::string& body) { Handle(body); });
}

void ControlServiceOperation::Stop() {
    mqtt_.Unsubscribe(moneyTopic(RequestControlService::kTopicName));
}

// Publishes the record as given, without comparing it with the stored one; that check is in
// storeState. It must not take controlMutex_: storeState calls it with that non-recursive mutex
// held.
void ControlServiceOperation::NoticeControlService(const StatusService& notice) {
    logger_.Trace("START:controlService noticeControlService");
    mqtt_.Publish(moneyTopic("notice_status_service"), json::Encode(notice));
    logger_.Trace("END:controlService noticeControlService");
}

void ControlServiceOperation::Handle(const std::string& body) {
    const KorContext ctx(RequestControlService::kTopicName);
    const std::string& key = ctx.GetUniqueKey();
    logger_.Trace("【{}】START:要求受信 controlService recvResuestControlService", key);
    // Logs the END line on each return, the one after a decode error included. It refers to `key`
    // and `ctx`, which are declared earlier and so are destroyed after it.
    const lib::ScopeExit endLine([&] {
        logger_.Trace("【{}】END:要求受信 controlService recvResuestControlService", key);
    });
    RequestControlService request;
    const json::DecodeResult decoded = json::Decode(body, request);
    // A body that does not decode switches nothing and gets no answer, just this log line.
    if (!decoded.Ok()) {
        logger_.Error("controlService recvResuestControlService json.Unmarshal:{}", decoded.error);
        return;
    }
    logger_.Debug("【{}】- RequestID {}", key, lib::Escaped(request.RequestInfo.RequestId));
    answer(ctx, request.RequestInfo);
    switchOver(ctx, request.StatusService);
}

// The client hears first: the switch-over may wait for the unit.
void ControlServiceOperation::answer(const KorContext& ctx, const ::RequestInfo& header) {
    logger_.Trace("【{}】START:controlService resultControlService", ctx.GetUniqueKey());
    ResultControlService result;
    result.RequestInfo = header;
    // Confirms that the request was decoded, not that the switch worked: a start that gives up
    // later sends no second result.
    result.Result = true;
    mqtt_.Publish(moneyTopic(ResultControlService::kTopicName), json::Encode(result));
    logger_.Trace("【{}】END:controlService resultControlService", ctx.GetUniqueKey());
}

// The switching is one request at a time; the exchanges of a start run outside the lock, so a
// stop is never held up behind a silent peer, and a start overtaken by a later request does
// not store its state.
void ControlServiceOperation::switchOver(const KorContext& ctx, bool statusService) {
    const std::string& key = ctx.GetUniqueKey();
    uint64_t generation = 0;
    {
        const std::lock_guard lock(controlMutex_);
        // Starts and stops draw from the same counter. Example: a start takes 1 and leaves the
        // lock, a stop takes 2 and stores false; when the start comes back, 1 no longer equals 2
        // and the false stays.
        generation = ++generation_;
        logger_.Debug(
            "【{}】controlService recvResuestControlService "
            "START:各インターフェースのサービス制御呼び出し",
            key);
        services_.SwitchComponents(statusService);
        logger_.Debug(
            "【{}】controlService recvResuestControlService "
            "END:各インターフェースのサービス制御呼び出し",
            key);
        if (!statusService) {
            kormyHandler_.InitialDiscrepantOn(false);
            // A start still asking a silent unit for its balance stops asking.
            sendRecv_.InitializeCashCtrlFlagOn(false);
            // Stored while the lock from the switching is still held, so no other request can
            // switch the components before this state is in.
            return storeState(ctx, false);
        }
    }
    // A service that began stopped has not had its start-up exchanges yet.
    if (!services_.CatchUpStartUp()) return;
    kormyHandler_.InitialDiscrepantOn(true);
    sendRecv_.InitializeCashCtrlFlagOn(true);
    // The stop token lets a service shutdown end the wait. On false the method leaves without
    // storing a state, so no notice goes out either.
    if (!sendRecv_.InitializeCashctl(services_.StopToken())) return;
    // Comparing and storing must be one step under the lock, or a stop arriving between them would
    // have its false overwritten with true.
    const std::lock_guard lock(controlMutex_);
    if (generation == generation_) storeState(ctx, true);
}

// The notice goes out only when the state changed.
void ControlServiceOperation::storeState(const KorContext& ctx, bool statusService) {
    StatusService state;
    state.StatusService = statusService;
    // The notice carries the record read back from the store, not the local `state`, in which this
    // method sets one field.
    if (korMoneyNoticeManager_.UpdateStatusServiceData(ctx, state))
        NoticeControlService(korMoneyNoticeManager_.GetStatusServiceData(ctx));
}
