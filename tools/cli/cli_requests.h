#pragma once

// Every request kormy-cli can send, built from its command line: one subcommand per client
// operation of the money service (and two for the simulator), with the body in the service's
// own message records, the topic it goes to, how long to wait for its result and which
// open cashControlId it takes, keeps or lets go. Pure: nothing here touches the broker.

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli_command_line.h"
#include "cli/cli_state.h"
#include "domain/request_info.h"

namespace cli {

struct Call {
    std::string label;      // "pay start", for messages
    std::string prefix;     // topic prefix: the money service's or the simulator's
    std::string operation;  // "pay_cash": sent on request_pay_cash, answered on result_pay_cash
    std::string body;
    std::chrono::seconds timeout{10};
    // After a successful result: keep its cashControlId under `keep`, let `release` go.
    std::string keep;
    std::string release;
    // Kept with the id (name, value): what the operation's later steps repeat.
    std::vector<std::pair<std::string, std::string>> details;
    // A result without a cashControlId leaves the one remembered (a collection's collect
    // phase may answer with none).
    bool keepWhenNoId = false;
    bool stockTable = false;  // the result is the simulator's stock: print it as a table

    std::string RequestTopic() const { return prefix + "/request_" + operation; }
    std::string ResultTopic() const { return prefix + "/result_" + operation; }
};

struct CallBuild {
    std::optional<Call> call;
    std::string error;  // a usage error, for one line on standard error
};

// `line.words` starts with the subcommand. `header` is the fresh request header.
CallBuild BuildCall(const CommandLine& line, const OpenIds& ids, const RequestInfo& header);

}  // namespace cli
