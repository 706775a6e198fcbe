/*
 * Serves two commands that arrive as JSON messages: insert money into the open intake, and report
 * the stock. Each is decoded, carried out on the cash-control simulator and answered through the
 * publish callback, with the request's own RequestInfo copied into the result. A body that cannot
 * be decoded is logged and gets no answer.
 */
#include "sim/sim_commands.h"

#include <fmt/core.h>

#include <utility>

#include "sim/cashctl_simulator.h"

namespace sim {

namespace {

std::string countsFrom(const CountTbl26& c, int first, int n) {
    std::string out;
    for (int i = first; i < first + n; ++i) out += fmt::format(" {:>5}", c[i]);
    return out;
}

}  // namespace

std::optional<CountTbl10> PiecesOfFace(int64_t face, int64_t pieces) {
    if (pieces <= 0) return std::nullopt;
    for (size_t k = 0; k < domain::Cash.size(); ++k) {
        // The face value must match a denomination exactly: 3 pieces of 500 yield a table with 3
        // at index 4 and zeros elsewhere, while a face of 300 yields none.
        if (domain::Cash[k] != face) continue;
        CountTbl10 table{};
        table[k] = pieces;
        return table;
    }
    return std::nullopt;
}

std::string StockTable(const CountTbl26& c) {
    return fmt::format(
        "            10000  5000  2000  1000   500   100    50    10     5     1\n"
        "main     {}\nspare                            {}\noverflow {}\ntotal {} yen",
        countsFrom(c, 0, 10), countsFrom(c, 10, 6), countsFrom(c, 16, 10), domain::Amount(c));
}

SimCommands::SimCommands(CashctlSimulator& cashctl, Publish publish, Log log)
    : cashctl_(cashctl), publish_(std::move(publish)), log_(std::move(log)) {}

void SimCommands::Handle(const std::string& name, const std::string& body) {
    if (name == RequestSimInsert::kTopicName) return insert(body);
    if (name == RequestSimStock::kTopicName) return stock(body);
}

void SimCommands::insert(const std::string& body) {
    RequestSimInsert request;
    if (!json::Decode(body, request).Ok()) {
        log_("commands: an undecodable insert, not answered");
        return;
    }
    ResultSimInsert result;
    result.RequestInfo = request.RequestInfo;
    const auto pieces = PiecesOfFace(request.Cash, request.Pieces);
    if (!pieces) {
        result.ErrorCode = "SIME010";
        // An unusable face or count is refused before the simulator is called, so the two error
        // codes tell a bad request from an intake that did not take the money.
        result.ErrorDetail = "give a face value (10000 ... 1 yen) and a positive count";
    } else if (!cashctl_.InsertMoney(*pieces)) {
        result.ErrorCode = "SIME011";
        result.ErrorDetail = "no intake is open, or it cannot hold that many";
    } else {
        result.Result = true;
    }
    // Read after the insertion and filled in on failure too, so the answer shows the intake as it
    // now stands.
    result.CashControlId = cashctl_.OpenIntake();
    result.Amount = cashctl_.HeldAmount();
    answer(ResultSimInsert::kTopicName, json::Encode(result));
}

void SimCommands::stock(const std::string& body) {
    RequestSimStock request;
    if (!json::Decode(body, request).Ok()) {
        log_("commands: an undecodable stock request, not answered");
        return;
    }
    ResultSimStock result;
    result.RequestInfo = request.RequestInfo;
    result.Result = true;
    result.ExCountTbl = cashctl_.Stock();
    // Computed from the table just copied, not read again, so the amount and the counts in one
    // answer agree.
    result.Amount = domain::Amount(result.ExCountTbl);
    answer(ResultSimStock::kTopicName, json::Encode(result));
}

void SimCommands::answer(const char* resultTopicName, const std::string& body) {
    publish_(std::chrono::milliseconds(0), std::string(kSimCommandPrefix) + "/" + resultTopicName,
             body);
}

}  // namespace sim
