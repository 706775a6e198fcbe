#pragma once

// The steps a seeded run draws from: the client operations, the peer events between them,
// and the ways the cash-control service misbehaves for one device request. A new operation
// is one row of Operations() (with the device request it makes, so the faults reach it) and
// one function in simulation_steps.cpp.

#include <optional>
#include <string>
#include <vector>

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
    // A step the service took on ends with this notice (statusAction false) for finishId;
    // the client waits for it before its next step. Empty: nothing to wait for.
    std::string finishNotice;
    std::string finishId;
};

struct Operation {
    const char* name;
    int weight;
    // The cash-control request the step makes, where a device fault is scripted; null: none.
    const char* deviceRequest;
    bool payout;  // the pay-short faults apply
    bool (*available)(SimulationRun& run);
    StepResult (*run)(SimulationRun& run);
};

const std::vector<Operation>& Operations();
const std::vector<DeviceFault>& DeviceFaults();
// Whether `name` names an operation or a device fault of the tables.
bool IsStepOrFaultName(const std::string& name);

// Ends the client's open intake (statusMode 3), as the pay_end step does.
StepResult EndIntake(SimulationRun& run);

}  // namespace books_sim
