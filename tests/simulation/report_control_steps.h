#pragma once

// The client operations of the seeded run that move no money: report printing (through the
// payment and print services), the amount, sales and clear queries (through the data
// service), stopping and starting the service, and the system operation mode. The books
// must come out of each as they went in; each step also checks what its own answer says.

#include "simulation/simulation_steps.h"

namespace books_sim {

// A report built from the safe alone, sometimes one of the ids that are refused.
StepResult PrintReport(SimulationRun& run);
// A report that asks the payment service for the sales first.
StepResult PrintSalesReport(SimulationRun& run);

StepResult AmountQuery(SimulationRun& run);
StepResult SalesQuery(SimulationRun& run);
// Starts a new accounting period: the cash on hand becomes the initial reserve.
StepResult ClearCashInfo(SimulationRun& run);

// Stops the service, finds a payout unanswered and the unit untouched while it is stopped,
// and starts it again; the step ends once the service reports itself running.
StepResult ServiceStopStart(SimulationRun& run);
StepResult ChangeSystemOperation(SimulationRun& run);

}  // namespace books_sim
