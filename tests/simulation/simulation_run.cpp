#include "simulation/simulation_run.h"

#include <fmt/core.h>

#include <algorithm>
#include <thread>

#include "simulation/books_checks.h"
#include "domain/money.h"
#include "simulation/money_steps.h"
#include "simulation/simulation_steps.h"
#include "support/timing.h"
#include "usecases/unit_admission.h"

namespace books_sim {

namespace {

using namespace std::chrono_literals;

constexpr int kFaultPercent = 35;
constexpr auto kAnswerBound = 10s;
// How long a settling request waits for the unit to be free, and how often it asks.
constexpr auto kFreeBound = 15s;
constexpr auto kFreeRetry = 200ms;
constexpr auto kUnitSettles = 2s;
// How long an operation may take, after answering its client, to send the request a fault
// waits for (an exchange pays out about 1 s after its confirm).
constexpr auto kDeferredRequestBound = 5s;
constexpr auto kLogCatchesUp = 1s;
// How often a broker restart looks whether the simulator holds its output yet, and how long
// what it held takes to be sent and taken in once released.
constexpr auto kHoldPoll = 10ms;
constexpr auto kReleasedSettles = 2s;
constexpr auto kResubscribed = 500ms;
// Handler threads come and go with blocked device waits; at a quiet moment far fewer run.
constexpr ProcessBounds kProcessBounds{64, 32 * 1024};
// The overflow box at the start: three 1000-yen notes and two 100-yen coins.
constexpr std::size_t kFirstOverflowEntry = 16;
constexpr std::size_t kOverflow1000 = 3;
constexpr std::size_t kOverflow100 = 5;
constexpr int64_t kOverflow1000Notes = 3;
constexpr int64_t kOverflow100Coins = 2;

}  // namespace

testing_support::ServiceFixture::Options SimulationRun::startingUnit() {
    testing_support::ServiceFixture::Options options;
    options.sim.Stock.Counts[kFirstOverflowEntry + kOverflow1000] = kOverflow1000Notes;
    options.sim.Stock.Counts[kFirstOverflowEntry + kOverflow100] = kOverflow100Coins;
    return options;
}

SimulationRun::SimulationRun(uint64_t seed, std::set<std::string> leftOut)
    : draw_(seed), leftOut_(std::move(leftOut)) {}

std::optional<Json> SimulationRun::Request(const std::string& operation, Json body) {
    return fixture_.Request(operation, std::move(body), kAnswerBound);
}

std::optional<Json> SimulationRun::RequestWhenFree(const std::string& operation,
                                                   const Json& body) {
    const auto deadline = Clock::now() + kFreeBound;
    while (true) {
        Json asked = body;
        asked.erase("requestInfo");  // a fresh header each time
        std::optional<Json> result = Request(operation, std::move(asked));
        const bool busy = result && result->value("errorDetail", "") == kUnitBusyDetail;
        if (!busy || Clock::now() >= deadline) return result;
        std::this_thread::sleep_for(kFreeRetry);
    }
}

void SimulationRun::AllowResults(const std::string& requestId, int count) {
    resultsAllowed_[requestId] = count;
}

int64_t SettlingYen(const CountTbl26& stock) {
    for (int k = domain::kDenominationCount - 1; k >= 0; --k) {
        if (stock[domain::MainIndex(k)] == 0) continue;
        CountTbl10 one{};
        one[k] = 1;
        return domain::Amount(one);
    }
    return 0;
}

void SimulationRun::ExpectTrafficUntil(Clock::time_point until) {
    trafficUntil_ = std::max(trafficUntil_, until);
}

void SimulationRun::waitQuiet() {
    std::this_thread::sleep_until(trafficUntil_);
}

void SimulationRun::RestartBrokerWhenHeld() {
    restartFailure_.clear();
    restartDetail_.clear();
    restart_ = std::jthread([this](std::stop_token stop) {
        while (!Sim().OutputHeld()) {
            if (stop.stop_requested()) return;
            std::this_thread::sleep_for(kHoldPoll);
        }
        restartFailure_ = RestartBroker(*this, restartDetail_);
        // The service subscribes all its topics again at once, but the broker may answer a
        // request on one of the first before it has taken the last.
        std::this_thread::sleep_for(kResubscribed);
        Sim().ReleaseOutput();
    });
}

std::string SimulationRun::finishRestart() {
    if (!restart_.joinable()) return "";
    restart_.request_stop();
    restart_.join();
    Sim().ReleaseOutput();
    if (restartDetail_.empty()) return "";
    // The held answer and its notices are on their way now.
    ExpectTrafficUntil(Clock::now() + kReleasedSettles);
    steps_.back().outcome += " (broker restarted, " + restartDetail_ + ")";
    return restartFailure_;
}

RunOutcome SimulationRun::Run(int operations) {
    RunOutcome outcome;
    std::string failure = start();
    for (int index = 1; failure.empty() && index <= operations; ++index) failure = step(index);
    if (failure.empty()) failure = finish();
    outcome.steps = steps_;
    outcome.mostThreads = mostThreads_;
    if (firstStatus_ && lastStatus_)
        outcome.residentGrowthKiB = lastStatus_->residentKiB - firstStatus_->residentKiB;
    if (!failure.empty()) {
        outcome.passed = false;
        outcome.failure = failure;
        // The service's log writer runs at the idle policy: let it catch up with the failure.
        std::this_thread::sleep_for(kLogCatchesUp);
        outcome.diagnostics = fixture_.Diagnostics();
    }
    return outcome;
}

std::string SimulationRun::start() {
    if (!fixture_.Ready()) return "fixture: " + fixture_.Error();
    if (!fixture_.StartService()) return "the service did not start";
    if (!fixture_.WaitServiceReady()) return "the service did not come up";
    return "";
}

std::string SimulationRun::step(int index) {
    std::vector<const Operation*> open;
    int totalWeight = 0;
    for (const Operation& op : Operations()) {
        if (leftOut_.count(op.name) != 0 || !op.available(*this)) continue;
        open.push_back(&op);
        totalWeight += op.weight;
    }
    int pick = static_cast<int>(draw_.Below(static_cast<uint64_t>(totalWeight)));
    const Operation* op = open.front();
    for (const Operation* candidate : open) {
        if (pick < candidate->weight) {
            op = candidate;
            break;
        }
        pick -= candidate->weight;
    }

    ArmedFault fault;
    std::string faulted;
    if (!op->deviceRequests.empty() && draw_.Percent(kFaultPercent)) {
        const std::size_t which = op->deviceRequests.size() == 1
                                      ? 0
                                      : draw_.Below(op->deviceRequests.size());
        faulted = op->deviceRequests[which];
        std::vector<const DeviceFault*> fitting;
        for (const DeviceFault& f : DeviceFaults())
            if ((faulted == "request_out_start" || !f.payoutOnly) && (!f.quietOnly || Quiet()) &&
                leftOut_.count(f.name) == 0)
                fitting.push_back(&f);
        if (!fitting.empty()) {
            fault = fitting[draw_.Below(fitting.size())]->arm(*this, faulted);
            fault.afterAnswer = which >= op->answerWaitsFor;
            const auto& carriedOn = op->refusalsCarriedOn;
            if (fault.expect == Expect::RefusedWithCode &&
                std::find(carriedOn.begin(), carriedOn.end(), faulted) != carriedOn.end())
                fault.expect = Expect::Anything;
        }
    }
    stepFaulted_ = !fault.description.empty();
    steps_.push_back({index, op->name, fault.description, "(running)"});
    // The step's finishing notice must be one that comes after its request: several steps
    // of one intake finish under the same cashControlId.
    const std::string earlier =
        CheckMessages(fixture_.Observer().TakeMessages(), resultsPerRequest_, resultsAllowed_);
    if (!earlier.empty()) return earlier;
    const std::size_t sentBefore = faulted.empty() ? 0 : Sim().ReceivedCount(faulted);
    const StepResult result = op->run(*this);
    // A fault on a request the operation sends after answering its client stays armed until
    // that request has gone out (bounded); one the operation never sent met nothing.
    // One the client's answer waited for has gone out by then, unless the operation answered
    // without asking the unit (a payout it could not plan).
    bool faultMet = true;
    if (!faulted.empty() && fault.afterAnswer && !result.deviceUntouched) {
        faultMet = testing_support::Eventually(
            [&] { return Sim().ReceivedCount(faulted) > sentBefore; }, kDeferredRequestBound);
    } else if (!faulted.empty()) {
        faultMet = Sim().ReceivedCount(faulted) > sentBefore;
    }
    // A fault the step never reached must not hit a later one.
    if (!faulted.empty()) Sim().AnswerNormally(faulted);
    steps_.back().outcome = result.detail;
    const std::string restarted = finishRestart();
    if (!result.failure.empty()) return result.failure;
    if (!restarted.empty()) return restarted;
    // The client hears only of a fault its answer waited for; one after it may stop the
    // operation short of its end.
    const bool stoppedAfterAnswer = fault.afterAnswer && faultMet && !result.deviceUntouched &&
                                    fault.expect != Expect::Anything;
    const bool leftUnanswered = stoppedAfterAnswer && (fault.expect == Expect::NoAnswerError ||
                                                       fault.expect == Expect::AnyAnswer);
    if (fault.afterAnswer || result.deviceUntouched || !faultMet) fault.expect = Expect::Anything;
    const std::string answer = CheckAnswer(result, fault);
    if (!answer.empty()) return answer;
    if (!result.finishNotice.empty() && !stoppedAfterAnswer &&
        !waitFinished(result.finishNotice, result.finishId, result.finishAlso))
        return "no finished " + result.finishNotice + " for " + result.finishId + " within 10 s";
    // A client answered at once waits for the operation's end before its next one; with a
    // request of it left unanswered, that end is the service giving up on it.
    if (leftUnanswered) waitQuiet();
    // A real unit takes seconds per operation: the next step finds it done with this one,
    // unless a fault keeps its answers back on purpose.
    if (Quiet()) Sim().WaitIdle(kUnitSettles);
    return checkAfterStep();
}

bool SimulationRun::waitFinished(const std::string& notice, const std::string& cashControlId,
                                 const std::function<bool(const Json&)>& also) {
    return fixture_
        .WaitNotice(
            notice,
            [&](const Json& n) {
                return !n.value("statusAction", false) &&
                       (cashControlId.empty() || n.value("cashControlId", "") == cashControlId) &&
                       (!also || also(n));
            },
            kAnswerBound)
        .has_value();
}

std::string SimulationRun::checkAfterStep() {
    if (const auto code = fixture_.Service().WaitExit(0ms))
        return fmt::format("the service exited ({})", *code);
    std::string failure =
        CheckMessages(fixture_.Observer().TakeMessages(), resultsPerRequest_, resultsAllowed_);
    if (failure.empty() && Client().Idle() && Quiet()) failure = checkBooks();
    if (failure.empty()) failure = checkProcess();
    return failure;
}

// A payout the unit carries out in full: once its safe report is in, the report holds the
// books after everything before it. It pays the smallest piece the unit holds in its main
// stock (a collection or a set amount may have left it without coins).
std::string SimulationRun::checkBooks() {
    const std::size_t reports = Sim().ReportCount();
    const int64_t yen = SettlingYen(Sim().Stock());
    if (yen == 0) return settleByDeposit(reports);
    const auto paid = RequestWhenFree("out_cash", Json{{"statusMode", 1}, {"outData", yen}});
    if (!paid || !paid->value("result", false))
        return fmt::format("the settling payout of {} yen failed: {}", yen,
                           paid ? paid->dump() : "no answer");
    if (!waitFinished("notice_outdata", paid->value("cashControlId", "")))
        return "the settling payout never finished";
    return checkReport(reports);
}

std::string SimulationRun::checkReport(std::size_t reportsBefore) {
    const bool matched = testing_support::Eventually(
        [&] {
            return Sim().ReportCount() > reportsBefore &&
                   CheckCashOnHand(Sim().LastReportedSortInfo(), Sim().Stock()).empty();
        },
        kAnswerBound);
    const auto sorts = Sim().LastReportedSortInfo();
    if (!matched) {
        if (Sim().ReportCount() <= reportsBefore) return "no safe report after the settling step";
        return "books off: " + CheckCashOnHand(sorts, Sim().Stock());
    }
    std::string failure = CheckNets(sorts);
    if (failure.empty())
        failure = CheckMessages(fixture_.Observer().TakeMessages(), resultsPerRequest_,
                                resultsAllowed_);
    return failure;
}

// Nothing left to pay with: a replenishment of one 1000-yen note settles instead.
std::string SimulationRun::settleByDeposit(std::size_t reports) {
    Json start{{"statusMode", 1}, {"targetDevice", 0}, {"countClear", true}};
    const auto started = RequestWhenFree("money_add_replenish", start);
    if (!Succeeded(started))
        return "the settling replenishment did not start: " +
               (started ? started->dump() : std::string("no answer"));
    CountTbl10 note{};
    note[domain::kIndex1000] = 1;
    Sim().InsertMoney(note);
    const std::string id = started->value("cashControlId", "");
    const auto confirmed =
        Request("money_add_replenish", Json{{"statusMode", 2}, {"cashControlId", id}});
    if (!Succeeded(confirmed))
        return "the settling replenishment was not confirmed: " +
               (confirmed ? confirmed->dump() : std::string("no answer"));
    return checkReport(reports);
}

std::string SimulationRun::checkProcess() {
    const auto now = testing_support::ReadProcessStatus(fixture_.Service().Pid());
    if (!now) return "the service's /proc status is unreadable";
    if (!firstStatus_) firstStatus_ = now;
    lastStatus_ = now;
    mostThreads_ = std::max(mostThreads_, now->threads);
    return CheckProcess(*firstStatus_, *now, kProcessBounds);
}

// The client ends its intake, the late traffic lands, and the books must hold.
std::string SimulationRun::finish() {
    steps_.push_back({static_cast<int>(steps_.size()) + 1, "finish", "", "(running)"});
    for (int attempt = 0; attempt < 3 && !client_.intakeId.empty(); ++attempt) {
        const StepResult ended = EndIntake(*this);
        if (!ended.finishNotice.empty() &&
            !waitFinished(ended.finishNotice, ended.finishId, ended.finishAlso))
            return "no finished " + ended.finishNotice + " for the last intake within 10 s";
    }
    if (!client_.intakeId.empty()) return "the open intake " + client_.intakeId + " would not end";
    for (int attempt = 0; attempt < 4 && client_.collectMode >= 0; ++attempt) {
        const StepResult stepped = NextCollectionStep(*this);
        if (!stepped.failure.empty()) return stepped.failure;
        if (!stepped.finishNotice.empty() && !waitFinished(stepped.finishNotice, stepped.finishId))
            return "no finished " + stepped.finishNotice + " for the last collection within 10 s";
    }
    waitQuiet();
    Sim().WaitIdle(kUnitSettles);
    std::string failure = checkAfterStep();
    steps_.back().outcome = "books checked";
    return failure;
}

}  // namespace books_sim
