#pragma once

// The steps a seeded run draws from: the client operations, the peer events between them,
// and the ways a peer misbehaves for one request the service sends it. A new operation is
// one row of Operations() (with the peer requests it makes, so the faults reach them) and
// one function: payment and payout in simulation_steps.cpp, the other money operations in
// money_steps.h, reports, queries and service control in report_control_steps.h.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "domain/money.h"
#include "simulation/simulation_run.h"

namespace books_sim {

// What the client must hear back when its step's device request met a fault.
enum class Expect {
    Anything,         // the step goes on; only the general invariants apply
    RefusedWithCode,  // result false with the device's own error code
    NoAnswerError,    // result false with "KRMYE042": the device did not answer in time
    // An answer of any kind ("KRMYE042" included): the peer's answer came late or in time;
    // an operation going on after the client's answer may stop short.
    AnyAnswer,
};

struct ArmedFault {
    std::string description;  // empty: no fault
    Expect expect = Expect::Anything;
    std::string errorCode;
    // The fault hit a request the operation makes after the client's answer (or beside
    // it): the client hears nothing of it, and the operation may never finish.
    bool afterAnswer = false;
};

struct DeviceFault {
    const char* name;
    bool payoutOnly;
    // Scripts the simulator for the next `deviceRequest`.
    ArmedFault (*arm)(SimulationRun& run, const std::string& deviceRequest);
    // Drawn only when no earlier fault's traffic is still on its way (a broker restart
    // would lose it).
    bool quietOnly = false;
};

struct StepResult {
    bool sentRequest = false;    // a client request went out and must have been answered
    std::optional<Json> result;  // its answer
    std::string detail;          // drawn values and what came back
    std::string failure;         // the step itself could not be carried out
    // A step the service took on ends with this notice (statusAction false or absent) for
    // finishId (any, when empty); the client waits for it before its next step. Empty:
    // nothing to wait for.
    std::string finishNotice;
    std::string finishId;
    std::function<bool(const Json&)> finishAlso;  // a further condition on it, when set
    // The step sent nothing to the unit after all: a scripted fault did not reach it.
    bool deviceUntouched = false;
};

struct Operation {
    const char* name;
    int weight;
    // The requests the step makes to the unit or another peer, where a fault is scripted
    // (one of them, drawn); the pay-short faults apply to "request_out_start". The client's
    // answer waits for the first `answerWaitsFor` of them (0: answered at once); the others
    // follow it.
    std::vector<std::string> deviceRequests;
    std::size_t answerWaitsFor;
    bool (*available)(SimulationRun& run);
    StepResult (*run)(SimulationRun& run);
    // Requests whose refusal the operation goes on past: the client does not hear of it.
    std::vector<std::string> refusalsCarriedOn = {};
};

const std::vector<Operation>& Operations();
const std::vector<DeviceFault>& DeviceFaults();
// Whether `name` names an operation or a device fault of the tables.
bool IsStepOrFaultName(const std::string& name);

// Ends the client's open intake: a payment by its end step (statusMode 3), as the pay_end
// step does, the other intakes by their cancel.
StepResult EndIntake(SimulationRun& run);

// Shared by the step files.
std::string Describe(const std::optional<Json>& result);
bool Succeeded(const std::optional<Json>& result);
// Some pieces of one or two denominations (10,000 yen down to 10 yen).
CountTbl10 DrawPieces(SeededDraw& draw);
// Stops and starts the broker, then waits until the observer, the simulator and the service
// are back (the service answers request_status_cash); what went wrong, or empty. `took`:
// how long it was until then.
std::string RestartBroker(SimulationRun& run, std::string& took);
// Sends request_<operation>; `finishNotice`: what ends the step once the service took it on.
StepResult RequestStep(SimulationRun& run, const std::string& operation, Json body,
                       std::string detail, const char* finishNotice);
// The customer or staff put money into the open intake, and the service shows it.
StepResult InsertMoney(SimulationRun& run);
// The sort types of the last safe report once one came after `reportsBefore` (10 s at most);
// nullopt when none came.
std::optional<std::vector<SortInfoTbl>> ReportAfter(SimulationRun& run, std::size_t reportsBefore);
const SortInfoTbl* SortOf(const std::vector<SortInfoTbl>& sorts, int64_t sortType);
// Empty when the initial reserve of `sorts` is their cash on hand, else both, as text.
std::string InitialReserveDiffers(const std::vector<SortInfoTbl>& sorts);

}  // namespace books_sim
