/*
 * Sets up the link's message intake and provides the small helpers its sending and receiving code
 * shares. Start binds each topic to its processing and chooses between ordered and plain
 * subscription; from then on the bus drives the Recv... functions. The start-up flag lives under
 * initMutex_, with changes announced on initCv_ for the start-up balance exchange. Failures go to
 * the engine through raiseError, and handler calls that must not hold up a receiving thread go
 * through runTask.
 */
#include "interfaces/links/cash_control_link.h"

#include <exception>
#include <string_view>

// Start relies on these positions twice, for processing[i] and for the literal indexes in its
// lambdas, so a new topic needs its line at the same place in both arrays and a new kTopicCount.
const std::array<const char*, CashControlLink::kTopicCount> CashControlLink::kTopicNames = {
    "result_in_start",       "result_in_end",        "result_out_start",  "result_out_stop",
    "result_collect_start",  "result_collect_stop",  "result_in_status",  "result_out_status",
    "result_collect_status", "result_amount_status", "result_status",     "result_set_amount",
    "result_scrutiny_start", "notice_in_status",     "notice_out_status", "notice_collect_status",
    "notice_amount_status",  "notice_status",
};

namespace {

// The notices taken one at a time under noticeMutex_.
bool handledInOrder(std::string_view name) {
    // Compared by text with kTopicNames: a topic renamed only there would silently fall back to
    // plain subscription and lose its order. Collection and unit-status notices return false, like
    // the results.
    return name == "notice_in_status" || name == "notice_out_status" ||
           name == "notice_amount_status";
}

}  // namespace

// The registry is kept by reference, so operations registered after construction are still found.
CashControlLink::CashControlLink(MqttRepository& mqtt, LoggerRepository& logger,
                                 const OperationRegistry& operations, ErrorTable& errorMng,
                                 CashEngine& korMoneyHandler, ReplyWaits& waitManager,
                                 SafeInventory& safeInfoMng, StatusStore& korMoneyNoticeManager,
                                 int64_t resultTimeoutMs)
    : mqtt_(mqtt),
      logger_(logger),
      operations_(operations),
      errorMng_(errorMng),
      korMoneyHandler_(korMoneyHandler),
      waitManager_(waitManager),
      safeInfoMng_(safeInfoMng),
      korMoneyNoticeManager_(korMoneyNoticeManager),
      resultTimeoutMs_(resultTimeoutMs),
      amountNoticeWait_(logger) {}

std::unique_ptr<CashControlLink> NewCashControlLink(
    MqttRepository& mqtt, LoggerRepository& logger, const OperationRegistry& operations,
    ErrorTable& errorMng, CashEngine& korMoneyHandler, ReplyWaits& waitManager,
    SafeInventory& safeInfoMng, StatusStore& korMoneyNoticeManager) {
    // Leaves out the time-out, so WaitManager::kDefaultTimeoutMs applies.
    return std::make_unique<CashControlLink>(mqtt, logger, operations, errorMng, korMoneyHandler,
                                             waitManager, safeInfoMng, korMoneyNoticeManager);
}

std::vector<std::string> CashControlLink::Topics() const {
    std::vector<std::string> topics;
    topics.reserve(kTopicCount);
    for (const char* name : kTopicNames) topics.push_back(domain::cashctl::Topic(name));
    return topics;
}

void CashControlLink::Start() {
    using T = CashctlResultTopic;
    // The index only supplies the topic name: money(T::SetAmount, 11) passes kTopicNames[11],
    // "result_set_amount". It must agree with the enum value, which decides how the body is
    // treated.
    auto money = [this](T topic, int index) {
        return [this, topic, index](const std::string& body) {
            recvMoneyResult(topic, kTopicNames[index], body);
        };
    };
    // Turns a member function into a bus handler. The captured `this` requires the link to stay
    // alive while it is subscribed.
    auto member = [this](void (CashControlLink::*fn)(const std::string&)) {
        return [this, fn](const std::string& body) { (this->*fn)(body); };
    };
    // The order must match kTopicNames entry by entry; the compiler checks neither the order nor a
    // missing last line.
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
        member(&CashControlLink::RecvResultAmountStatus),
        member(&CashControlLink::RecvResultStatus),
        money(T::SetAmount, 11),
        member(&CashControlLink::RecvResultScrutinyStart),
        member(&CashControlLink::RecvNoticeInStatus),
        member(&CashControlLink::RecvNoticeOutStatus),
        member(&CashControlLink::RecvNoticeCollectStatus),
        member(&CashControlLink::RecvNoticeAmountStatus),
        member(&CashControlLink::RecvNoticeStatus),
    };
    const std::vector<std::string> topics = Topics();
    // The in-, out- and balance notices of one operation only make sense in the order the
    // unit sent them (a payout's end before its start loses the payout).
    for (int i = 0; i < kTopicCount; ++i) {
        // For example, i = 13 ("notice_in_status") is subscribed in order, while i = 15
        // ("notice_collect_status") takes the plain path.
        if (handledInOrder(kTopicNames[i])) {
            mqtt_.SubscribeInOrder(topics[i], processing[i]);
        } else {
            mqtt_.Subscribe(topics[i], processing[i]);
        }
    }
}

// Ends the intake only: tasks already started by runTask go on, and the destructor waits for them.
void CashControlLink::Stop() {
    for (const std::string& topic : Topics()) mqtt_.Unsubscribe(topic);
}

void CashControlLink::InitializeCashCtrlFlagOn(bool value) {
    {
        // The lock spans both log lines, so another thread's change cannot fall between the two
        // logged values.
        std::lock_guard lock(initMutex_);
        logger_.Debug("変更前 InitializeCashCtrlFlagOn c.initializeCashCtrl={}",
                      initializeCashCtrl_);
        initializeCashCtrl_ = value;
        logger_.Debug("変更後 InitializeCashCtrlFlagOn c.initializeCashCtrl={}",
                      initializeCashCtrl_);
    }
    // Wakes all waiters, since the exchange and other callers can wait on the same condition
    // variable for different conditions.
    initCv_.notify_all();
}

bool CashControlLink::InitializeCashCtrl() const {
    std::lock_guard lock(initMutex_);
    return initializeCashCtrl_;
}

void CashControlLink::CashId(const KorContext& ctx, const std::string& cashControlId) {
    logger_.Trace("【{}】sendRecv CashI={}", ctx.GetUniqueKey(), lib::Escaped(cashControlId));
}

// Looks up the code and detail of `errorType` and puts them into the engine's status for this
// request. It returns nothing, so the sender still has to report its own outcome.
void CashControlLink::raiseError(const KorContext& ctx, int64_t errorType) {
    const ErrorCodeDetail error = errorMng_.GetErrorInfo(errorType);
    korMoneyHandler_.SetErrorFromRequest(ctx, false, error.ErrCode, error.ErrDetail);
}

void CashControlLink::runTask(const KorContext& ctx, const char* what,
                              std::function<void(const KorContext&)> fn) {
    // The task owns its copy of `ctx` and the moved `fn`, but `what` is only a pointer and must
    // outlive the task. `this` stays valid because tasks_, declared last, is destroyed first and
    // waits for its tasks.
    tasks_.Run([this, ctx, what, fn = std::move(fn)] {
        try {
            fn(ctx);
        } catch (const std::exception& e) {
            // Logged with the request's key and `what`, the only trace of a failed call, as no
            // caller waits for its result.
            logger_.Error("【{}】- {} failed:{}", ctx.GetUniqueKey(), what, e.what());
        }
    });
}
