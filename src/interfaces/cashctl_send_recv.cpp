/*
 * Connects the cash-control topics to the code that processes them and holds the state those paths
 * share. Start subscribes one body handler per entry of kTopicNames, and Stop drops the same list,
 * which both take from Topics. The SetAddress... functions keep the operation handlers to be
 * called back. The start-up flag is read and written under initMutex_ and its changes are
 * announced on initCv_, while raiseError and runTask pass errors to the engine and callables to
 * tasks_.
 */
#include "interfaces/cashctl_send_recv.h"

#include <exception>

// The position is a contract with Start, which pairs entry i with processing[i] and also picks
// names by literal index: 0 is "result_in_start", 11 is "result_set_amount". Moving a name without
// its line in Start would hand a body to the wrong processing.
const std::array<const char*, sendRecv::kTopicCount> sendRecv::kTopicNames = {
    "result_in_start",       "result_in_end",        "result_out_start",  "result_out_stop",
    "result_collect_start",  "result_collect_stop",  "result_in_status",  "result_out_status",
    "result_collect_status", "result_amount_status", "result_status",     "result_set_amount",
    "result_scrutiny_start", "notice_in_status",     "notice_out_status", "notice_collect_status",
    "notice_amount_status",  "notice_status",
};

// Subscribes nothing: no message reaches this object before Start.
sendRecv::sendRecv(MqttRepository& mqtt, LoggerRepository& logger, ErrorManager& errorMng,
                   KorMoneyHandlerRepository& korMoneyHandler, IWait& waitManager,
                   SafeInfoManager& safeInfoMng,
                   KorMoneyNoticeManagerRepository& korMoneyNoticeManager, int64_t resultTimeoutMs)
    : mqtt_(mqtt),
      logger_(logger),
      errorMng_(errorMng),
      korMoneyHandler_(korMoneyHandler),
      waitManager_(waitManager),
      safeInfoMng_(safeInfoMng),
      korMoneyNoticeManager_(korMoneyNoticeManager),
      resultTimeoutMs_(resultTimeoutMs),
      amountNoticeWait_(logger) {}

std::unique_ptr<sendRecv> NewSendRecv(MqttRepository& mqtt, LoggerRepository& logger,
                                      ErrorManager& errorMng,
                                      KorMoneyHandlerRepository& korMoneyHandler,
                                      IWait& waitManager, SafeInfoManager& safeInfoMng,
                                      KorMoneyNoticeManagerRepository& korMoneyNoticeManager) {
    // The time-out is not passed on, so the constructor's default applies.
    return std::make_unique<sendRecv>(mqtt, logger, errorMng, korMoneyHandler, waitManager,
                                      safeInfoMng, korMoneyNoticeManager);
}

// Keeps the order of kTopicNames, because Start uses the same index for the topic and its
// processing.
std::vector<std::string> sendRecv::Topics() const {
    std::vector<std::string> topics;
    topics.reserve(kTopicCount);
    for (const char* name : kTopicNames) topics.push_back(domain::cashctl::Topic(name));
    return topics;
}

void sendRecv::Start() {
    using T = CashctlResultTopic;
    // `topic` selects the result type and `index` the name passed along with the body, so both
    // must mean the same table entry. They are captured by value because the inner lambda outlives
    // this call.
    auto money = [this](T topic, int index) {
        return [this, topic, index](const std::string& body) {
            recvMoneyResult(topic, kTopicNames[index], body);
        };
    };
    auto member = [this](void (sendRecv::*fn)(const std::string&)) {
        return [this, fn](const std::string& body) { (this->*fn)(body); };
    };
    // Filled by position. With a line too few the array would still compile, shifting the later
    // handlers and leaving the last one default-built.
    const std::array<MqttRepository::Handler, kTopicCount> processing = {
        money(T::InStart, 0),
        money(T::InEnd, 1),
        money(T::OutStart, 2),
        money(T::OutStop, 3),
        money(T::CollectStart, 4),
        money(T::CollectStop, 5),
        [this](const std::string& body) { recvProgressResult<InStatus>(kTopicNames[6], body); },
        [this](const std::string& body) { recvProgressResult<OutStatus>(kTopicNames[7], body); },
        [this](const std::string& body) {
            recvProgressResult<CollectStatus>(kTopicNames[8], body);
        },
        member(&sendRecv::RecvResultAmountStatus),
        member(&sendRecv::RecvResultStatus),
        money(T::SetAmount, 11),
        member(&sendRecv::RecvResultScrutinyStart),
        member(&sendRecv::RecvNoticeInStatus),
        member(&sendRecv::RecvNoticeOutStatus),
        member(&sendRecv::RecvNoticeCollectStatus),
        member(&sendRecv::RecvNoticeAmountStatus),
        member(&sendRecv::RecvNoticeStatus),
    };
    const std::vector<std::string> topics = Topics();
    for (int i = 0; i < kTopicCount; ++i) mqtt_.Subscribe(topics[i], processing[i]);
}

// Ends the subscriptions only; the registered handlers and the start-up flag stay as they are.
void sendRecv::Stop() {
    for (const std::string& topic : Topics()) mqtt_.Unsubscribe(topic);
}

// Keeps the pointer without owning it, so the handler must live as long as it can be called; a
// later call replaces it. The same holds for the other SetAddress... functions.
void sendRecv::SetAddressMoneyIni(MoneyInitCallbacks* handler) {
    moneyInit_ = handler;
}
void sendRecv::SetAddressMoneyExchange(MoneyExchangeCallbacks* handler) {
    moneyExchange_ = handler;
}
void sendRecv::SetAddressMoneyAddReplenish(MoneyAddReplenishCallbacks* handler) {
    moneyAddReplenish_ = handler;
}
void sendRecv::SetAddressMoneyCollect(MoneyCollectCallbacks* handler) {
    moneyCollect_ = handler;
}
void sendRecv::SetAddressSetAmount(SetAmountCallbacks* handler) {
    setAmount_ = handler;
}
void sendRecv::SetAddressPayCash(PayCashCallbacks* handler) {
    payCash_ = handler;
}
void sendRecv::SetAddressOutCash(OutCashCallbacks* handler) {
    outCash_ = handler;
}

void sendRecv::InitializeCashCtrlFlagOn(bool value) {
    {
        // Both log lines are written under the lock, so the values before and after belong to this
        // one change.
        std::lock_guard lock(initMutex_);
        logger_.Debug("変更前 InitializeCashCtrlFlagOn c.initializeCashCtrl={}",
                      initializeCashCtrl_);
        initializeCashCtrl_ = value;
        logger_.Debug("変更後 InitializeCashCtrlFlagOn c.initializeCashCtrl={}",
                      initializeCashCtrl_);
    }
    // Notified after the lock is released, so a woken thread does not run straight into a held
    // initMutex_.
    initCv_.notify_all();
}

// Returns a snapshot: the flag may change as soon as the lock is released.
bool sendRecv::InitializeCashCtrl() const {
    std::lock_guard lock(initMutex_);
    return initializeCashCtrl_;
}

// Only traces the id; nothing is stored.
void sendRecv::CashId(const KorContext& ctx, const std::string& cashControlId) {
    logger_.Trace("【{}】sendRecv CashI={}", ctx.GetUniqueKey(), lib::Escaped(cashControlId));
}

void sendRecv::raiseError(const KorContext& ctx, int64_t errorType) {
    const ErrorCodeDetail error = errorMng_.GetErrorInfo(errorType);
    korMoneyHandler_.SetErrorFromRequest(ctx, false, error.ErrCode, error.ErrDetail);
}

void sendRecv::runTask(const KorContext& ctx, const char* what,
                       std::function<void(const KorContext&)> fn) {
    // `ctx` is copied and `fn` moved in, because the caller's own may be gone when the task runs.
    // `what` stays a bare pointer, so pass a literal or other text that outlives the task.
    tasks_.Run([this, ctx, what, fn = std::move(fn)] {
        try {
            fn(ctx);
        } catch (const std::exception& e) {
            // A std::exception ends here as a log line, as the caller has already gone on and
            // cannot receive it.
            logger_.Error("【{}】- {} failed:{}", ctx.GetUniqueKey(), what, e.what());
        }
    });
}
