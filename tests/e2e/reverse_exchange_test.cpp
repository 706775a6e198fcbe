// "request_reverseexchange_calculation" end to end: the plans on the service's own books,
// the sales fetched from the payment service, and exactly one failure result for every way
// a calculation cannot be made.

#include <gtest/gtest.h>

#include "support/service_fixture.h"

namespace {

using namespace std::chrono_literals;
using testing_support::ServiceFixture;
using Json = nlohmann::json;

// A safe of 5000 x 1 and 1000 x 30 (plus 1 x 1, so type 31 can run short); the change
// reserve 5000 x 2 and 1000 x 20.
ServiceFixture::Options reverseOptions() {
    // Counts are indexed by denomination: 1 is 5000, 3 is 1000 and 9 is 1. The safe holds 5000 +
    // 30000 + 1 = 35001 and the reserve is 10000 + 20000 = 30000. The default stock is emptied
    // first so that nothing else can enter a plan.
    ServiceFixture::Options options;
    options.sim.Stock.Counts = {};
    options.sim.Stock.Counts[1] = 1;
    options.sim.Stock.Counts[3] = 30;
    options.sim.Stock.Counts[9] = 1;
    options.extraSettings =
        "[MoneySetting]\nChangeReserveCount={\"m5000Count\":2,\"m1000Count\":20}\n";
    return options;
}

// Builds a full table from the few entries that matter. Counts may be negative, for pieces to take
// out, and an empty list gives the all-zero table expected of a failure.
Json table26(std::initializer_list<std::pair<int, int>> entries) {
    Json t = Json(std::vector<int>(26, 0));
    for (const auto& [index, count] : entries) t[index] = count;
    return t;
}

SalesTypeTbl salesEntry(int64_t salesType, int64_t paymentType, int64_t amount) {
    return {salesType, paymentType, amount, 1};
}

// The expected plans all follow from the stock and reserve in reverseOptions(). Calculations only
// plan and move no money, so several in one test start from the same books.
class ReverseExchangeTest : public ::testing::Test {
  protected:
    // The stock and the settings have to be in place before the service starts in SetUp(), so they
    // are handed over at construction.
    ReverseExchangeTest() : f(reverseOptions()) {}

    void SetUp() override {
        ASSERT_TRUE(f.Ready()) << f.Error();
        ASSERT_TRUE(f.StartService());
        ASSERT_TRUE(f.WaitServiceReady()) << f.Diagnostics();
    }

    // The timeout is how long the test waits, not the service. It must exceed the service's own
    // wait for the payment service, or the failure result would be missed.
    std::optional<Json> calculate(Json body, std::chrono::milliseconds timeout = 10s) {
        return f.Request("reverseexchange_calculation", std::move(body), timeout);
    }

    // Counts what has arrived so far without waiting, so call it only after the peers are idle.
    std::size_t resultsFor(const std::string& requestId) {
        std::size_t count = 0;
        for (const auto& m : f.Observer().Messages()) {
            if (m.topic !=
                std::string(ServiceFixture::kMoneyPrefix) + "result_reverseexchange_calculation")
                continue;
            const Json body = Json::parse(m.body, nullptr, false);
            if (body.is_object() && body["requestInfo"].value("requestId", "") == requestId)
                ++count;
        }
        return count;
    }

    // Looks once at the messages already held, without waiting for the event.
    bool eventSeen(const std::string& code) {
        for (const auto& m : f.Observer().Messages())
            if (testing_support::IsSyslogEvent(m, code)) return true;
        return false;
    }

    ServiceFixture f;
};

// Reserve minus safe: 5000 is 2 - 1 = +1 and 1000 is 20 - 30 = -10, so 5000 - 10000 = -5000. The
// breakdown settles that sum with a single 5000 taken out. The 1 coin is in neither table.
TEST_F(ReverseExchangeTest, BillsToTheReserveGiveTheDifferenceAndItsBreakdown) {
    const auto result = calculate(Json{{"exchangeType", 10}});
    ASSERT_TRUE(result) << f.Diagnostics();
    EXPECT_TRUE(result->value("result", false));
    EXPECT_EQ(result->value("targetAmount", 0), -5000);
    EXPECT_EQ((*result)["targetExCountTbl"], table26({{1, 1}, {3, -10}}));
    EXPECT_EQ((*result)["exchangeExCountTbl"], table26({{1, -1}}));
    EXPECT_TRUE(eventSeen("KRMY0319"));
}

// 7000 is 1 x 5000 + 2 x 1000, as the safe has only one 5000.
TEST_F(ReverseExchangeTest, GivenAmountsAnswerWithoutADifferenceTable) {
    const auto given = calculate(Json{{"exchangeType", 30}, {"amount", 7000}});
    ASSERT_TRUE(given) << f.Diagnostics();
    EXPECT_TRUE(given->value("result", false));
    EXPECT_FALSE(given->contains("targetExCountTbl"));
    EXPECT_EQ(given->value("targetAmount", 0), 7000);
    EXPECT_EQ((*given)["exchangeExCountTbl"], table26({{1, 1}, {3, 2}}));

    // 3 yen cannot be paid within the lower denominations: the partial plan, still a success.
    const auto limited = calculate(Json{{"exchangeType", 31}, {"amount", 6003}});
    ASSERT_TRUE(limited) << f.Diagnostics();
    EXPECT_TRUE(limited->value("result", false));
    EXPECT_FALSE(limited->contains("targetExCountTbl"));
    // The amount reached is reported, not the 6003 asked for: 5000 + 1000 + 1 = 6001, since the
    // safe holds a single 1 coin.
    EXPECT_EQ(limited->value("targetAmount", 0), 6001);
    EXPECT_EQ((*limited)["exchangeExCountTbl"], table26({{1, 1}, {3, 1}, {9, 1}}));
}

// 6000 + 1000 = 7000 is what remains after the filter. The 50000 entry drops out by its payment
// type 2, the 9000 entry by its sales type 4.
TEST_F(ReverseExchangeTest, CashSalesComeFromThePaymentService) {
    InfoSales sales;
    sales.SalesTypeTbl = std::vector<SalesTypeTbl>{salesEntry(0, 0, 6000), salesEntry(3, 0, 1000),
                                                   salesEntry(1, 2, 50000),  // not cash
                                                   salesEntry(4, 0, 9000)};  // not a sale
    f.Sim().SetSalesInfo(sales);
    const auto result = calculate(Json{{"exchangeType", 1}});
    ASSERT_TRUE(result) << f.Diagnostics();
    EXPECT_TRUE(result->value("result", false));
    EXPECT_FALSE(result->contains("targetExCountTbl"));
    EXPECT_EQ(result->value("targetAmount", 0), 7000);
    EXPECT_EQ((*result)["exchangeExCountTbl"], table26({{1, 1}, {3, 2}}));
    EXPECT_EQ(f.Sim().ReceivedCount("request_get_salesinfo"), 1u);
}

TEST_F(ReverseExchangeTest, EveryFailureIsOneResultWithItsCode) {
    const auto refused = calculate(Json{{"exchangeType", 5}});
    ASSERT_TRUE(refused) << f.Diagnostics();
    EXPECT_FALSE(refused->value("result", true));
    EXPECT_EQ(refused->value("errorCode", ""), "KORMY999");
    // The default of -1 makes a missing amount fail: a failure result still has to carry an amount
    // of 0 and a full table of zeros.
    EXPECT_EQ(refused->value("targetAmount", -1), 0);
    EXPECT_EQ((*refused)["exchangeExCountTbl"], table26({}));
    EXPECT_TRUE(eventSeen("KRMY0320"));

    // The payment service's own code is not passed on: the client gets KORMY999 where the peer
    // said PAY-E1.
    f.Sim().AnswerFalse("request_get_salesinfo", "PAY-E1", "closed", 1);
    const auto payRefused = calculate(Json{{"exchangeType", 2}});
    ASSERT_TRUE(payRefused) << f.Diagnostics();
    EXPECT_FALSE(payRefused->value("result", true));
    EXPECT_EQ(payRefused->value("errorCode", ""), "KORMY999");

    f.Sim().StaySilent("request_get_salesinfo", 1);
    const auto start = std::chrono::steady_clock::now();
    const auto silent = calculate(Json{{"exchangeType", 1}}, 15s);
    ASSERT_TRUE(silent) << f.Diagnostics();
    // Shows that the service really waited for the payment service before giving up, and did not
    // fail at once for another reason.
    EXPECT_GT(std::chrono::steady_clock::now() - start, 4s);
    EXPECT_FALSE(silent->value("result", true));
    EXPECT_EQ(silent->value("errorCode", ""), "KRMYE042");

    // Nothing more for any of them once everything has settled.
    ASSERT_TRUE(f.Sim().WaitIdle(5s));
    // The three failures take different paths: an unsupported type, a refusal and a time-out. Each
    // request id must have one result, so a path that answers twice is caught here.
    for (const auto* result : {&*refused, &*payRefused, &*silent})
        EXPECT_EQ(resultsFor((*result)["requestInfo"].value("requestId", "")), 1u);

    // Valid JSON, but not an object, so there is no header to answer under. Results for ids
    // starting with "e2e" are those of the requests above and are ignored.
    ASSERT_TRUE(f.Observer().Publish(
        std::string(ServiceFixture::kMoneyPrefix) + "request_reverseexchange_calculation",
        "[1,2]"));
    EXPECT_FALSE(f.WaitMessage(
        std::string(ServiceFixture::kMoneyPrefix) + "result_reverseexchange_calculation",
        [](const Json& r) { return !r["requestInfo"].value("requestId", "").starts_with("e2e"); },
        1s));
}

}  // namespace
