// Pay cash and out cash end to end: the real service, a real broker and the simulated
// cash-control and data services.

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "sim/stock_file.h"
#include "support/books_check.h"
#include "support/service_fixture.h"
#include "usecases/unit_admission.h"

namespace {

using namespace std::chrono_literals;
using testing_support::ServiceFixture;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr int64_t kSortTradeDeposit = 3;
// The service pauses 2 s between the in- or out-data notice and the amount notice.
constexpr auto kPauseAtLeast = 1500ms;

class TradeCashTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(f.Ready()) << f.Error();
        ASSERT_TRUE(f.StartService());
        ASSERT_TRUE(f.WaitServiceReady()) << f.Diagnostics();
    }

    std::optional<Json> payCash(int64_t statusMode, const std::string& cashControlId = "",
                                int64_t targetDevice = 0) {
        return f.Request("pay_cash", Json{{"cashControlId", cashControlId},
                                          {"modeOperation", 3},
                                          {"countClear", true},
                                          {"targetDevice", targetDevice},
                                          {"statusMode", statusMode}});
    }
    std::optional<Json> outCash(int64_t statusMode, int64_t outData,
                                const std::string& cashControlId = "") {
        return f.Request("out_cash", Json{{"cashControlId", cashControlId},
                                          {"statusMode", statusMode},
                                          {"outData", outData}});
    }
    Json lastReceived(const std::string& requestTopicName) {
        const auto bodies = f.Sim().Received(requestTopicName);
        return bodies.empty() ? Json() : Json::parse(bodies.back());
    }
    // The notices on notice_<name> seen so far, in order.
    std::vector<Json> notices(const std::string& name) {
        std::vector<Json> out;
        for (const auto& m : f.Observer().Messages())
            if (m.topic == ServiceFixture::kMoneyPrefix + name) out.push_back(Json::parse(m.body));
        return out;
    }
    // Waits for the out- or in-data notice of the finished step, then the amount notice;
    // the time between.
    std::optional<Clock::duration> pauseBeforeAmount(const std::string& dataNotice) {
        const auto finished = [](const Json& n) { return n.value("statusAction", true) == false; };
        if (!f.WaitNotice(dataNotice, finished)) return std::nullopt;
        const auto seen = Clock::now();
        if (!f.WaitNotice("notice_amount")) return std::nullopt;
        return Clock::now() - seen;
    }
    // Publishes a request without waiting; `body` carries its own requestInfo.
    void publishRequest(const std::string& operation, const Json& body) {
        ASSERT_TRUE(f.Observer().Publish(
            std::string(ServiceFixture::kMoneyPrefix) + "request_" + operation, body.dump()));
    }
    // The result_<operation> that carries `header`.
    std::optional<Json> resultFor(const std::string& operation, const Json& header,
                                  std::chrono::milliseconds timeout = 10s) {
        return f.WaitMessage(
            std::string(ServiceFixture::kMoneyPrefix) + "result_" + operation,
            [&](const Json& r) { return r.contains("requestInfo") && r["requestInfo"] == header; },
            timeout);
    }
    static void expectRefusedAsInternalError(const Json& result,
                                             const std::string& detail = "内部エラー") {
        EXPECT_FALSE(result.value("result", true)) << result.dump();
        EXPECT_EQ(result.value("errorCode", ""), "KORMY999") << result.dump();
        EXPECT_EQ(result.value("errorDetail", ""), detail) << result.dump();
    }
    // Another operation holds the unit.
    static void expectRefusedAsBusy(const Json& result) {
        expectRefusedAsInternalError(result, kUnitBusyDetail);
    }
    bool noDiscrepancyReported() {
        for (const Json& status : notices("notice_status_cash"))
            if (status.value("errorCode", "") == "KRMYE100") return false;
        return true;
    }

    ServiceFixture f;
};

TEST_F(TradeCashTest, OneFullPayment) {
    const auto started = payCash(1);
    ASSERT_TRUE(started) << f.Diagnostics();
    EXPECT_TRUE(started->value("result", false));
    const std::string id = started->value("cashControlId", "");
    EXPECT_EQ(id, f.Sim().OpenIntake());
    EXPECT_EQ(lastReceived("request_in_start")["modeOperation"], 3);
    EXPECT_EQ(lastReceived("request_in_start")["countClear"], true);

    ASSERT_TRUE(f.Sim().InsertMoney({0, 0, 0, 1, 1, 0, 0, 0, 0, 0}));
    ASSERT_TRUE(f.WaitNotice("notice_indata", [](const Json& n) { return n["amount"] == 1500; }))
        << f.Diagnostics();

    // Nothing cleared: the whole cycle is checked for a discrepancy at the end.
    const auto confirmed = payCash(2, id);
    ASSERT_TRUE(confirmed) << f.Diagnostics();
    EXPECT_TRUE(confirmed->value("result", false));
    EXPECT_EQ(confirmed->value("cashControlId", ""), id);
    EXPECT_EQ(lastReceived("request_in_end")["statusMode"], 2);

    ASSERT_TRUE(f.Sim().WaitForReports(1, 10s)) << f.Diagnostics();
    const auto pause = pauseBeforeAmount("notice_indata");
    ASSERT_TRUE(pause) << f.Diagnostics();
    EXPECT_GE(*pause, kPauseAtLeast);
    const auto amount = f.WaitNotice("notice_amount");
    EXPECT_EQ((*amount)["cashType"], domain::Amount(f.Sim().Stock()));
    int64_t deposits = -1;
    for (const SortInfoTbl& sort : f.Sim().LastReportedSortInfo())
        if (sort.SortType == kSortTradeDeposit) deposits = sort.Amount;
    EXPECT_EQ(deposits, 1500);

    const auto ended = payCash(3, id, 1);
    ASSERT_TRUE(ended) << f.Diagnostics();
    EXPECT_TRUE(ended->value("result", false));
    const Json end = lastReceived("request_in_end");
    EXPECT_EQ(end["statusMode"], 1);
    EXPECT_EQ(end["targetDevice"], 1);
    EXPECT_EQ(f.Sim().ReportCount(), 1u);
    EXPECT_TRUE(noDiscrepancyReported()) << f.Diagnostics();
}

TEST_F(TradeCashTest, ACancelThatPaysNothingBackPublishesTheOutDataAndAmountNotices) {
    const auto started = payCash(1);
    ASSERT_TRUE(started) << f.Diagnostics();
    f.Observer().Clear();
    const auto cancelled = payCash(0, started->value("cashControlId", ""));
    ASSERT_TRUE(cancelled) << f.Diagnostics();
    EXPECT_TRUE(cancelled->value("result", false));
    const auto pause = pauseBeforeAmount("notice_outdata");
    ASSERT_TRUE(pause) << f.Diagnostics();
    EXPECT_GE(*pause, kPauseAtLeast);
    EXPECT_EQ(f.Sim().ReportCount(), 0u);

    // An unknown step: nothing is sent, nothing is answered.
    const std::size_t sent =
        f.Sim().ReceivedCount("request_in_start") + f.Sim().ReceivedCount("request_in_end");
    EXPECT_FALSE(f.Request("pay_cash", Json{{"statusMode", 4}}, 1500ms));
    EXPECT_EQ(f.Sim().ReceivedCount("request_in_start") + f.Sim().ReceivedCount("request_in_end"),
              sent);
}

// The device answers the first start late, so the second surely comes while the first is on
// its way: it is refused at once, and the first result keeps the first client's header.
TEST_F(TradeCashTest, AStartWhileAnotherIsOnItsWayIsRefusedWithItsOwnHeader) {
    f.Sim().AnswerLate("request_in_start", 1500ms, 1);
    const Json first = f.NewHeader();
    const Json second = f.NewHeader();
    publishRequest("pay_cash", Json{{"requestInfo", first}, {"statusMode", 1}});
    ASSERT_TRUE(f.Sim().WaitForRequests("request_in_start", 1, 10s)) << f.Diagnostics();
    publishRequest("pay_cash", Json{{"requestInfo", second}, {"statusMode", 1}});

    const auto refused = resultFor("pay_cash", second);
    ASSERT_TRUE(refused) << f.Diagnostics();
    expectRefusedAsBusy(*refused);
    EXPECT_EQ(refused->value("cashControlId", "x"), "");
    const auto opened = resultFor("pay_cash", first);
    ASSERT_TRUE(opened) << f.Diagnostics();
    EXPECT_TRUE(opened->value("result", false)) << opened->dump();
    EXPECT_EQ(opened->value("cashControlId", ""), f.Sim().OpenIntake());
    EXPECT_EQ(f.Sim().ReceivedCount("request_in_start"), 1u);
    // Each client got exactly one result.
    std::size_t results = 0;
    for (const Json& r : notices("result_pay_cash"))
        if (r["requestInfo"] == first || r["requestInfo"] == second) ++results;
    EXPECT_EQ(results, 2u);
}

// Two clients start within a few ms: one intake opens, whichever start came first. It stays
// the only one until its end step; the device's refusal of a start frees it too.
TEST_F(TradeCashTest, OneIntakeIsOpenAtATimeUntilItsEnd) {
    const Json first = f.NewHeader();
    const Json second = f.NewHeader();
    publishRequest("pay_cash", Json{{"requestInfo", first}, {"statusMode", 1}});
    publishRequest("pay_cash", Json{{"requestInfo", second}, {"statusMode", 1}});
    const auto a = resultFor("pay_cash", first);
    const auto b = resultFor("pay_cash", second);
    ASSERT_TRUE(a && b) << f.Diagnostics();
    ASSERT_NE(a->value("result", false), b->value("result", false)) << a->dump() << b->dump();
    const Json& opened = a->value("result", false) ? *a : *b;
    expectRefusedAsBusy(a->value("result", false) ? *b : *a);
    const std::string id = opened.value("cashControlId", "");
    EXPECT_EQ(id, f.Sim().OpenIntake());
    EXPECT_EQ(f.Sim().ReceivedCount("request_in_start"), 1u);

    // The device has answered; the intake is still open.
    const auto later = payCash(1);
    ASSERT_TRUE(later) << f.Diagnostics();
    expectRefusedAsBusy(*later);
    EXPECT_EQ(f.Sim().ReceivedCount("request_in_start"), 1u);

    const auto ended = payCash(3, id, 1);
    ASSERT_TRUE(ended) << f.Diagnostics();
    EXPECT_TRUE(ended->value("result", false));
    f.Sim().AnswerFalse("request_in_start", "SIME001", "busy", 1);
    const auto deviceRefused = payCash(1);
    ASSERT_TRUE(deviceRefused) << f.Diagnostics();
    EXPECT_EQ(deviceRefused->value("errorCode", ""), "SIME001");
    const auto reopened = payCash(1);
    ASSERT_TRUE(reopened) << f.Diagnostics();
    EXPECT_TRUE(reopened->value("result", false)) << reopened->dump();
    EXPECT_EQ(f.Sim().ReceivedCount("request_in_start"), 3u);
}

// A step the operation does not know, a missing one included, is ignored: the money in the
// intake is neither returned nor taken.
TEST_F(TradeCashTest, APayCashRequestWithoutAKnownStepLeavesTheIntakeAlone) {
    const auto started = payCash(1);
    ASSERT_TRUE(started) << f.Diagnostics();
    const std::string id = started->value("cashControlId", "");
    ASSERT_TRUE(f.Sim().InsertMoney({0, 0, 0, 1, 0, 0, 0, 0, 0, 0}));
    ASSERT_TRUE(f.WaitNotice("notice_indata", [](const Json& n) { return n["amount"] == 1000; }))
        << f.Diagnostics();

    const Json base = {{"cashControlId", id}, {"targetDevice", 0}};
    std::vector<Json> headers;
    // No key, null, and two steps that do not exist.
    const std::vector<std::optional<Json>> steps = {std::nullopt, Json(nullptr), Json(4), Json(-1)};
    for (const auto& step : steps) {
        Json body = base;
        body["requestInfo"] = headers.emplace_back(f.NewHeader());
        if (step) body["statusMode"] = *step;
        publishRequest("pay_cash", body);
    }
    const auto confirmed = payCash(2, id);
    ASSERT_TRUE(confirmed) << f.Diagnostics();
    EXPECT_TRUE(confirmed->value("result", false));
    for (const Json& header : headers)
        EXPECT_FALSE(resultFor("pay_cash", header, 500ms)) << header.dump();
    const auto inEnds = f.Sim().Received("request_in_end");
    ASSERT_EQ(inEnds.size(), 1u) << f.Diagnostics();
    EXPECT_EQ(Json::parse(inEnds[0])["statusMode"], 2);
    ASSERT_TRUE(f.WaitNotice("notice_indata", [](const Json& n) {
        return n.value("statusAction", true) == false && n["amount"] == 1000;
    })) << f.Diagnostics();
}

// Without an amount to pay there is nothing to plan: refused, and the device is not asked.
TEST_F(TradeCashTest, APayoutWithoutAPositiveAmountIsRefused) {
    for (const int64_t statusMode : {1, 2}) {
        for (const int64_t outData : {int64_t{0}, int64_t{-1}, INT64_MIN}) {
            SCOPED_TRACE(::testing::Message() << statusMode << " " << outData);
            const auto refused = outCash(statusMode, outData);
            ASSERT_TRUE(refused) << f.Diagnostics();
            expectRefusedAsInternalError(*refused);
            EXPECT_EQ((*refused)["statusMode"], statusMode);
            EXPECT_EQ((*refused)["paymentPlanCountTbl"], Json::parse("[0,0,0,0,0,0,0,0,0,0]"));
        }
    }
    EXPECT_EQ(f.Sim().ReceivedCount("request_out_start"), 0u);
    const auto paid = outCash(1, 1500);
    ASSERT_TRUE(paid) << f.Diagnostics();
    EXPECT_TRUE(paid->value("result", false));
    EXPECT_EQ(f.Sim().ReceivedCount("request_out_start"), 1u);
}

TEST_F(TradeCashTest, APayableAmountIsPaidWithThePlannedCountsAndReported) {
    f.Observer().Clear();
    const auto paid = outCash(1, 1500);
    ASSERT_TRUE(paid) << f.Diagnostics();
    EXPECT_TRUE(paid->value("result", false));
    EXPECT_EQ(paid->value("cashControlId", "").rfind("SIM", 0), 0u) << paid->dump();
    EXPECT_EQ((*paid)["paymentPlanCountTbl"], Json::parse("[0,0,0,1,1,0,0,0,0,0]"));
    EXPECT_EQ((*paid)["statusMode"], 1);
    ASSERT_TRUE(f.Sim().WaitForReports(1, 10s)) << f.Diagnostics();
    const auto pause = pauseBeforeAmount("notice_outdata");
    ASSERT_TRUE(pause) << f.Diagnostics();
    EXPECT_GE(*pause, kPauseAtLeast);
    EXPECT_EQ((*f.WaitNotice("notice_amount"))["cashType"], domain::Amount(f.Sim().Stock()));

    // The plan went out with that result: a stop carries none.
    const auto stopped = outCash(0, 0, paid->value("cashControlId", ""));
    ASSERT_TRUE(stopped) << f.Diagnostics();
    EXPECT_EQ((*stopped)["paymentPlanCountTbl"], Json::parse("[0,0,0,0,0,0,0,0,0,0]"));
}

TEST_F(TradeCashTest, AnAmountBeyondTheStockIsNotSentAndFailsItsOutDataNotice) {
    const auto skipped = outCash(1, 10'000'000);
    ASSERT_TRUE(skipped) << f.Diagnostics();
    EXPECT_TRUE(skipped->value("result", false));
    EXPECT_EQ(skipped->value("cashControlId", ""), "OutCash_1");
    EXPECT_FALSE(skipped->contains("errorCode"));
    EXPECT_EQ((*skipped)["paymentPlanCountTbl"], Json::parse("[1000,0,0,0,0,0,0,0,0,0]"));
    const auto failed = f.WaitNotice(
        "notice_outdata", [](const Json& n) { return n.value("statusResult", true) == false; });
    ASSERT_TRUE(failed) << f.Diagnostics();
    EXPECT_EQ((*failed)["errorCode"], "KRMYE071");
    EXPECT_EQ((*failed)["cashControlId"], "OutCash_1");
    EXPECT_EQ(f.Sim().ReceivedCount("request_out_start"), 0u);
}

TEST_F(TradeCashTest, AStopIsAnsweredWhicheverResultTopicTheDeviceUses) {
    for (const char* resultTopic : {"result_out_stop", "result_collect_start"}) {
        SCOPED_TRACE(resultTopic);
        f.Sim().AnswerOn("request_out_stop", resultTopic);
        const auto stopped = outCash(0, 0, "SIM000123");
        ASSERT_TRUE(stopped) << f.Diagnostics();
        EXPECT_TRUE(stopped->value("result", false));
        EXPECT_EQ((*stopped)["cashControlId"], "");
        EXPECT_EQ((*stopped)["statusMode"], 0);
        EXPECT_EQ((*stopped)["paymentPlanCountTbl"], Json::parse("[0,0,0,0,0,0,0,0,0,0]"));
        EXPECT_EQ(lastReceived("request_out_stop")["cashControlId"], "SIM000123");
    }
    EXPECT_EQ(f.Sim().ReportCount(), 0u);
}

// The unit holds no 1000-yen notes and no 500-yen coins, so a refund of 1000 yen goes out
// as ten 100-yen coins.
ServiceFixture::Options refundInHundredsOptions() {
    ServiceFixture::Options options;
    options.sim.Stock = sim::DefaultStock();
    options.sim.Stock.Counts[3] = 0;   // 1000-yen notes
    options.sim.Stock.Counts[4] = 0;   // 500-yen coins, main
    options.sim.Stock.Counts[10] = 0;  // 500-yen coins, spare
    return options;
}

// The status service is not linked yet: the handler says so and publishes nothing more.
// A refund balance paid short, then one paid in full, reported to the status service; the
// short payout pays 600 of the ten coins.
TEST(TradeCashRefund, ARefundBalanceIsReportedAsChangeSupplyPaidShortAndInFull) {
    ServiceFixture f(refundInHundredsOptions());
    ASSERT_TRUE(f.Ready()) << f.Error();
    ASSERT_TRUE(f.StartService());
    ASSERT_TRUE(f.WaitServiceReady()) << f.Diagnostics();
    auto refund = [&f] {
        return f.Request("out_cash",
                         Json{{"cashControlId", ""}, {"statusMode", 2}, {"outData", 1000}});
    };
    auto lastSupply = [&f] {
        const auto bodies = f.Sim().Received("request_change_supply");
        return bodies.empty() ? Json() : Json::parse(bodies.back());
    };

    f.Sim().PayShort(400);
    const auto shortResult = refund();
    ASSERT_TRUE(shortResult) << f.Diagnostics();
    EXPECT_TRUE(shortResult->value("result", false));
    ASSERT_TRUE(f.Sim().WaitForRequests("request_change_supply", 1, 10s)) << f.Diagnostics();
    const Json paidShort = lastSupply();
    EXPECT_EQ(paidShort["supplyType"], 7) << paidShort.dump();
    const Json& trade = paidShort["infoTrade"];
    EXPECT_EQ(trade["payoutBlance"], -200) << trade.dump();
    EXPECT_EQ(trade["billingAmount"], -600);
    std::vector<int64_t> amounts;
    for (const Json& row : trade["cashInfoTbl"]) amounts.push_back(row.value("amount", 0));
    ASSERT_GE(amounts.size(), 6u) << trade.dump();
    EXPECT_EQ(amounts[1], -400) << trade.dump();  // what is still owed
    EXPECT_EQ(amounts[2], -600);
    EXPECT_EQ(amounts[5], -600);
    const auto finished = [](const Json& n) { return n.value("statusAction", true) == false; };
    ASSERT_TRUE(f.WaitNotice("notice_outdata", finished)) << f.Diagnostics();
    const auto seen = Clock::now();
    ASSERT_TRUE(f.WaitNotice("notice_amount")) << f.Diagnostics();
    EXPECT_GE(Clock::now() - seen, 1500ms);

    const auto fullResult = refund();
    ASSERT_TRUE(fullResult) << f.Diagnostics();
    ASSERT_TRUE(f.Sim().WaitForRequests("request_change_supply", 2, 10s)) << f.Diagnostics();
    EXPECT_EQ(lastSupply()["supplyType"], 8) << lastSupply().dump();
    EXPECT_EQ(f.Sim().ReportCount(), 0u);  // no safe report at this step
}

// The unit pays the refund's 100-yen coins from the spare stock where the plan named the
// main stock, and falls 400 yen short: the remainder reported is the 4 coins still owed,
// not the 10 planned plus the 6 paid from the other place.
TEST(TradeCashRefund, ARefundPaidFromTheSpareStockReportsTheCoinsStillOwed) {
    constexpr int main100 = 5;
    constexpr int spare100 = 11;
    ServiceFixture f(refundInHundredsOptions());
    ASSERT_TRUE(f.Ready()) << f.Error();
    ASSERT_TRUE(f.StartService());
    ASSERT_TRUE(f.WaitServiceReady()) << f.Diagnostics();

    f.Sim().PayShort(400);
    f.Sim().PayFromSpare();
    const auto result =
        f.Request("out_cash", Json{{"cashControlId", ""}, {"statusMode", 2}, {"outData", 1000}});
    ASSERT_TRUE(result) << f.Diagnostics();
    EXPECT_TRUE(result->value("result", false));
    const auto starts = f.Sim().Received("request_out_start");
    ASSERT_EQ(starts.size(), 1u) << f.Diagnostics();
    ASSERT_EQ(Json::parse(starts[0])["countTbl"][main100], 10) << starts[0];  // the plan

    ASSERT_TRUE(f.Sim().WaitForRequests("request_change_supply", 1, 10s)) << f.Diagnostics();
    const Json supply = Json::parse(f.Sim().Received("request_change_supply").back());
    EXPECT_EQ(supply["supplyType"], 7) << supply.dump();
    const Json& owed = supply["infoTrade"]["cashInfoTbl"][1];
    EXPECT_EQ(owed["amount"], -400) << owed.dump();
    EXPECT_EQ(owed["exCountTbl"][main100], -4) << owed.dump();
    EXPECT_EQ(owed["exCountTbl"][spare100], 0) << owed.dump();
    EXPECT_EQ(owed["countTbl"][5], -4) << owed.dump();
    const Json& paid = supply["infoTrade"]["cashInfoTbl"][2];
    EXPECT_EQ(paid["exCountTbl"][spare100], -6) << paid.dump();  // what the unit reported
}

// The unit pays the refund one coin over its plan: the status service hears nothing of it,
// but the client still hears the payout ended, and the books hold what the unit paid.
TEST(TradeCashRefund, ARefundPaidOverItsPlanStillEndsWithItsNotices) {
    ServiceFixture f(refundInHundredsOptions());
    ASSERT_TRUE(f.Ready()) << f.Error();
    ASSERT_TRUE(f.StartService());
    ASSERT_TRUE(f.WaitServiceReady()) << f.Diagnostics();

    f.Sim().PayOnePieceOver();
    const auto result =
        f.Request("out_cash", Json{{"cashControlId", ""}, {"statusMode", 2}, {"outData", 1000}});
    ASSERT_TRUE(result && result->value("result", false)) << f.Diagnostics();
    const auto finished = [](const Json& n) { return n.value("statusAction", true) == false; };
    const auto ended = f.WaitNotice("notice_outdata", finished);
    ASSERT_TRUE(ended) << f.Diagnostics();
    EXPECT_GT(ended->value("amount", 0), 1000) << ended->dump();
    ASSERT_TRUE(f.WaitNotice("notice_amount")) << f.Diagnostics();
    EXPECT_EQ(f.Sim().ReceivedCount("request_change_supply"), 0u);
    // A refund has no safe report of its own: a payout after it shows the books.
    const auto payout = f.Request("out_cash", Json{{"statusMode", 1}, {"outData", 100}});
    ASSERT_TRUE(payout && payout->value("result", false)) << f.Diagnostics();
    ASSERT_TRUE(f.Sim().WaitForReports(1, 10s)) << f.Diagnostics();
    testing_support::ExpectBooksMatchTheUnit(f);
}

// The unit sends a stale running notice after a payout's final one (and its balance): the
// client's last out-data notice still says the payout ended; nothing is booked twice. (An
// intake may run again after its count: there a running notice is the unit's word.)
TEST_F(TradeCashTest, AStaleRunningNoticeAfterAPayoutsEndReopensNothing) {
    f.Sim().NextFinalOrder(sim::CashctlSimulator::FinalOrder::RunningAfter);
    const auto paid = outCash(1, 1000);
    ASSERT_TRUE(paid && paid->value("result", false)) << f.Diagnostics();
    ASSERT_TRUE(pauseBeforeAmount("notice_outdata")) << f.Diagnostics();
    ASSERT_FALSE(notices("notice_outdata").empty());
    EXPECT_FALSE(notices("notice_outdata").back().value("statusAction", true));
    ASSERT_TRUE(f.Sim().WaitForReports(1, 10s)) << f.Diagnostics();
    testing_support::ExpectBooksMatchTheUnit(f);
}

// The unit reports a payout before it answers the request (or both are held up and go out
// together): the notices that overtake the answer naming their operation still belong to it.
TEST_F(TradeCashTest, NoticesThatOvertakeTheirAnswerAreStillBooked) {
    const auto finished = [](const Json& n) { return n.value("statusAction", true) == false; };
    f.Sim().AnswerAfterNotices("request_out_start", 300ms, 1);
    const auto paid = outCash(1, 1000);
    ASSERT_TRUE(paid && paid->value("result", false)) << f.Diagnostics();
    ASSERT_TRUE(f.WaitNotice("notice_outdata", finished)) << f.Diagnostics();
    ASSERT_TRUE(f.WaitNotice("notice_amount")) << f.Diagnostics();
    ASSERT_TRUE(f.Sim().WaitForReports(1, 10s)) << f.Diagnostics();
    testing_support::ExpectBooksMatchTheUnit(f);
}

TEST_F(TradeCashTest, DeviceRefusalsReachTheClientUnchanged) {
    f.Sim().AnswerFalse("request_in_start", "SIME001", "busy", 1);
    const auto start = payCash(1);
    ASSERT_TRUE(start) << f.Diagnostics();
    EXPECT_FALSE(start->value("result", true));
    EXPECT_EQ((*start)["errorCode"], "SIME001");
    EXPECT_EQ((*start)["errorDetail"], "busy");

    f.Sim().AnswerFalse("request_out_start", "SIME003", "cannot pay", 1);
    const auto payout = outCash(1, 1500);
    ASSERT_TRUE(payout) << f.Diagnostics();
    EXPECT_FALSE(payout->value("result", true));
    EXPECT_EQ((*payout)["errorCode"], "SIME003");
    EXPECT_EQ((*payout)["paymentPlanCountTbl"], Json::parse("[0,0,0,1,1,0,0,0,0,0]"));
}

// The unit's result delivered twice (a repeat on the bus) while the service still waits for
// it: the client hears once, for a start and for a payout alike.
TEST_F(TradeCashTest, AResultTheUnitSendsTwiceAnswersTheClientOnce) {
    const auto resultsFor = [this](const std::string& operation, const Json& header) {
        int count = 0;
        for (const auto& m : f.Observer().Messages()) {
            if (m.topic != ServiceFixture::kMoneyPrefix + ("result_" + operation)) continue;
            const Json body = Json::parse(m.body);
            if (body.contains("requestInfo") && body["requestInfo"] == header) ++count;
        }
        return count;
    };
    f.Sim().AnswerTwice("request_in_start", 1);
    const Json startHeader = f.NewHeader();
    publishRequest("pay_cash",
                   {{"requestInfo", startHeader}, {"statusMode", 1}, {"targetDevice", 0}});
    const auto started = resultFor("pay_cash", startHeader);
    ASSERT_TRUE(started && started->value("result", false)) << f.Diagnostics();
    ASSERT_TRUE(payCash(3, started->value("cashControlId", ""))) << f.Diagnostics();

    f.Sim().AnswerTwice("request_out_start", 1);
    const Json payoutHeader = f.NewHeader();
    publishRequest("out_cash",
                   {{"requestInfo", payoutHeader}, {"statusMode", 1}, {"outData", 100}});
    ASSERT_TRUE(resultFor("out_cash", payoutHeader)) << f.Diagnostics();
    // The payout's end comes after any second answer would have.
    const auto finished = [](const Json& n) { return n.value("statusAction", true) == false; };
    ASSERT_TRUE(f.WaitNotice("notice_outdata", finished)) << f.Diagnostics();

    EXPECT_EQ(resultsFor("pay_cash", startHeader), 1);
    EXPECT_EQ(resultsFor("out_cash", payoutHeader), 1);
    EXPECT_TRUE(noDiscrepancyReported());
}

// A stop signal while a request waits for the device: the answer still reaches the client
// and the service ends cleanly.
TEST_F(TradeCashTest, AStopLetsAWaitingPaymentStepFinish) {
    f.Sim().AnswerLate("request_in_start", 2s, 1);
    const Json header = f.NewHeader();
    Json body = {{"requestInfo", header}, {"statusMode", 1}, {"targetDevice", 0}};
    ASSERT_TRUE(f.Observer().Publish(std::string(ServiceFixture::kMoneyPrefix) + "request_pay_cash",
                                     body.dump()));
    ASSERT_TRUE(f.Sim().WaitForRequests("request_in_start", 1, 10s)) << f.Diagnostics();
    f.Service().Signal(SIGTERM);
    const auto result = f.WaitMessage(
        std::string(ServiceFixture::kMoneyPrefix) + "result_pay_cash",
        [&](const Json& r) { return r["requestInfo"] == header; }, 10s);
    ASSERT_TRUE(result) << f.Diagnostics();
    EXPECT_TRUE(result->value("result", false));
    EXPECT_EQ(f.Service().WaitExit(15s), 0) << f.Diagnostics();
}

// The unit reports a payment's end in either order, and now and then its count twice: the
// deposit is booked once, the safe reported once, and the client gets its final in-data and
// amount notices. The same for a payout.
TEST_F(TradeCashTest, AStepEndsOnceWhateverOrderTheUnitReportsItsEndIn) {
    using Order = sim::CashctlSimulator::FinalOrder;
    for (const Order order : {Order::BalanceFirst, Order::RepeatFinal}) {
        SCOPED_TRACE(order == Order::BalanceFirst ? "balance first" : "count twice");
        const std::size_t reports = f.Sim().ReportCount();
        const auto started = payCash(1);
        ASSERT_TRUE(started && started->value("result", false)) << f.Diagnostics();
        const std::string id = started->value("cashControlId", "");
        ASSERT_TRUE(f.Sim().InsertMoney({0, 0, 0, 2, 0, 0, 0, 0, 0, 0}));
        f.Observer().Clear();
        f.Sim().NextFinalOrder(order);
        ASSERT_TRUE(payCash(2, id)) << f.Diagnostics();
        const auto pause = pauseBeforeAmount("notice_indata");
        ASSERT_TRUE(pause) << f.Diagnostics();
        ASSERT_TRUE(payCash(3, id, 1)) << f.Diagnostics();
        ASSERT_TRUE(f.Sim().WaitForReports(reports + 1, 10s)) << f.Diagnostics();

        f.Observer().Clear();
        f.Sim().NextFinalOrder(order);
        const auto paid = outCash(1, 1500);
        ASSERT_TRUE(paid && paid->value("result", false)) << f.Diagnostics();
        ASSERT_TRUE(pauseBeforeAmount("notice_outdata")) << f.Diagnostics();
        ASSERT_TRUE(f.Sim().WaitForReports(reports + 2, 10s)) << f.Diagnostics();
        std::this_thread::sleep_for(1s);  // a second report would come by now
        EXPECT_EQ(f.Sim().ReportCount(), reports + 2);
        EXPECT_EQ(notices("notice_amount").size(), 1u);
        testing_support::ExpectBooksMatchTheUnit(f);
    }
}

}  // namespace
