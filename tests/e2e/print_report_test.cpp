// "request_print_report" end to end: the report's numbers go to the print service as a supply
// request and the client hears when the print service has answered.

#include <gtest/gtest.h>

#include "domain/kordt_messages.h"
#include "domain/money.h"
#include "domain/print_messages.h"
#include "support/service_fixture.h"

namespace {

using namespace std::chrono_literals;
using testing_support::ServiceFixture;
using Json = nlohmann::json;

// A new service and simulator are set up for each test, so request counts begin at zero and a
// changed simulator answer does not reach the next test.
class PrintReportTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(f.Ready()) << f.Error();
        ASSERT_TRUE(f.StartService());
        ASSERT_TRUE(f.WaitServiceReady()) << f.Diagnostics();
    }

    // An empty optional means that no result came within the timeout. The reports below succeed
    // although filePath names a place that is not there.
    std::optional<Json> print(int64_t reportId, std::chrono::milliseconds timeout = 10s) {
        return f.Request("print_report",
                         Json{{"reportId", reportId}, {"filePath", "/nowhere/at/all"}}, timeout);
    }

    // The supply request the print service received last.
    Json lastSupply() {
        const auto bodies = f.Sim().Received("request_supply");
        // With no request received this is a null value, and reading a key from it with value()
        // throws, so callers first assert that the print succeeded.
        return bodies.empty() ? Json() : Json::parse(bodies.back());
    }

    ServiceFixture f;
};

TEST_F(PrintReportTest, AReportGoesToThePrintServiceAndTheClientGetsItsPrintId) {
    const struct {
        int64_t id;
        const char* typeName;
        std::size_t entries;
    } cases[] = {{1, "report_cashcount", 70}, {18, "report_summary", 112}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const auto result = print(c.id);
        ASSERT_TRUE(result && result->value("result", false)) << f.Diagnostics();
        // The id given to the client must be the one the print service assigned, not one made up
        // by the service.
        EXPECT_EQ(result->value("slipPrintId", ""), f.Sim().LastPrintId());
        EXPECT_FALSE(result->contains("errorCode"));
        const Json supply = lastSupply();
        EXPECT_EQ(supply.value("typeName", ""), c.typeName);
        EXPECT_EQ(supply.value("termNo", -1), 1);
        EXPECT_GT(supply.value("supplyDate", 0), 20000101);
        EXPECT_EQ(supply["numInfoTbl"].size(), c.entries);
    }
}

TEST_F(PrintReportTest, RefusedIdsAndSilentPeersEndInAFailureResult) {
    const auto refused = print(3);
    ASSERT_TRUE(refused) << f.Diagnostics();
    // The defaults in these lookups are the opposite of what is expected, so a missing key fails
    // the check: true for the result, "x" for a print id that must be present and empty.
    EXPECT_FALSE(refused->value("result", true));
    EXPECT_EQ(refused->value("errorCode", ""), "KRMYE072");
    EXPECT_EQ(refused->value("slipPrintId", "x"), "");

    // Report 0 needs the sales figures first. With that answer missing it fails before a supply
    // request is made, and the elapsed time shows that the service did wait.
    f.Sim().StaySilent("request_get_salesinfo", 1);
    const auto start = std::chrono::steady_clock::now();
    const auto noSales = print(0, 15s);
    ASSERT_TRUE(noSales) << f.Diagnostics();
    EXPECT_EQ(noSales->value("errorCode", ""), "KRMYE042");
    EXPECT_GT(std::chrono::steady_clock::now() - start, 4s);

    f.Sim().StaySilent("request_supply", 1);
    const auto noPrinter = print(1, 15s);
    ASSERT_TRUE(noPrinter) << f.Diagnostics();
    EXPECT_EQ(noPrinter->value("errorCode", ""), "KRMYE042");
    // The count covers all three prints: report 3 was refused and report 0 stopped at the sales
    // query, so just the last one reached the print service.
    EXPECT_EQ(f.Sim().ReceivedCount("request_supply"), 1u);  // only the silent one
}

// Report 18 counts only sales type 0 and puts QR-code sales in its fourth slot.
TEST_F(PrintReportTest, TheDailySummaryFillsItsSlotsFromTheSales) {
    InfoSales sales;
    // The last two numbers of a row are amount and count. Report 18 skips the second row, whose
    // type is 1: 1000 with 2 goes to the first pair, 300 with 1 to the fourth, and the sixth holds
    // the total, 1300 with 3.
    sales.SalesTypeTbl = std::vector<SalesTypeTbl>{{0, 0, 1000, 2}, {1, 0, 400, 1}, {0, 3, 300, 1}};
    f.Sim().SetSalesInfo(sales);
    const auto result = print(18);
    ASSERT_TRUE(result && result->value("result", false)) << f.Diagnostics();
    const Json numbers = lastSupply()["numInfoTbl"];
    EXPECT_EQ(Json(std::vector<Json>(numbers.begin(), numbers.begin() + 12)),
              Json::parse("[1000,2,0,0,0,0,300,1,0,0,1300,3]"));

    const auto daily = print(0);
    ASSERT_TRUE(daily && daily->value("result", false)) << f.Diagnostics();
    const Json dailyNumbers = lastSupply()["numInfoTbl"];
    // Report 0 takes both sales types: 1000 + 400 gives 1400 with 3 sales, the row of 300 with 1
    // stands in the third pair, and the total is 1700 with 4.
    EXPECT_EQ(dailyNumbers, Json::parse("[1400,3,0,0,300,1,1700,4,0,0,0,0]"));
}

// During the closing operation the cash count shows the unit as it stands.
TEST_F(PrintReportTest, TheCashCountDuringClosingShowsWhatIsInTheMachine) {
    const auto started = f.Request("maintenance_mode", Json{{"mode", 100}, {"action", true}});
    ASSERT_TRUE(started && started->value("result", false)) << f.Diagnostics();
    const auto result = print(1);
    ASSERT_TRUE(result && result->value("result", false)) << f.Diagnostics();
    const Json numbers = lastSupply()["numInfoTbl"];
    // The size is asserted first because fixed positions up to 68 are read below.
    ASSERT_EQ(numbers.size(), 70u);
    const CountTbl26 stock = f.Sim().Stock();
    int64_t inMachine = 0;
    // Maps the 13 cash values to their places among the 26 counts. The first ten match directly,
    // then every second place follows: index 10 reads place 11, index 12 reads place 15. The
    // remaining places are left out of the sum.
    const std::size_t places[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 13, 15};
    for (std::size_t i = 0; i < 13; ++i)
        inMachine += stock[places[i]] * domain::AllCashInMachine[i];
    EXPECT_EQ(numbers[52].get<int64_t>(), inMachine);
    EXPECT_EQ(numbers[68], numbers[52]);
    EXPECT_EQ(numbers[67], numbers[66]);
}

}  // namespace
