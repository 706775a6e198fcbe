// "request_amount_cash", "request_sales_info" and "request_clear_cashinfo" end to end: each
// goes through the data service, and each client gets exactly one answer, also when the
// data service answers oddly or not at all.

#include <gtest/gtest.h>

#include <regex>

#include "support/service_fixture.h"

namespace {

using namespace std::chrono_literals;
using testing_support::ServiceFixture;
using Json = nlohmann::json;

// These numbers serve both as positions in the safe's record table and as the SortType stored in a
// record, so the order of that table must not change.
constexpr int kSortInitial = 2;
constexpr int kSortTradeIn = 3;
constexpr int kSortTradeBalance = 5;
constexpr int kSortSalesCollected = 9;

// Both counters start above zero, so that a reset to zero by the clear can be seen.
ServiceFixture::Options queryOptions() {
    ServiceFixture::Options options;
    options.extraSettings = "[PROGRAM]\nSalesCompleteCount=4\nCollectCount=3\n";
    return options;
}

// Returns -1 when the key is missing, which keeps a lost key apart from a counter of 0. The name
// goes into the pattern as it is and the first hit counts, so it must hold no regex characters and
// must not be the tail of an earlier key.
int64_t programCounter(const std::string& settings, const std::string& name) {
    std::smatch match;
    if (!std::regex_search(settings, match, std::regex(name + "=(-?\\d+)"))) return -1;
    return std::stoll(match[1]);
}

// The data service's answer is prepared before the service starts, so the start-up already works
// with the remembered safe. Tests that need other data replace it later in the simulator.
class QueriesTest : public ::testing::Test {
  protected:
    QueriesTest() : f(queryOptions()) {}

    void SetUp() override {
        ASSERT_TRUE(f.Ready()) << f.Error();
        // The remembered safe: the unit's stock, some trade and sales figures, an initial
        // replenishment that the clear will replace.
        ResultGetTermInfoNow remembered = sim::TermInfoWithStock(f.Sim().Stock());
        remembered.InfoSafe.SortInfotbl[kSortInitial].Amount = 777;
        // The trade balance is the trade intake less the trade payouts.
        remembered.InfoSafe.SortInfotbl[kSortTradeIn].Amount = 12340;
        // Equal to the trade intake, because this safe has no trade payouts: 12340 - 0 = 12340.
        remembered.InfoSafe.SortInfotbl[kSortTradeBalance].Amount = 12340;
        remembered.InfoSafe.SortInfotbl[kSortSalesCollected].Amount = 5000;
        f.Sim().SetTermInfo(remembered);
        ASSERT_TRUE(f.StartService());
        ASSERT_TRUE(f.WaitServiceReady()) << f.Diagnostics();
    }

    // Looks through the messages received so far and does not wait, so call it once something
    // later, such as the request's result, has arrived. After the observer is cleared, older
    // events no longer count.
    bool eventSeen(const std::string& code) {
        for (const auto& m : f.Observer().Messages())
            if (testing_support::IsSyslogEvent(m, code)) return true;
        return false;
    }

    // No result at all on result_<operation> within `wait`.
    bool noResult(const std::string& operation, std::chrono::milliseconds wait) {
        // A null filter accepts any result of the operation, whichever request it answers. In the
        // good case the call takes the full wait.
        return !f.WaitMessage(std::string(ServiceFixture::kMoneyPrefix) + "result_" + operation,
                              nullptr, wait);
    }

    ServiceFixture f;
};

// The data service's answer is replaced while the service is running, so the amounts expected here
// show that the query asks again and does not reuse the start-up data.
TEST_F(QueriesTest, AmountQueryReportsTheFirstSafeRecordOrTheDataServicesRefusal) {
    ResultGetTermInfoNow kept = sim::TermInfoWithStock({});
    kept.ErrorCode = "DB-INFO";  // beside a success: not passed on
    kept.InfoSafe.SortInfotbl[0].Amount = 1500;
    // The two tables have 10 and 26 places and are filled differently on purpose: place 4 here
    // goes with place 20 there. Each must come through unchanged, without being worked out from
    // the other.
    kept.InfoSafe.SortInfotbl[0].CountTbl[3] = 1;
    kept.InfoSafe.SortInfotbl[0].ExCountTbl[3] = 1;
    kept.InfoSafe.SortInfotbl[0].CountTbl[4] = 1;
    kept.InfoSafe.SortInfotbl[0].ExCountTbl[20] = 1;
    // A second record with another amount: if records were added up, the answer would be 1599 and
    // not 1500.
    kept.InfoSafe.SortInfotbl[1].Amount = 99;
    f.Sim().SetTermInfo(kept);
    const auto result = f.Request("amount_cash", Json::object());
    ASSERT_TRUE(result) << f.Diagnostics();
    EXPECT_TRUE(result->value("result", false));
    EXPECT_FALSE(result->contains("errorCode"));
    EXPECT_EQ(result->value("amount", 0), 1500);
    EXPECT_EQ((*result)["countTbl"], Json({0, 0, 0, 1, 1, 0, 0, 0, 0, 0}));
    Json exCountTbl = Json::array();
    for (int i = 0; i < 26; ++i) exCountTbl.push_back(i == 3 || i == 20 ? 1 : 0);
    EXPECT_EQ((*result)["exCountTbl"], exCountTbl);
    EXPECT_TRUE(eventSeen("KRMY116"));

    // The refusal holds for one request; its code and its detail text must both reach the client
    // unchanged.
    f.Sim().AnswerFalse("request_get_terminfo_now", "DB-E01", "no data", 1);
    const auto refused = f.Request("amount_cash", Json::object());
    ASSERT_TRUE(refused) << f.Diagnostics();
    EXPECT_FALSE(refused->value("result", true));
    EXPECT_EQ(refused->value("errorCode", ""), "DB-E01");
    EXPECT_EQ(refused->value("errorDetail", ""), "no data");
    // The refusal becomes the request error of the cash status.
    EXPECT_TRUE(f.WaitNotice("notice_status_cash", [](const Json& n) {
        return n.value("errorCode", "") == "DB-E01";
    })) << f.Diagnostics();
}

// The client hears of the failure; the cash status does not: neither the unit nor the data
// service reported an error.
TEST_F(QueriesTest, AmountQueryWithoutASafeRecordFailsWithTheInternalError) {
    // The answer reports success but holds no safe record, so the failure arises in the service
    // itself and gets the internal error code.
    ResultGetTermInfoNow empty;
    empty.Result = true;
    f.Sim().SetTermInfo(empty);
    // The status is taken beforehand because it may already show an error; the test asks that it
    // stays the same, not that it is clear of errors.
    const auto before = f.Request("status_cash", Json::object());
    ASSERT_TRUE(before) << f.Diagnostics();
    const auto result = f.Request("amount_cash", Json::object());
    ASSERT_TRUE(result) << f.Diagnostics();
    EXPECT_FALSE(result->value("result", true));
    EXPECT_EQ(result->value("errorCode", ""), "KORMY999");
    // The amount must be present even in a failure: with the default of -1 a missing key would not
    // pass as 0. The two tables likewise come back in full length, filled with zeros.
    EXPECT_EQ(result->value("amount", -1), 0);
    EXPECT_EQ((*result)["countTbl"], Json(std::vector<int>(10, 0)));
    EXPECT_EQ((*result)["exCountTbl"], Json(std::vector<int>(26, 0)));
    EXPECT_TRUE(eventSeen("KRMY117"));
    EXPECT_FALSE(eventSeen("KRMY116"));
    const auto after = f.Request("status_cash", Json::object());
    ASSERT_TRUE(after) << f.Diagnostics();
    EXPECT_EQ(after->value("statusError", false), before->value("statusError", false));
    EXPECT_EQ(after->value("errorCode", ""), before->value("errorCode", ""));
    // With a zero wait only notices already received are examined; the status query just before
    // has given a wrong one time to arrive.
    EXPECT_FALSE(f.WaitNotice("notice_status_cash", [](const Json& n) {
        return n.value("errorCode", "") == "KORMY999";
    }, 0ms));
}

TEST_F(QueriesTest, SilentDataServiceAndUnreadableRequestsEachGetTheirOwnEnding) {
    // No count is given here, because two queries in a row must go unanswered.
    f.Sim().StaySilent("request_get_terminfo_now");
    const auto start = std::chrono::steady_clock::now();
    const auto amount = f.Request("amount_cash", Json::object(), 15s);
    const auto sales = f.Request("sales_info", Json::object(), 15s);
    ASSERT_TRUE(amount && sales) << f.Diagnostics();
    // The queries run one after the other and each waits for its own timeout, so four seconds is a
    // loose lower bound.
    EXPECT_GT(std::chrono::steady_clock::now() - start, 4s);
    EXPECT_EQ(amount->value("errorCode", ""), "KRMYE042");
    EXPECT_EQ(sales->value("errorCode", ""), "KRMYE042");
    EXPECT_FALSE(sales->value("result", true));

    f.Sim().StaySilent("request_report_safeinfo", 1);
    const auto clear = f.Request("clear_cashinfo", Json::object(), 15s);
    ASSERT_TRUE(clear) << f.Diagnostics();
    EXPECT_EQ(clear->value("errorCode", ""), "KRMYE042");

    // The timeouts above left results and failure events behind, which would spoil the checks for
    // silence and for new events below.
    f.Observer().Clear();
    const std::size_t asked = f.Sim().ReceivedCount("request_get_terminfo_now");
    // The bodies are cut off and cannot be parsed, so there is no header to address an answer to:
    // the service logs an event and sends no result.
    for (const char* operation : {"amount_cash", "sales_info", "clear_cashinfo"})
        ASSERT_TRUE(f.Observer().Publish(
            std::string(ServiceFixture::kMoneyPrefix) + "request_" + operation, "{garbled"));
    for (const char* operation : {"amount_cash", "sales_info", "clear_cashinfo"})
        EXPECT_TRUE(noResult(operation, 1s)) << operation;
    // The three silent waits before this have given the events time to arrive, which matters
    // because eventSeen does not wait.
    for (const char* code : {"KRMY117", "KRMY121", "KRMY123"}) EXPECT_TRUE(eventSeen(code)) << code;
    // An unchanged count shows that an unreadable request is dropped before the data service is
    // asked.
    EXPECT_EQ(f.Sim().ReceivedCount("request_get_terminfo_now"), asked);
}

// Follows one clear through all its traces: the sales figures before and after, the safe reported
// to the data service, and the counters in the settings file.
TEST_F(QueriesTest, ClearStartsANewPeriodFromTheCashOnHand) {
    const auto before = f.Request("sales_info", Json::object());
    ASSERT_TRUE(before) << f.Diagnostics();
    EXPECT_TRUE(before->value("result", false));
    // The amounts 12340 and 5000 come from the remembered safe, while the count of 4 comes from
    // SalesCompleteCount in the settings.
    EXPECT_EQ(before->value("salesAmount", 0), 12340);
    EXPECT_EQ(before->value("salesComplete", 0), 5000);
    EXPECT_EQ(before->value("salesCount", 0), 4);
    EXPECT_TRUE(eventSeen("KRMY120"));

    // Counted before the clear, because start-up may have reported already; the wait for one more
    // report then refers to this clear.
    const std::size_t reports = f.Sim().ReportCount();
    const auto cleared = f.Request("clear_cashinfo", Json::object());
    ASSERT_TRUE(cleared) << f.Diagnostics();
    EXPECT_TRUE(cleared->value("result", false));
    EXPECT_TRUE(eventSeen("KRMY122"));
    ASSERT_TRUE(f.Sim().WaitForReports(reports + 1, 5s));
    const std::vector<SortInfoTbl> safe = f.Sim().LastReportedSortInfo();
    ASSERT_EQ(safe.size(), 11u);
    // The initial replenishment takes over the record of the cash on hand, amount and counts
    // alike, so the old 777 is gone, while its own SortType is kept.
    EXPECT_EQ(safe[kSortInitial].Amount, safe[0].Amount);
    EXPECT_EQ(safe[kSortInitial].ExCountTbl, safe[0].ExCountTbl);
    EXPECT_EQ(safe[kSortInitial].SortType, kSortInitial);
    EXPECT_EQ(safe[0].ExCountTbl, f.Sim().Stock());
    // Covers the trade and sales records, among them the 12340 and the 5000 set in SetUp. Records
    // 1 and 10 are not checked.
    for (int type = 3; type <= 9; ++type) EXPECT_EQ(safe[type].Amount, 0) << type;

    const auto after = f.Request("sales_info", Json::object());
    ASSERT_TRUE(after) << f.Diagnostics();
    // The default of -1 makes a missing key fail, so a real zero is required.
    EXPECT_EQ(after->value("salesAmount", -1), 0);
    EXPECT_EQ(after->value("salesComplete", -1), 0);
    EXPECT_EQ(after->value("salesCount", -1), 0);
    const std::string settings = f.GetInstallation().Settings();
    // Reads the settings back from the installation, so the reset must have been written there and
    // not just held in memory.
    EXPECT_EQ(programCounter(settings, "CollectCount"), 0) << settings;
    EXPECT_EQ(programCounter(settings, "SalesCompleteCount"), 0) << settings;

    // The data service's refusal is the client's answer; the safe stays cleared.
    f.Sim().AnswerFalse("request_report_safeinfo", "DB-E02", "disk full", 1);
    const auto refused = f.Request("clear_cashinfo", Json::object());
    ASSERT_TRUE(refused) << f.Diagnostics();
    EXPECT_FALSE(refused->value("result", true));
    EXPECT_EQ(refused->value("errorCode", ""), "DB-E02");
    EXPECT_TRUE(eventSeen("KRMY123"));
}

TEST_F(QueriesTest, AmountQueriesUnderWayTogetherEachAnswerTheirOwnClient) {
    // Every answer comes late, so all the requests wait at once.
    f.Sim().AnswerLate("request_get_terminfo_now", 300ms);
    const std::string topic = std::string(ServiceFixture::kMoneyPrefix) + "request_amount_cash";
    std::vector<std::string> ids;
    // Publishes directly, since f.Request would wait for each result and the queries would run one
    // after another.
    for (int i = 0; i < 4; ++i) {
        Json body{{"requestInfo", f.NewHeader()}};
        ids.push_back(body["requestInfo"]["requestId"]);
        ASSERT_TRUE(f.Observer().Publish(topic, body.dump()));
    }
    // Results may come in any order, so each is looked up by its request id.
    for (const std::string& id : ids) {
        const auto result = f.WaitMessage(
            std::string(ServiceFixture::kMoneyPrefix) + "result_amount_cash",
            [&](const Json& r) { return r["requestInfo"].value("requestId", "") == id; });
        ASSERT_TRUE(result) << id << f.Diagnostics();
        EXPECT_TRUE(result->value("result", false)) << id;
    }
    // Counting starts once the simulator is idle, so that a surplus answer has had its chance to
    // appear; the total must then equal the four requests.
    ASSERT_TRUE(f.Sim().WaitIdle(5s));
    std::size_t results = 0;
    for (const auto& m : f.Observer().Messages())
        if (m.topic == std::string(ServiceFixture::kMoneyPrefix) + "result_amount_cash") ++results;
    EXPECT_EQ(results, ids.size());
}

// Only the queries are silenced by the stop; the control request itself must still be answered, or
// the service could not be started again.
TEST_F(QueriesTest, AStoppedServiceLeavesTheQueriesUnansweredUntilStarted) {
    const char* const operations[] = {"amount_cash", "sales_info", "clear_cashinfo",
                                      "reverseexchange_calculation"};
    const auto control = [&](bool run) {
        return f.Request("control_service", Json{{"statusService", run}});
    };
    ASSERT_TRUE(control(false)) << f.Diagnostics();
    // The requests go out after the stop has been announced, since one sent earlier might still be
    // answered. A notice without the key counts as running and does not end the wait.
    ASSERT_TRUE(f.WaitNotice("notice_status_service", [](const Json& n) {
        return !n.value("statusService", true);
    })) << f.Diagnostics();
    // One body serves all four operations; the exchange type is there for the calculation and is
    // the same one that succeeds after the restart.
    for (const char* operation : operations)
        ASSERT_TRUE(f.Observer().Publish(
            std::string(ServiceFixture::kMoneyPrefix) + "request_" + operation,
            Json{{"requestInfo", f.NewHeader()}, {"exchangeType", 30}}.dump()));
    for (const char* operation : operations) EXPECT_TRUE(noResult(operation, 500ms)) << operation;
    f.Observer().Clear();  // the start-up's own state notice said true already
    ASSERT_TRUE(control(true)) << f.Diagnostics();
    ASSERT_TRUE(f.WaitNotice("notice_status_service", [](const Json& n) {
        return n.value("statusService", false);
    })) << f.Diagnostics();
    // New requests after the restart must succeed, which shows that the silence before came from
    // the stopped state and not from the requests.
    const auto amount = f.Request("amount_cash", Json::object());
    EXPECT_TRUE(amount && amount->value("result", false)) << f.Diagnostics();
    const auto calculated =
        f.Request("reverseexchange_calculation", Json{{"exchangeType", 30}, {"amount", 1000}});
    EXPECT_TRUE(calculated && calculated->value("result", false)) << f.Diagnostics();
}

}  // namespace
