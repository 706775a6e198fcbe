/*
 * Drives operations that should leave the cash where it is and compares their answers with what
 * the peer simulator saw. A step sends its request, mostly through RequestStep, and puts a
 * mismatch in step.failure, which ends the run. Several steps hold a false answer against the
 * service only if no fault was scripted. Comparisons with the data service's figures are made only
 * if no late traffic was due when the step began. Stopping and starting the service depends on a
 * fixed order: stop, notice, unanswered payout, start, notice.
 */
#include "simulation/report_control_steps.h"

#include <fmt/core.h>

#include "domain/money.h"
#include "support/timing.h"
#include "usecases/safe_info_manager.h"

namespace books_sim {

namespace {

using namespace std::chrono_literals;

constexpr auto kAnswerBound = 10s;
// A stopped service that has not answered by then answers no more.
constexpr auto kStoppedSilence = 1500ms;
// A start runs the balance exchange with the unit, which is asked again after a silent try.
constexpr auto kStartBound = 20s;

// Built from the safe alone, and the ids that name a report but are refused.
constexpr int64_t kSafeReports[] = {1, 8, 11, 12, 13, 14, 16, 19, 20, 21, 22};
constexpr int64_t kSalesReports[] = {0, 15, 18};
constexpr int64_t kRefusedReports[] = {3, 4, 5, 7, 9, 10, 17};

// N comes from the array, so the index stays in range. Each call uses one draw, and a changed list
// length changes which ids an old seed replays.
template <std::size_t N>
int64_t pick(SeededDraw& draw, const int64_t (&ids)[N]) {
    return ids[draw.Below(N)];
}

bool unanswered(const std::optional<Json>& result) {
    return result && result->value("errorCode", "") == "KRMYE042";
}

// With nothing scripted against it, the operation has no reason to fail.
std::string failedWithoutFault(SimulationRun& run, const StepResult& step) {
    // A missing answer passes here too, since the run hands the step result to CheckAnswer
    // afterwards.
    if (run.StepFaulted() || !step.result || Succeeded(step.result)) return "";
    return "answered false with no fault on its peers: " + step.result->dump();
}

// The default is the opposite of the state waited for, so a notice without statusService never
// matches.
std::function<bool(const Json&)> serviceRunning(bool running) {
    return [running](const Json& n) { return n.value("statusService", !running) == running; };
}

// Ties the answer to the printing: its slipPrintId must be the simulator's last print id, and an
// empty id fails even if both are empty. A false answer under a scripted fault returns before that
// comparison.
StepResult printStep(SimulationRun& run, int64_t reportId) {
    StepResult step = RequestStep(run, "print_report",
                                  Json{{"reportId", reportId}, {"filePath", "/nowhere"}},
                                  fmt::format("report {}", reportId), nullptr);
    step.failure = failedWithoutFault(run, step);
    if (!step.failure.empty() || !Succeeded(step.result)) return step;
    const std::string printId = step.result->value("slipPrintId", "");
    if (printId.empty() || printId != run.Sim().LastPrintId())
        step.failure = fmt::format("a printed report carries the print id \"{}\", not the print "
                                   "service's \"{}\"",
                                   printId, run.Sim().LastPrintId());
    return step;
}

}  // namespace

StepResult PrintReport(SimulationRun& run) {
    SeededDraw& draw = run.Draw();
    if (!draw.Percent(10)) return printStep(run, pick(draw, kSafeReports));
    const int64_t id = pick(draw, kRefusedReports);
    StepResult step = RequestStep(run, "print_report", Json{{"reportId", id}, {"filePath", ""}},
                                  fmt::format("refused report {}", id), nullptr);
    step.deviceUntouched = true;  // nothing goes to the print service
    // No answer fails here as well, and the default true makes an answer without the result flag
    // fail.
    if (!step.result || step.result->value("result", true) ||
        step.result->value("errorCode", "") != "KRMYE072")
        step.failure = "a refused report id was not answered KRMYE072: " + Describe(step.result);
    return step;
}

StepResult PrintSalesReport(SimulationRun& run) {
    return printStep(run, pick(run.Draw(), kSalesReports));
}

// The data service answers with the cash on hand it was last told.
StepResult AmountQuery(SimulationRun& run) {
    // Read before the request: a silent or late fault armed for this step has already moved the
    // traffic bound, so the comparison below is skipped for it.
    const bool quiet = run.Quiet();
    StepResult step = RequestStep(run, "amount_cash", Json::object(), "", nullptr);
    step.failure = failedWithoutFault(run, step);
    if (!step.failure.empty() || !Succeeded(step.result)) return step;
    const auto sorts = run.Sim().LastReportedSortInfo();
    const int64_t amount = step.result->value("amount", int64_t{-1});
    if (!quiet || sorts.empty()) return step;
    // The first entry of the last report is taken as the cash on hand. Its counts become a JSON
    // array to compare element by element with exCountTbl; an answer without that field gives null
    // and differs.
    const Json told(std::vector<int64_t>(sorts.front().ExCountTbl.begin(),
                                         sorts.front().ExCountTbl.end()));
    if (amount != sorts.front().Amount || step.result->value("exCountTbl", Json()) != told)
        step.failure = fmt::format("the amount query answered {} {}, but the data service "
                                   "holds {} {}",
                                   amount, step.result->value("exCountTbl", Json()).dump(),
                                   sorts.front().Amount, told.dump());
    return step;
}

// The data service's answer only triggers it: a refusal still ends in result true.
StepResult SalesQuery(SimulationRun& run) {
    StepResult step = RequestStep(run, "sales_info", Json::object(), "", nullptr);
    // KRMYE042 is let through as the code for an unanswered request; no answer at all is left to
    // the run.
    if (step.result && !unanswered(step.result) && !Succeeded(step.result))
        step.failure = "a sales query answered false: " + step.result->dump();
    return step;
}

StepResult ClearCashInfo(SimulationRun& run) {
    const bool quiet = run.Quiet();
    // Counted before the request, so that a report sent ahead of the answer still counts as new in
    // ReportAfter.
    const std::size_t reports = run.Sim().ReportCount();
    StepResult step = RequestStep(run, "clear_cashinfo", Json::object(), "", nullptr);
    step.failure = failedWithoutFault(run, step);
    if (!step.failure.empty() || !Succeeded(step.result) || !quiet) return step;
    const auto sorts = ReportAfter(run, reports);
    if (!sorts) {
        step.failure = "a clear answered true without a safe report";
        return step;
    }
    if (const std::string differs = InitialReserveDiffers(*sorts); !differs.empty()) {
        step.failure = "after a clear the " + differs;
        return step;
    }
    // Both end constants are included. A type absent from the report fails like a nonzero one, and
    // the first offender is the one named.
    for (int64_t type = kSortTransactionIn; type <= kSortSalesCollected; ++type) {
        const SortInfoTbl* cleared = SortOf(*sorts, type);
        if (cleared && cleared->Amount == 0) continue;
        step.failure = fmt::format("after a clear sort type {} is not zero", type);
        break;
    }
    return step;
}

// step.result holds the stop's answer and later the start's, so the run checks the last one
// reached. A failure on the way leaves the service stopped, which no later step meets because the
// failure ends the run.
StepResult ServiceStopStart(SimulationRun& run) {
    auto& f = run.Fixture();
    StepResult step;
    step.sentRequest = true;
    step.result = run.Request("control_service", Json{{"statusService", false}});
    step.detail = "stop: " + Describe(step.result);
    if (!Succeeded(step.result)) return step;
    // Silence is expected only once the service has announced its stop; a payout sent earlier
    // might still be answered.
    if (!f.WaitNotice("notice_status_service", serviceRunning(false), kAnswerBound)) {
        step.failure = "no notice of the stopped service";
        return step;
    }
    const int64_t yen = run.Draw().Between(1, 5000);
    // Silence towards the client would not show that the unit was left alone, so its payout
    // requests are counted before and after.
    const std::size_t payouts = run.Sim().ReceivedCount("request_out_start");
    // Goes to the fixture directly because run.Request would wait 10 s for an answer that should
    // not come.
    if (const auto answered =
            f.Request("out_cash", Json{{"statusMode", 1}, {"outData", yen}}, kStoppedSilence)) {
        step.failure = "the stopped service answered a payout: " + answered->dump();
        return step;
    }
    if (run.Sim().ReceivedCount("request_out_start") != payouts) {
        step.failure = "the stopped service asked the unit for a payout";
        return step;
    }
    step.result = run.Request("control_service", Json{{"statusService", true}});
    step.detail += fmt::format(", a {} yen payout unanswered, start: {}", yen,
                               Describe(step.result));
    if (!Succeeded(step.result)) return step;
    // Whatever the unit made of the start's balance exchange, the service comes back.
    if (!f.WaitNotice("notice_status_service", serviceRunning(true), kStartBound))
        step.failure = "the started service did not report itself running";
    return step;
}

// Mode 1 moves the service's log to its verify file; the step moves it back at once, so a
// later failure still finds the log where the diagnostics read it.
StepResult ChangeSystemOperation(SimulationRun& run) {
    const int64_t mode = run.Draw().Between(0, 2);
    StepResult step = RequestStep(run, "change_system_operation",
                                  Json{{"statusSystemOperation", mode}},
                                  fmt::format("mode {}", mode), nullptr);
    if (step.result && !Succeeded(step.result)) {
        step.failure = "a change of the system operation answered false: " + step.result->dump();
        return step;
    }
    if (mode != 1 || !step.result) return step;
    // Kept out of step.result, so the run still checks the answer to the drawn mode. A missing
    // answer on the way back is a failure too.
    const auto back = run.Request("change_system_operation", Json{{"statusSystemOperation", 0}});
    step.detail += ", back to mode 0: " + Describe(back);
    if (!Succeeded(back)) step.failure = "the change back to mode 0 was not answered true";
    return step;
}

}  // namespace books_sim
