#pragma once

// The invariants a seeded run checks after every finished step, as functions of what was
// observed: each returns an empty text when it holds, else what is wrong.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "domain/cash_tables.h"
#include "simulation/simulation_steps.h"
#include "support/process_status.h"
#include "support/test_mqtt_client.h"

namespace books_sim {

// The client's answer fits the fault its device request met.
std::string CheckAnswer(const StepResult& step, const ArmedFault& fault);

// Counts the results on the money topics per requestId into `seen` (over the whole run): no
// request gets two, or more than `allowed` names for it. No cash status carries the
// discrepancy "KRMYE100".
std::string CheckMessages(const std::vector<testing_support::TestMqttClient::Message>& messages,
                          std::map<std::string, int>& seen,
                          const std::map<std::string, int>& allowed = {});

// Cash on hand (sort type 0) of a safe report equals the unit's stock, counts and amount.
std::string CheckCashOnHand(const std::vector<SortInfoTbl>& sorts, const CountTbl26& stock);

// The nets of a safe report: sort type 5 = 3 - 4 and 8 = 6 - 7, in amount and in both count
// tables.
std::string CheckNets(const std::vector<SortInfoTbl>& sorts);

struct ProcessBounds {
    int64_t maxThreads;
    int64_t maxResidentGrowthKiB;
};
std::string CheckProcess(const testing_support::ProcessStatus& first,
                         const testing_support::ProcessStatus& now, const ProcessBounds& bounds);

}  // namespace books_sim
