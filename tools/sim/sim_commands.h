#pragma once

// The simulator's own commands, for people and tools beside its terminal: the customer puts
// money into the open intake, staff look at the unit's counts. They come over the broker
// under "/kormy/sim" ("request_insert", "request_stock") and are answered on "result_insert"
// and "result_stock" with the request's header, like the service's own requests; the
// terminal of kormy-sim runs the same commands.
//
// Threading: SimCommands::Handle runs on the simulator's worker thread; it only reads and
// changes the cash-control simulator through its own locked operations.

#include <cstdint>
#include <optional>
#include <string>

#include "domain/json_mapping.h"
#include "domain/money.h"
#include "domain/request_info.h"
#include "sim/peer_reply.h"

namespace sim {

inline constexpr const char* kSimCommandPrefix = "/kormy/sim";

// "request_insert": `pieces` notes or coins of the face value `cash` (10000 ... 1 yen).
struct RequestSimInsert {
    static constexpr const char* kTopicName = "request_insert";
    ::RequestInfo RequestInfo;  // qualified: the member shares the type's name
    int64_t Cash = 0;
    int64_t Pieces = 1;

    template <class V>
    void Fields(V& v) {
        v("requestInfo", RequestInfo);
        v("cash", Cash);
        v("pieces", Pieces);
    }
};

// "result_insert": `amount` is what the open intake holds after the insertion.
struct ResultSimInsert : ResultEnvelope {
    static constexpr const char* kTopicName = "result_insert";
    std::string CashControlId;
    int64_t Amount = 0;

    template <class V>
    void Fields(V& v) {
        ResultEnvelope::Fields(v);
        v("cashControlId", CashControlId, json::OmitEmpty);
        v("amount", Amount);
    }
};

// "request_stock" carries only the header.
struct RequestSimStock : RequestInfoOnly {
    static constexpr const char* kTopicName = "request_stock";
};

// "result_stock": the unit's counts in the 26-entry layout (main, spare, overflow box).
struct ResultSimStock : ResultEnvelope {
    static constexpr const char* kTopicName = "result_stock";
    int64_t Amount = 0;
    CountTbl26 ExCountTbl{};

    template <class V>
    void Fields(V& v) {
        ResultEnvelope::Fields(v);
        v("amount", Amount);
        v("exCountTbl", ExCountTbl);
    }
};

// The 10-entry table with `pieces` of `face`; empty when `face` is no denomination or
// `pieces` is not a positive count.
std::optional<CountTbl10> PiecesOfFace(int64_t face, int64_t pieces);

// The unit's counts as a table per place, for people.
std::string StockTable(const CountTbl26& counts);

class CashctlSimulator;

class SimCommands {
  public:
    SimCommands(CashctlSimulator& cashctl, Publish publish, Log log);
    SimCommands(const SimCommands&) = delete;
    SimCommands& operator=(const SimCommands&) = delete;

    // `name` is the topic after the prefix; anything else is ignored.
    void Handle(const std::string& name, const std::string& body);

  private:
    void insert(const std::string& body);
    void stock(const std::string& body);
    void answer(const char* resultTopicName, const std::string& body);

    CashctlSimulator& cashctl_;
    const Publish publish_;
    const Log log_;
};

}  // namespace sim
