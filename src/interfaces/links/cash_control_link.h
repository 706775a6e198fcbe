#pragma once

// The cash-control link: the only object that talks to the cash-control service, which
// drives the bill and coin recycling unit, under "/kor/helper/cashctl". It publishes the
// device requests and blocks the sending task until the answer or the time-out; it routes
// each answer, by the engine's sequence value, to the cash engine and to the client
// operation handler of the step in progress; it hands the device's progress, balance and
// unit notices to the engine and tells the handlers when a device step has finished; and
// it runs the start-up balance exchange.
//
// Threading contract:
// - The Send... operations are called by handler tasks and block them: up to 2.1 s while
//   a balance notice is expected, then up to the result time-out (5000 ms). The wait entry
//   (and, for scrutiny, the control id) is released on every way out.
// - The Recv... processing runs on the bus adapter's dispatch threads, one per message:
//   results concurrently; in-, out- and balance notices one at a time under noticeMutex_,
//   unit-status notices under noticeStatusMutex_, collection notices without a lock. A
//   collection's payout notice hands its wait for the notes to be taken from the outlet (up
//   to 120 s) to a task of its own, so only its own collection waits.
// - Start, Stop and ControlService come from the start-up, shutdown and service-control
//   thread. The operations it calls back are read from the registry, which takes no lock.
// - InitializeCashctl blocks its caller until the device's balance has arrived, or until
//   the caller's stop token is triggered; concurrent callers share one running exchange.
// - A few handler calls run in tasks of their own (TaskGroup); the destructor waits for
//   them, so the link must be destroyed before the handlers it calls.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "domain/cashctl_messages.h"
#include "domain/handler/logger_repository.h"
#include "domain/handler/mqtt_repository.h"
#include "domain/kor_context.h"
#include "interfaces/links/amount_notice_wait.h"
#include "interfaces/links/cash_control_result_routing.h"
#include "interfaces/links/scrutiny_replies.h"
#include "interfaces/operation_registry.h"
#include "interfaces/service_component.h"
#include "pkg/lib/task_group.h"
#include "usecases/cash_engine.h"
#include "usecases/error_manager.h"
#include "usecases/safe_info_manager.h"
#include "usecases/status_store.h"
#include "usecases/wait_manager.h"

// How a send ended.
enum class SendOutcome {
    Answered,   // the answer arrived; its processing runs in the task that received it
    TimedOut,   // no answer within the time-out (or the wait entry was gone)
    NotSent,    // nothing published: the connection is closed
    Abandoned,  // the caller's stop token ended the wait
    Skipped,    // set amount: no difference to the device, nothing to send
};

class CashControlRequests : public ServiceComponent {
  public:
    // Set true before every start-up balance exchange; the balance answer clears it.
    virtual void InitializeCashCtrlFlagOn(bool value) = 0;
    // The start-up balance exchange: sends "request_amount_status" (again after every
    // unanswered wait, with the same header) until the balance answer has been processed,
    // then "request_status" once. True when it ran to the end; false when `stop` ended it.
    virtual bool InitializeCashctl(std::stop_token stop) = 0;
    virtual void CashId(const KorContext& ctx, const std::string& cashControlId) = 0;

    virtual SendOutcome SendRequestInStart(const KorContext& ctx, const RequestInStart& r) = 0;
    virtual SendOutcome SendRequestInEnd(const KorContext& ctx, const RequestInEnd& r) = 0;
    // Waits for an expected balance notice and lowers the logical balance first.
    virtual SendOutcome SendRequestOutStart(const KorContext& ctx, const RequestOutStart& r) = 0;
    // The out-stop step of a collection or a payout cancel: publishes "request_out_stop".
    virtual SendOutcome SendRequestCollectStart(const KorContext& ctx, const RequestOutStop& r) = 0;
    // The collect-start step of a collection: publishes "request_collect_start".
    virtual SendOutcome SendRequestOutStop(const KorContext& ctx, const RequestCollectStart& r) = 0;
    virtual SendOutcome SendRequestCollectStop(const KorContext& ctx,
                                               const RequestCollectStop& r) = 0;
    // `requestType` is the set-amount variant (16, 17 or 28). Skipped when the counts equal
    // the device's: the engine and the handler (kind 12) then complete it at once.
    virtual SendOutcome SendRequestCashctlSetAmount(const KorContext& ctx,
                                                    const RequestCashctlSetAmount& r,
                                                    int64_t requestType) = 0;
    virtual SendOutcome SendRequestAmountStatus(const KorContext& ctx, int64_t statusOfReq,
                                                const RequestAmountStatus& r,
                                                std::stop_token stop = {}) = 0;
    virtual SendOutcome SendRequestStatus(const KorContext& ctx, const RequestStatus& r,
                                          std::stop_token stop = {}) = 0;
    // Delivers exactly one value on `reply`: the answer or an error text.
    virtual SendOutcome SendRequestScrutinyStart(const KorContext& ctx,
                                                 std::shared_ptr<ScrutinyReplyQueue> reply,
                                                 const RequestScrutinyStart& r) = 0;
};

class CashControlLink : public CashControlRequests {
  public:
    static constexpr int kTopicCount = 18;
    // The topics in subscription order: 13 results, then 5 notices.
    static const std::array<const char*, kTopicCount> kTopicNames;

    // The references must outlive the link. `resultTimeoutMs` is the wait for an answer.
    CashControlLink(MqttRepository& mqtt, LoggerRepository& logger,
                    const OperationRegistry& operations, ErrorTable& errorMng,
                    CashEngine& korMoneyHandler, ReplyWaits& waitManager,
                    SafeInventory& safeInfoMng, StatusStore& korMoneyNoticeManager,
                    int64_t resultTimeoutMs = WaitManager::kDefaultTimeoutMs);
    CashControlLink(const CashControlLink&) = delete;
    CashControlLink& operator=(const CashControlLink&) = delete;

    // Subscribes / unsubscribes the 18 topics.
    void Start() override;
    void Stop() override;
    // The full topics, in subscription order.
    std::vector<std::string> Topics() const;

    void InitializeCashCtrlFlagOn(bool value) override;
    bool InitializeCashctl(std::stop_token stop) override;
    void CashId(const KorContext& ctx, const std::string& cashControlId) override;

    SendOutcome SendRequestInStart(const KorContext& ctx, const RequestInStart& r) override;
    SendOutcome SendRequestInEnd(const KorContext& ctx, const RequestInEnd& r) override;
    SendOutcome SendRequestOutStart(const KorContext& ctx, const RequestOutStart& r) override;
    SendOutcome SendRequestCollectStart(const KorContext& ctx, const RequestOutStop& r) override;
    SendOutcome SendRequestOutStop(const KorContext& ctx, const RequestCollectStart& r) override;
    SendOutcome SendRequestCollectStop(const KorContext& ctx, const RequestCollectStop& r) override;
    SendOutcome SendRequestCashctlSetAmount(const KorContext& ctx, const RequestCashctlSetAmount& r,
                                            int64_t requestType) override;
    SendOutcome SendRequestAmountStatus(const KorContext& ctx, int64_t statusOfReq,
                                        const RequestAmountStatus& r,
                                        std::stop_token stop = {}) override;
    SendOutcome SendRequestStatus(const KorContext& ctx, const RequestStatus& r,
                                  std::stop_token stop = {}) override;
    SendOutcome SendRequestScrutinyStart(const KorContext& ctx,
                                         std::shared_ptr<ScrutinyReplyQueue> reply,
                                         const RequestScrutinyStart& r) override;

    // Whether a balance notice is expected (requests wait for it).
    bool WaitNoticeAmountStatus() const { return amountNoticeWait_.Waiting(); }
    bool InitializeCashCtrl() const;
    // Scrutiny requests still waiting for their answer.
    std::size_t PendingScrutinyCount() const { return recvControlMap_.Size(); }

  private:
    // ------------------------------------------------ sending (cash_control_send.cpp)
    template <class Request>
    SendOutcome sendRequest(const KorContext& ctx, const Request& r, std::stop_token stop = {});
    // A money request, followed in the engine's DeviceOperations (cash_engine.h).
    template <class Request>
    SendOutcome sendTracked(const KorContext& ctx, const Request& r);
    // The counts of a set amount sent become the books' once the unit has taken them: its
    // answer, or its balance after the run (`balance`: the counts it reports) when the
    // answer is late or lost.
    void bookSetAmountTaken(const KorContext& ctx, const RequestInfo* answered, bool taken,
                            const CountTbl26* balance = nullptr);
    // A money request: a failed send puts the error of `errorType` into the cash status.
    template <class Request>
    SendOutcome sendMoneyRequest(const KorContext& ctx, const Request& r, int64_t errorType);
    SendOutcome sendPattern1(const KorContext& ctx, const std::string& topicName,
                             const std::string& text, const RequestInfo& header,
                             std::stop_token stop);
    void raiseError(const KorContext& ctx, int64_t errorType);
    bool runInitialExchange(const KorContext& ctx, std::stop_token stop);
    // After an answered balance request: until its processing has cleared the flag.
    void waitInitializeCleared(std::stop_token stop);

    // ------------------------------------------------ results (cash_control_results.cpp)
    int64_t stepAnswered(const KorContext& ctx, const std::string& body);
    void recvMoneyResult(CashctlResultTopic topic, const char* topicName, const std::string& body);
    template <class Record>
    void processAnswer(const KorContext& ctx, const char* topicName,
                       const CashctlResultRoute& route, const std::string& body);
    template <class Record>
    bool callHandler(const KorContext& ctx, CashctlHandlerCall call, const Record& record);
    void RecvResultAmountStatus(const std::string& body);
    void RecvResultStatus(const std::string& body);
    void RecvResultScrutinyStart(const std::string& body);
    template <class Record>
    void recvProgressResult(const char* topicName, const std::string& body);
    // Wakes the sender; false (and logged) when nobody waits for this header.
    bool handOver(const KorContext& ctx, const RequestInfo& header, const std::string& body,
                  bool lineBreak = true);

    // ------------------------------------------------ notices (cash_control_notices.cpp)
    void RecvNoticeInStatus(const std::string& body);
    void RecvNoticeOutStatus(const std::string& body);
    void RecvNoticeCollectStatus(const std::string& body);
    void RecvNoticeAmountStatus(const std::string& body);
    void RecvNoticeStatus(const std::string& body);
    void announce(const KorContext& ctx, const CashctlProgress& notice);
    // The operation a progress notice belongs to; nullopt (logged): none of the service's.
    std::optional<DeviceOperations::NoticeOwner> ownerOf(const KorContext& ctx,
                                                         const CashctlProgress& notice);
    template <class Notice>
    bool decodeNotice(const KorContext& ctx, const char* topicName, const std::string& body,
                      int64_t errorType, Notice& out);
    void inStatusFinish(const KorContext& ctx, int64_t sequence, const InStatus& notice);
    void outStatusFinish(const KorContext& ctx, int64_t sequence, const OutStatus& notice);
    // `sequence`: the step in progress when the notice came.
    void outStatusOfCurrent(const KorContext& ctx, const OutStatus& notice, int64_t sequence);
    void collectionAfterOutlet(const KorContext& ctx, const OutStatus& notice, uint64_t ticket,
                               int64_t sequence);
    void amountStatusFinish(const KorContext& ctx, int64_t sequence, const AmountStatus& notice);
    // True when `notice` ends the running operation's step.
    bool noteStepEnded(const CashctlProgress& notice, const DeviceOperations::NoticeOwner& owner);
    // `ownStep`, when given: the ended step must also be one sent at that sequence value (a
    // payout's balance may land while the next payout waits to send its own).
    bool balanceEndsCurrentStep(const KorContext& ctx, std::optional<int64_t> ownStep = {});
    // Whether a final progress notice repeats the last one of its operation: the unit may
    // send one twice, and its completion must be raised once.
    bool repeatsLastFinal(const CashctlProgress& notice, const char* topicName);
    // Whether a running notice follows its operation's last final one with no request to
    // the unit since.
    bool runsAfterItsEnd(const CashctlProgress& notice, const char* topicName);
    // A counted balance while the running operation's step has not ended: it came before
    // the count it follows, and waits for it (bounded) before the engine judges it.
    bool balanceAheadOfCount(const KorContext& ctx, int64_t sequence, const AmountStatus& notice);
    void keepBalanceAhead(const AmountStatus& notice);
    // The count came (or the wait ran out): the balance is taken as if it came now.
    void takeBalanceAhead(const KorContext& ctx, bool countCame);
    // The engine's part of a balance and the completion it raises.
    void processBalance(const KorContext& ctx, const AmountStatus& notice);

    // A handler call in a task of its own.
    void runTask(const KorContext& ctx, const char* what,
                 std::function<void(const KorContext&)> fn);

    MqttRepository& mqtt_;
    LoggerRepository& logger_;
    const OperationRegistry& operations_;
    ErrorTable& errorMng_;
    CashEngine& korMoneyHandler_;
    ReplyWaits& waitManager_;
    SafeInventory& safeInfoMng_;
    StatusStore& korMoneyNoticeManager_;
    const int64_t resultTimeoutMs_;

    std::atomic<int64_t> onlyAmountChangeSequence_{0};
    std::atomic<int64_t> statusOfReq_{0};

    // The start-up exchange: the flag, and one running exchange that others wait for.
    mutable std::mutex initMutex_;
    std::condition_variable_any initCv_;
    bool initializeCashCtrl_ = false;
    bool initRunning_ = false;
    uint64_t initRuns_ = 0;  // finished exchanges
    bool lastInitFinished_ = false;

    RecvControlMap recvControlMap_;
    AmountNoticeWait amountNoticeWait_;
    std::mutex noticeMutex_;
    // Under noticeMutex_: the operation whose device step ended last, until a balance
    // notice came. A balance that comes before the running operation's step has ended is an
    // earlier operation's and completes no step.
    std::string stepEndedFor_;
    uint64_t stepEndedRequests_ = 0;  // the requests sent when it ended: a later one is a new step
    // Under noticeMutex_: the last final progress notice (its topic, id, codes and money),
    // until another notice of its operation or another request to the unit came.
    std::string lastFinal_;
    uint64_t lastFinalRequests_ = 0;
    std::atomic<uint64_t> trackedRequests_{0};  // money requests sent to the unit
    // Under noticeMutex_: a balance that came before its operation's count, and when.
    std::optional<AmountStatus> balanceAhead_;
    std::chrono::steady_clock::time_point balanceAheadAt_{};
    // Under noticeMutex_: a counted balance judged before the running step ended (the books
    // held its money already: a cancel giving back money never booked), and the requests sent
    // then; the step's end completes with it.
    std::optional<AmountStatus> judgedAhead_;
    uint64_t judgedAheadRequests_ = 0;
    // The set amounts sent whose balance has not come yet, oldest first: a client may send
    // the next (a coin-cassette run, say) while the unit has not answered the last.
    struct PendingSetAmount {
        RequestInfo header;
        SortInfoTbl counts;
        bool booked = false;  // taken by the unit's answer; its balance books nothing more
    };
    static constexpr std::size_t kMaxPendingSetAmounts = 8;
    std::mutex pendingSetAmountMutex_;
    std::deque<PendingSetAmount> pendingSetAmounts_;
    std::mutex noticeStatusMutex_;
    // A collection's payout notices wait for the outlet in tasks, one after another in the
    // order they came: a ticket taken under noticeMutex_, served in turn.
    uint64_t outletTickets_ = 0;
    std::mutex outletTurnMutex_;
    std::condition_variable outletTurnCv_;
    uint64_t outletServing_ = 0;  // under outletTurnMutex_

    lib::TaskGroup tasks_;  // last: its tasks use the members above
};

std::unique_ptr<CashControlLink> NewCashControlLink(
    MqttRepository& mqtt, LoggerRepository& logger, const OperationRegistry& operations,
    ErrorTable& errorMng, CashEngine& korMoneyHandler, ReplyWaits& waitManager,
    SafeInventory& safeInfoMng, StatusStore& korMoneyNoticeManager);
