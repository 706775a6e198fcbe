#pragma once

// A busy terminal's day against the real service, the peer simulator and a private broker:
// payment cycles with change, exchanges, replenishments, collections and reports. Each
// operation waits for the notice that ends it on the unit, as a terminal does (not for the
// amount notice the service sends 2 s later), and returns an empty text or what went wrong.
//
// The cycles keep the unit's coins level: a customer who pays with notes gets coins back,
// and the next one pays with exactly those coins (and a note) and gets one 10-yen coin.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "domain/cash_tables.h"
#include "support/service_fixture.h"

namespace day_run {

struct DayPlan {
    int cycles = 0;
    int exchanges = 0;
    int replenishments = 0;
    int collections = 0;
    int reports = 0;  // report events; each prints two reports
};

// A busy terminal's day.
DayPlan FullDay();
// One `fraction`-th of the day, each kind at least once.
DayPlan ShareOf(const DayPlan& day, int fraction);

class DayWork {
  public:
    using Json = nlohmann::json;

    explicit DayWork(testing_support::ServiceFixture& fixture) : f_(fixture) {}

    std::string PaymentCycle(int index);
    // A 10,000-yen note for ten 1,000-yen notes.
    std::string Exchange();
    // Coins put into the unit by the staff.
    std::string Replenishment();
    // A middle collection of 1,000-yen notes, all four steps.
    std::string Collection();
    std::string Reports();
    // Cash on hand in the service's last safe report is what the unit holds.
    std::string BooksBalance();

  private:
    std::optional<Json> request(const std::string& operation, Json body);
    // The client's intake is open and the service shows `yen` taken.
    std::string insert(const CountTbl10& pieces, int64_t yen);
    // The unit's step under `cashControlId` ended (statusAction false) on `notice`.
    std::string finished(const std::string& notice, const std::string& cashControlId,
                         const char* what);
    std::string collectStep(int64_t outType, int64_t statusMode, const Json& cashTbl);

    testing_support::ServiceFixture& f_;
    CountTbl10 lastChange_{};  // the coins the last cycle's customer got back
};

}  // namespace day_run
