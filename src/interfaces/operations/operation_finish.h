#pragma once

// How every money operation ends once the unit has done its part: the safe report to the
// data service, a report to the status service, the money notices, a pause and the amount
// notice, in that order and each at most once. An operation says which of these its step
// takes (`FinishPlan`); nothing of the chain is written in the operations themselves.
//
// Each step waits for its peer's answer in the calling thread and then goes on, answered or
// not: a silent peer delays the client's notices by the peer time-out but never withholds
// them. The reports are built for the step the operation finished at (`FinishPlan::sequence`),
// not for whatever step runs when they go out, since the unit is free for the next
// operation as soon as its part ends.
//
// Threading: `Run` blocks its caller for the peers' answers (at most the peer time-out each)
// and the pause: operations call it from their completion tasks, never from the thread of a
// device notice. A safe report that is only sent runs in a task of this object's own; the
// destructor waits for it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "domain/kor_context.h"
#include "interfaces/links/data_service_link.h"
#include "interfaces/links/status_service_link.h"
#include "pkg/lib/task_group.h"
#include "usecases/cash_engine.h"
#include "usecases/change_status.h"

// The safe report's part in the chain.
enum class SafeReport {
    None,
    AwaitAnswer,  // the chain goes on when the data service answered or its wait ended
    SendOnly,     // sent beside the chain, which goes on at once
};

// The report to the status service, after the safe report.
enum class StatusServiceReport {
    None,
    ChangeSupply,  // what moved, nothing left unpaid
    Own,           // the operation's own report, passed to Run
};

// The money notices published before the pause, in order.
enum class MoneyNotice {
    Indata,
    Outdata,
    Exchange,
    Collect,  // the collection's record; its notices end with it
    Amount,   // the amount notice ahead of the pause, too
};

struct FinishPlan {
    int64_t sequence = 0;  // the step the operation finished at
    SafeReport safeReport = SafeReport::AwaitAnswer;
    StatusServiceReport statusReport = StatusServiceReport::None;
    std::vector<MoneyNotice> notices;
    bool amountNotice = true;  // after the pause
    std::chrono::milliseconds pause = std::chrono::seconds(2);

    bool operator==(const FinishPlan&) const = default;
};

class OperationFinish {
  public:
    using OwnReport = std::function<void(const KorContext&)>;

    // The references must outlive this object.
    OperationFinish(DataServiceLink& dataService, StatusServiceRequests& statusService,
                    ChangeReportBuilder& changeReports, CashEngine& engine)
        : dataService_(dataService),
          statusService_(statusService),
          changeReports_(changeReports),
          engine_(engine) {}
    OperationFinish(const OperationFinish&) = delete;
    OperationFinish& operator=(const OperationFinish&) = delete;

    // The whole chain of `plan`; `ownReport` serves StatusServiceReport::Own.
    void Run(const KorContext& ctx, const FinishPlan& plan, const OwnReport& ownReport = {});
    // Run in a task of `tasks`, the operation's own (so it ends before the operation goes):
    // the device notice that decided the plan is held up by neither the peers nor the pause.
    void Start(lib::TaskGroup& tasks, const KorContext& ctx, const FinishPlan& plan);

    // The change-supply report of `sequence`'s step; true when the status service answered.
    bool ReportChangeSupply(const KorContext& ctx, int64_t sequence);

  private:
    void reportSafe(const KorContext& ctx, const FinishPlan& plan);
    void reportStatus(const KorContext& ctx, const FinishPlan& plan, const OwnReport& ownReport);
    void publish(const KorContext& ctx, MoneyNotice notice);

    DataServiceLink& dataService_;
    StatusServiceRequests& statusService_;
    ChangeReportBuilder& changeReports_;
    CashEngine& engine_;
    // Last: the safe reports sent beside the chain end before the references go.
    lib::TaskGroup sendOnly_;
};
