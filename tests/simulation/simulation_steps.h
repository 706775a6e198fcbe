#pragma once

// The steps a seeded run draws from: the client operations, the peer events between them,
// and the ways the cash-control service misbehaves for one device request. A new operation
// is one row of Operations() (with the device requests it makes, so the faults reach them)
// and one function: payment and payout in simulation_steps.cpp, the other money operations
// in money_steps.h.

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
    // The cash-control requests the step makes, where a device fault is scripted (one of
    // them, drawn); the pay-short faults apply to "request_out_start". The client's answer
    // waits for the first, unless `answeredAtOnce`; the others follow it.
    std::vector<std::string> deviceRequests;
    bool answeredAtOnce;
    bool (*available)(SimulationRun& run);
    StepResult (*run)(SimulationRun& run);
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
// Sends request_<operation>; `finishNotice`: what ends the step once the service took it on.
StepResult RequestStep(SimulationRun& run, const std::string& operation, Json body,
                       std::string detail, const char* finishNotice);
// The customer or staff put money into the open intake, and the service shows it.
StepResult InsertMoney(SimulationRun& run);

}  // namespace books_sim
