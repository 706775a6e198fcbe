/*
 * Carries out a FinishPlan one step after another: the safe report, the status service's report,
 * the money notices and, after a pause, the amount notice. Run does this in the calling thread;
 * Start puts the same Run in a task of the caller's group. What the link calls return is not
 * looked at inside the chain, so an unanswered report does not end it. Only the send-only safe
 * report leaves this order, as a task in sendOnly_.
 */
#include "interfaces/operations/operation_finish.h"

#include <thread>

namespace {

// A change-supply of what moved: nothing was left unpaid.
constexpr int64_t kSupplyStatus = 0;

}  // namespace

void OperationFinish::Run(const KorContext& ctx, const FinishPlan& plan,
                          const OwnReport& ownReport) {
    reportSafe(ctx, plan);
    reportStatus(ctx, plan, ownReport);
    if (plan.notices.empty() && !plan.amountNotice) return;
    // The pause counts from the first notice, not from the last.
    const auto amountDue = std::chrono::steady_clock::now() + plan.pause;
    // Notices use up part of the pause: if they take 0.5 s of the default 2 s, the sleep below
    // lasts 1.5 s, and if they take longer than the pause it returns at once.
    for (const MoneyNotice notice : plan.notices) publish(ctx, notice);
    if (!plan.amountNotice) return;
    std::this_thread::sleep_until(amountDue);
    engine_.SetKormyNoticeAmountData(ctx);
}

void OperationFinish::Start(lib::TaskGroup& tasks, const KorContext& ctx, const FinishPlan& plan) {
    // ctx and plan are copied, since the caller's plan may be a local that is gone when the task
    // runs. No own report goes along, so a plan with StatusServiceReport::Own needs Run.
    tasks.Run([this, ctx, plan] { Run(ctx, plan); });
}

bool OperationFinish::ReportChangeSupply(const KorContext& ctx, int64_t sequence) {
    return statusService_.SendRequestChangeSupply(
        ctx, changeReports_.RequestChangeSupply(ctx, sequence, kSupplyStatus));
}

// The answer only carries the chain on: a silent data service must not keep the status
// service or the client's notices back.
void OperationFinish::reportSafe(const KorContext& ctx, const FinishPlan& plan) {
    switch (plan.safeReport) {
        case SafeReport::None:
            return;
        case SafeReport::AwaitAnswer:
            dataService_.SendRequestReportSafeInfo(
                ctx, engine_.RequestReportSafeInfo(ctx, plan.sequence));
            return;
        case SafeReport::SendOnly: {
            // Built now: the safe as this step left it.
            const auto report = engine_.RequestReportSafeInfo(ctx, plan.sequence);
            sendOnly_.Run(
                [this, ctx, report] { dataService_.SendRequestReportSafeInfo(ctx, report); });
            return;
        }
    }
}

void OperationFinish::reportStatus(const KorContext& ctx, const FinishPlan& plan,
                                   const OwnReport& ownReport) {
    switch (plan.statusReport) {
        case StatusServiceReport::None:
            return;
        case StatusServiceReport::ChangeSupply:
            ReportChangeSupply(ctx, plan.sequence);
            return;
        case StatusServiceReport::Own:
            // Calling an empty std::function would throw, so a missing report is skipped.
            if (ownReport) ownReport(ctx);
            return;
    }
}

void OperationFinish::publish(const KorContext& ctx, MoneyNotice notice) {
    switch (notice) {
        case MoneyNotice::Indata:
            return engine_.SetKormyNoticeIndata(ctx, true);
        case MoneyNotice::Outdata:
            return engine_.SetKormyNoticeOutdata(ctx, true);
        case MoneyNotice::Exchange:
            return engine_.SetKormyNoticeExchangedata(ctx, true);
        case MoneyNotice::Collect:
            engine_.SetKormyNoticeCollectdata(ctx, true);
            engine_.SetFlagCollect(ctx, false);
            return;
        case MoneyNotice::Amount:
            return engine_.SetKormyNoticeAmountData(ctx);
    }
}
