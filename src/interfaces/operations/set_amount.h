#pragma once

// "request_set_amount": staff tell the service the counts now in the unit after they handled
// money by hand (manual replenishment or collection, the reject box, the boxes that do not
// feed the payout, those with the sales money). The engine turns the counts into a
// set-amount request, which the cash-control link sends only when they differ from what the
// unit holds; then the safe is reported, the status service gets a change-supply and the
// amount notice goes out twice, 2 s apart when nothing had to be sent. The coin-cassette
// operation brings the safe to its "after" counts through the same path, without a client
// result.
//
// Threading: a request runs on its dispatch thread and blocks in the cash-control link until
// the device answers (at most the peer time-out); after a coin-cassette run it first waits
// 1 s. The links call the callbacks from the threads of device results, device notices and
// peer answers; each completion is claimed once per run there and carried out in a task of
// its own (`completions_`), since it waits for a peer or pauses. The run in progress and
// the coin-cassette flag are shared under `stateMutex_`, held only to copy them in or out.
// One run at a time (`runOrder_`, held from the booking of its counts until the device's
// answer was handled and, when accepted, its balance came, or until they stayed away): a
// run's counts, sequence value and "before" are its own, so a refusal puts back exactly
// what that run booked, and no run's balance lands in the next one.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "domain/cash_tables.h"
#include "domain/cashctl_messages.h"
#include "domain/request_info.h"
#include "interfaces/links/cash_control_link.h"
#include "interfaces/operation_callbacks.h"
#include "interfaces/operations/operation_finish.h"
#include "interfaces/request_handler.h"
#include "pkg/lib/task_group.h"
#include "usecases/cash_engine.h"
#include "usecases/error_manager.h"
#include "usecases/safe_info_manager.h"
#include "usecases/status_store.h"
#include "usecases/unit_admission.h"

struct RequestSetAmount {
    ::RequestInfo RequestInfo;  // qualified: the member shares the type's name
    std::string CashControlId;
    int64_t OperationMode = 0;  // 0 manual, 1 reject box, 2 non-recycling boxes, 3 with sales
    // The 26 counts now in the unit. Read as it came, not padded: a missing or short table
    // is refused, not taken for zeros.
    std::vector<int64_t> CashTbl;

    template <class V>
    void Fields(V& v) {
        v("requestInfo", RequestInfo);
        v("cashControlId", CashControlId);
        v("operationMode", OperationMode);
        v("cashTbl", CashTbl);
    }
};

struct ResultSetAmount {
    ::RequestInfo RequestInfo;  // qualified: the member shares the type's name
    std::string CashControlId;
    bool Result = false;
    std::string ErrorCode;
    std::string ErrorDetail;

    template <class V>
    void Fields(V& v) {
        v("requestInfo", RequestInfo);
        v("cashControlId", CashControlId);
        v("result", Result);
        v("errorCode", ErrorCode, json::OmitEmpty);
        v("errorDetail", ErrorDetail, json::OmitEmpty);
    }
};

// The step an `operationMode` runs: its sequence value (also the request type the link
// remembers) and whether the engine splits off the sales money. None for an unknown mode.
struct SetAmountStep {
    int64_t sequence = 0;
    bool withSales = false;
    const char* label = "";

    bool operator==(const SetAmountStep& o) const {
        return sequence == o.sequence && withSales == o.withSales;
    }
};
std::optional<SetAmountStep> SetAmountModeStep(int64_t operationMode);

// The client's counts when a unit could hold them: exactly 26, none below zero or beyond
// what one place holds. Otherwise none, and `why` says what is wrong: applied, such a table
// would overwrite the cash on hand with zeros, negatives or absurd sums.
std::optional<CountTbl26> AcceptedCounts(const std::vector<int64_t>& cashTbl, std::string& why);

// What the coin-cassette operation needs of the set amount: the safe brought to `counts`.
class CassetteCountsTarget {
  public:
    virtual ~CassetteCountsTarget() = default;
    virtual void ConnetctCoincasseteControl(const KorContext& ctx, const CountTbl26& counts) = 0;
};

class SetAmountOperation : public RequestHandler,
                           public SetAmountCallbacks,
                           public CassetteCountsTarget {
  public:
    static constexpr auto kCassetteWait = std::chrono::seconds(1);
    static constexpr auto kAmountNoticePause = std::chrono::seconds(2);

    struct SetAmountPeers {
        CashControlRequests& sendRecv;
        OperationFinish& finish;
    };
    struct SetAmountBooks {
        CashEngine& kormyHandler;
        StatusStore& noticeManager;
        SafeInventory& safeInfoMng;
        UnitAdmission& admission;
    };

    SetAmountOperation(MqttRepository& mqtt, LoggerRepository& logger, SystemLogEvents& syslogMng,
                       const ErrorTable& errorMng, SetAmountPeers peers, SetAmountBooks books);

    void SendResult(const KorContext& ctx, const ResultCashctlSetAmount& result) override;
    void SenSorSendFinish(const KorContext& ctx, StepCompletion done) override;
    void ConnetctCoincasseteControl(const KorContext& ctx, const CountTbl26& counts) override;

  private:
    // The set amount in progress; see the threading note above.
    struct SetAmountRun {
        ResultSetAmount resInfo;  // the client's header and id until the device answers
        bool cassette = false;    // a coin-cassette run: no client result
        bool skipFlag = false;    // not sent: nothing differed
        // Once per run: a repeated balance notice or answer starts nothing again.
        bool reported = false;
        bool answerHandled = false;  // SendResult has run for it
    };

    void Handle(const KorContext& ctx, const std::string& body) override;
    void waitForCassetteRun();
    void refuseCounts(const KorContext& ctx, const RequestSetAmount& request,
                      const std::string& why);
    // Runs `step` to bring the unit to `counts`; `request` gives the client's header and id.
    // `cassette` marks a coin-cassette run.
    void runStep(const KorContext& ctx, const RequestSetAmount& request, const CountTbl26& counts,
                 const SetAmountStep& step, bool cassette);
    void answerUnsent(const KorContext& ctx, SendOutcome outcome);
    // The answer woke the sender before its handler ran, and the unit's balance after an
    // accepted run follows it: the next run waits for both.
    void waitRunEnded();
    void publish(const ResultSetAmount& result);
    // A refused or unsent request leaves the unit as it was: so must the books.
    void endUntaken(const KorContext& ctx);

    bool claim(bool SetAmountRun::*mark);
    void skipped(const KorContext& ctx, int64_t step);
    // The run's finishing chain; `sequence` is the step the unit took the counts at.
    void finishRun(const KorContext& ctx, int64_t sequence);
    void supplyChange(const KorContext& ctx, int64_t sequence);

    const ErrorTable& errorMng_;
    SetAmountPeers peers_;
    SetAmountBooks books_;
    std::mutex runOrder_;
    std::mutex stateMutex_;
    std::condition_variable runMoved_;
    SetAmountRun run_;
    bool coincassetFlag_ = false;
    // Last: the finishing chains run here; they end first.
    lib::TaskGroup completions_;
};

std::unique_ptr<SetAmountOperation> NewRequestSetAmount(MqttRepository& mqtt,
                                                        LoggerRepository& logger,
                                                        SystemLogEvents& syslogMng,
                                                        const ErrorTable& errorMng,
                                                        SetAmountOperation::SetAmountPeers peers,
                                                        SetAmountOperation::SetAmountBooks books);
