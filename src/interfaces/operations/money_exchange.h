#pragma once

// "request_money_exchange": the customer inserts money and gets the same amount back in
// other denominations. The client opens the intake, confirms or cancels it; after a confirm
// the operation runs to its end by itself: once the unit has counted the deposit the safe
// is reported to the data service and the deposit notices published, the exchange counts
// are paid out (by the fixed tables for patterns 1 and 2, by the money arithmetic for
// pattern 0, as the client's `paymentPlanTbl` for pattern 3), the safe is reported again,
// the status service is told (a change-payment with the payment service's sales for
// patterns 1 and 2, a change-supply otherwise) and the payout notices published.
//
// Threading: a request runs on its dispatch thread and blocks in the cash-control link until
// the device answers (at most the peer time-out). The links call the callbacks from the
// threads of device results and device notices; each completion is decided there at once
// and carried out (`OperationFinish`) in a task of its own (`completions_`), since it waits
// for the peers and pauses. The last request and the once-per-confirm marks are shared under
// `stateMutex_`, held only to copy them in or out. The exchange holds the unit
// (`UnitAdmission`) from its start until the exchange is paid out, cancelled, or the unit
// refused or never answered the start; a request that is not admitted changes nothing of it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "domain/cashctl_messages.h"
#include "domain/request_info.h"
#include "interfaces/links/cash_control_link.h"
#include "interfaces/links/payment_service_link.h"
#include "interfaces/links/status_service_link.h"
#include "interfaces/operation_callbacks.h"
#include "interfaces/operations/intake_messages.h"
#include "interfaces/operations/operation_finish.h"
#include "interfaces/request_handler.h"
#include "pkg/lib/task_group.h"
#include "usecases/aggregate_manager.h"
#include "usecases/cash_engine.h"
#include "usecases/change_status.h"
#include "usecases/error_manager.h"
#include "usecases/maintenance_mode_manager.h"
#include "usecases/status_store.h"
#include "usecases/unit_admission.h"

// The intake request (statusMode 0 cancel, 1 start, 2 confirm) with the exchange's own keys.
struct RequestMoneyExchange : IntakeRequest {
    int64_t ExchangePattern = 0;  // 0 arithmetic, 1 and 2 the tables, 3 the client's counts
    std::vector<int64_t> PaymentPlanTbl;

    template <class V>
    void Fields(V& v) {
        IntakeRequest::Fields(v);
        v("exchangePattern", ExchangePattern);
        v("paymentPlanTbl", PaymentPlanTbl);
    }
};

struct ResultMoneyExchange : ResultEnvelope {
    std::string CashControlId;

    template <class V>
    void Fields(V& v) {
        ResultEnvelope::Fields(v);
        v("cashControlId", CashControlId);
    }
};

// The payout counts of pattern 3: the first 16 entries of the client's table, a missing or
// negative entry 0. None when nothing is to be paid.
std::optional<CountTbl16> ExchangePlanCounts(const std::vector<int64_t>& paymentPlanTbl);

// What a completion finishes in the exchange, decided by its kind and the step in progress.
enum class ExchangeFinish {
    None,
    Deposit,  // the deposit is counted: report, deposit notices, 1 s, amount notice, payout
    Payout,   // the payout finished: report, the status service, payout notices, 2 s, amount
};
ExchangeFinish ExchangeIndataCompletion(int64_t kind, int64_t sequence);
ExchangeFinish ExchangeOutdataCompletion(int64_t kind, int64_t sequence);

class MoneyExchangeOperation : public RequestHandler, public MoneyExchangeCallbacks {
  public:
    static constexpr auto kDepositNoticePause = std::chrono::seconds(1);
    static constexpr auto kPayoutNoticePause = std::chrono::seconds(2);

    struct Peers {
        CashControlRequests& sendRecv;
        OperationFinish& finish;
        StatusServiceRequests& statusTxSendRecv;
        PaymentServiceRequests& paymentSendRecv;
    };
    struct Books {
        CashEngine& kormyHandler;
        StatusStore& noticeMng;
        CollectionAggregates& aggregateMng;
        MaintenanceModeStore& maintenanceModeMng;
        ChangeReportBuilder& changeStatus;
        UnitAdmission& admission;
    };

    MoneyExchangeOperation(MqttRepository& mqtt, LoggerRepository& logger,
                           SystemLogEvents& syslogMng, const ErrorTable& errorMng, Peers peers,
                           Books books);

    void SendResult(const KorContext& ctx, const ResultInStart& result) override;
    void SendResult(const KorContext& ctx, const ResultInEnd& result) override;
    void SenSorIndataSendFinish(const KorContext& ctx, StepCompletion done) override;
    void SenSorOutdataSendFinish(const KorContext& ctx, StepCompletion done) override;
    void PayoutAnswered(const KorContext& ctx, const ResultOutStart& result) override;

  private:
    // The exchange in progress; see the threading note above.
    struct Progress {
        RequestMoneyExchange praReqInfo;
        RequestMoneyExchange confirmed;  // the last confirm: its payout's pattern and plan
        std::string cashIdIndata;
        // Once per confirm: a second counting notice or report answer starts nothing again.
        bool depositReported = false;
        bool payoutStarted = false;
        bool payoutReported = false;
        // A counted deposit whose payout has not ended yet (also one counted while the
        // cancel was on its way: the unit kept the money): it holds the unit whatever the
        // client sends meanwhile (a cancel after "KRMYE042", say).
        bool payoutOwed = false;
        // From a confirm until its payout is done or the exchange ends: a second confirm
        // meanwhile would count at the first one's step, which has moved on to the payout.
        bool confirmOpen = false;
    };

    void Handle(const KorContext& ctx, const std::string& body) override;
    void StatusModeStart(const KorContext& ctx, const RequestMoneyExchange& request);
    void StatusModeCancel(const KorContext& ctx, const RequestMoneyExchange& request);
    void StatusModeConfirm(const KorContext& ctx, const RequestMoneyExchange& request);
    RequestInEnd inEndRequest(const KorContext& ctx, const RequestMoneyExchange& request);
    void answerIfUnanswered(const KorContext& ctx, const RequestMoneyExchange& request,
                            SendOutcome outcome);
    void publish(const KorContext& ctx, const CashctlIdResult& device);
    void endExchange(const KorContext& ctx);
    // The client's cancel ends the exchange unless a counted deposit's payout is owed.
    void endUnlessPayoutOwed(const KorContext& ctx);
    // Claims the confirm step and clears the once-per-confirm marks; false while the last
    // confirm's deposit is still on its way to its payout.
    bool openConfirm();

    // Claims a once-per-confirm step; false when it ran already.
    bool claim(bool Progress::*mark);
    void finishDeposit(const KorContext& ctx, int64_t sequence);
    // The unit for the payout, taken again when a cancel ended the hold before the count
    // came; false when another operation has taken it meanwhile.
    bool holdForPayout(const KorContext& ctx);
    void startPayout(const KorContext& ctx);
    void tellStatus(const KorContext& ctx);
    void payoutFailed(const KorContext& ctx, const ErrorCodeDetail& error);

    const ErrorTable& errorMng_;
    Peers peers_;
    Books books_;
    std::mutex stateMutex_;
    Progress progress_;
    // Last: the finishing chains run here; they end first.
    lib::TaskGroup completions_;
};

std::unique_ptr<MoneyExchangeOperation> NewRequestMoneyExchange(
    MqttRepository& mqtt, LoggerRepository& logger, SystemLogEvents& syslogMng,
    const ErrorTable& errorMng, MoneyExchangeOperation::Peers peers,
    MoneyExchangeOperation::Books books);
