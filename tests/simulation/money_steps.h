#pragma once

// The client operations of the seeded run beyond payment and payout: money exchange,
// additional replenishment and money initialisation (intakes the staff or customer fill),
// collection (one request per step of the unit), set amount and coin cassette runs. Each
// step also checks what holds for its operation alone: an initialisation update copies cash
// on hand into the initial reserve, a set amount leaves the unit at the counts given, a coin
// cassette run starts from the books and ends at its "after" counts, a collection's own safe
// report already matches the unit.

#include "simulation/simulation_steps.h"

namespace books_sim {

bool ExchangeIntakeOpen(SimulationRun& run);
bool ReplenishIntakeOpen(SimulationRun& run);
bool InitIntakeOpen(SimulationRun& run);
bool CollectionPaying(SimulationRun& run);
bool CollectionPayoutStopped(SimulationRun& run);
bool CollectionCollecting(SimulationRun& run);

StepResult ExchangeStart(SimulationRun& run);
StepResult ExchangeConfirm(SimulationRun& run);
StepResult ExchangeCancel(SimulationRun& run);

StepResult ReplenishStart(SimulationRun& run);
StepResult ReplenishConfirm(SimulationRun& run);
StepResult ReplenishCancel(SimulationRun& run);

StepResult InitStart(SimulationRun& run);
StepResult InitConfirm(SimulationRun& run);
StepResult InitCancel(SimulationRun& run);
StepResult InitUpdate(SimulationRun& run);

StepResult CollectPayoutStart(SimulationRun& run);
StepResult CollectPayoutStop(SimulationRun& run);
StepResult CollectCollectStart(SimulationRun& run);
StepResult CollectCollectStop(SimulationRun& run);
// The open collection's next step, as the staff would take it.
StepResult NextCollectionStep(SimulationRun& run);

StepResult SetAmount(SimulationRun& run);
StepResult CoinCassette(SimulationRun& run);

}  // namespace books_sim
