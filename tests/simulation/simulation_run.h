#pragma once

// One seeded run: the real service beside the peer simulator on a private broker, driven
// through a random sequence of steps (client operations and peer faults) drawn from the
// tables in simulation_steps.h, with the invariants of books_checks.h checked after each
// finished step. A failure stops the run and keeps its record for the replay.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "simulation/seeded_draw.h"
#include "support/process_status.h"
#include "support/service_fixture.h"

namespace books_sim {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// The operation an open intake belongs to.
enum class IntakeKind { Pay, Exchange, Replenish, Init };

// What the simulated client knows, from the answers it got.
struct ClientState {
    std::string intakeId;  // empty: no intake open
    IntakeKind intakeKind = IntakeKind::Pay;
    int64_t exchangePattern = 0;
    int64_t heldYen = 0;   // inserted since the intake's last confirm or cancel
    // False once a confirm or cancel went unanswered: the unit may or may not have done it.
    bool heldKnown = true;
    // The collection the staff are going through one request at a time; -1: none.
    int64_t collectMode = -1;
    int collectPhase = 0;  // 1 paying out, 2 payout stopped, 3 collecting
    std::vector<int64_t> collectTbl;  // the counts the collection names
    int64_t collectSales = 0;         // and its sales money, in yen

    bool Idle() const { return intakeId.empty() && collectMode < 0; }
};

// One line of the run's record.
struct StepRecord {
    int index = 0;
    std::string operation;
    std::string fault;
    std::string outcome;
};

struct RunOutcome {
    bool passed = true;
    std::string failure;
    std::vector<StepRecord> steps;
    std::string diagnostics;  // the service's and the simulator's last words, on failure
    int64_t mostThreads = 0;  // of the service, at the checks
    int64_t residentGrowthKiB = 0;
};

// The smallest piece's worth the unit holds in its main stock (the service plans a payout of
// one piece from there); 0: none.
int64_t SettlingYen(const CountTbl26& stock);

class SimulationRun {
  public:
    // `left out`: names of operations or device faults not to draw (for narrowing a fault
    // down by hand; a seed replays only with the same list).
    SimulationRun(uint64_t seed, std::set<std::string> leftOut = {});

    RunOutcome Run(int operations);

    // ---- for the steps
    testing_support::ServiceFixture& Fixture() { return fixture_; }
    sim::PeerSimulator& Sim() { return fixture_.Sim(); }
    SeededDraw& Draw() { return draw_; }
    ClientState& Client() { return client_; }
    // A client request (request_<operation>) answered within the service's 10 s bound;
    // none when no answer came.
    std::optional<Json> Request(const std::string& operation, Json body);
    // As Request, but a start the service refuses because another operation still holds the
    // unit (a coin-cassette run after its answer, say) is asked again, as a client would,
    // until the unit is free (bounded).
    std::optional<Json> RequestWhenFree(const std::string& operation, const Json& body);
    // Peer traffic of a fault may still come until `until`: no books check or broker restart
    // before then.
    void ExpectTrafficUntil(Clock::time_point until);
    // The request is answered `count` times by design (not once).
    void AllowResults(const std::string& requestId, int count);
    bool Quiet() const { return Clock::now() >= trafficUntil_; }
    // Whether a fault was scripted for the step that runs.
    bool StepFaulted() const { return stepFaulted_; }
    // Restarts the broker, in a thread of its own, once the simulator holds back its output
    // (HoldOutputFrom), then lets the output go; the step ends it.
    void RestartBrokerWhenHeld();

  private:
    std::string start();
    std::string step(int index);
    // The step's finishing notice (statusAction false) for the cashControlId came.
    bool waitFinished(const std::string& notice, const std::string& cashControlId,
                      const std::function<bool(const Json&)>& also = nullptr);
    std::string checkAfterStep();
    std::string checkBooks();
    std::string checkReport(std::size_t reportsBefore);
    std::string settleByDeposit(std::size_t reportsBefore);
    std::string checkProcess();
    std::string finish();
    void waitQuiet();
    // Ends the step's restart: waits for it, or stops waiting for a hold that never came,
    // and releases the simulator's output. What went wrong, or empty.
    std::string finishRestart();

    SeededDraw draw_;
    std::set<std::string> leftOut_;
    // A few notes and coins in the overflow box from the start, for the collect phases.
    static testing_support::ServiceFixture::Options startingUnit();
    testing_support::ServiceFixture fixture_{startingUnit()};
    ClientState client_;
    Clock::time_point trafficUntil_{};
    std::vector<StepRecord> steps_;
    std::map<std::string, int> resultsPerRequest_;  // requestId -> results seen
    std::map<std::string, int> resultsAllowed_;     // requestId -> results it gets, when not 1
    std::optional<testing_support::ProcessStatus> firstStatus_;
    std::optional<testing_support::ProcessStatus> lastStatus_;
    int64_t mostThreads_ = 0;
    bool stepFaulted_ = false;
    std::jthread restart_;
    std::string restartFailure_;  // written by restart_, read once it is joined
    std::string restartDetail_;
};

}  // namespace books_sim
