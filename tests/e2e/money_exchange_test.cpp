// "request_money_exchange" end to end: the real service beside the simulated unit and peers.
// A confirmed exchange runs to its end by itself: deposit counted and reported, the exchange
// paid out and reported, the status service told, the notices published; the books follow
// the unit throughout.

#include <gtest/gtest.h>

#include <thread>

#include "domain/cashctl_messages.h"
#include "domain/status_tx_messages.h"
#include "support/books_check.h"
#include "support/service_fixture.h"
#include "support/timing.h"
#include "usecases/unit_admission.h"

namespace {

using namespace std::chrono_literals;
using testing_support::ServiceFixture;
using Json = nlohmann::json;

constexpr int kIndex10000 = 0;
constexpr int kIndex5000 = 1;
constexpr int kIndex1000 = 3;
constexpr int kIndex500 = 4;
constexpr int kIndex100 = 5;
constexpr int kIndexSpare500 = 10;

class MoneyExchangeTest : public ::testing::Test {
  protected:
    MoneyExchangeTest() = default;
    explicit MoneyExchangeTest(ServiceFixture::Options options) : f(std::move(options)) {}

    void SetUp() override {
        ASSERT_TRUE(f.Ready()) << f.Error();
        ASSERT_TRUE(f.StartService());
        ASSERT_TRUE(f.WaitServiceReady()) << f.Diagnostics();
    }

    // Start, insert `inserted`, confirm with `extra` keys; true when both steps succeeded.
    bool exchange(int pattern, const CountTbl10& inserted, Json extra = Json::object()) {
        Json start{{"statusMode", 1}, {"targetDevice", 0}, {"exchangePattern", pattern}};
        const auto started = f.Request("money_exchange", start);
        if (!started || !started->value("result", false)) return false;
        if (!f.Sim().InsertMoney(inserted)) return false;
        Json confirm = std::move(extra);
        confirm["statusMode"] = 2;
        confirm["targetDevice"] = 0;
        confirm["exchangePattern"] = pattern;
        confirm["cashControlId"] = started->value("cashControlId", "");
        const auto confirmed = f.Request("money_exchange", confirm);
        return confirmed && confirmed->value("result", false);
    }

    // Start, insert `inserted`, confirm with `extra` keys while the unit answers `late` beyond
    // the service's wait: the client hears "KRMYE042". The exchange's id, or empty when a
    // step did not go so.
    std::string lateConfirmedExchange(int pattern, const CountTbl10& inserted,
                                      std::chrono::milliseconds late, Json extra = Json::object()) {
        const auto started =
            f.Request("money_exchange", Json{{"statusMode", 1}, {"exchangePattern", pattern}});
        if (!started || !started->value("result", false)) return "";
        const std::string id = started->value("cashControlId", "");
        if (!f.Sim().InsertMoney(inserted)) return "";
        f.Sim().AnswerLate("request_in_end", late, 1);
        Json confirm = std::move(extra);
        confirm["statusMode"] = 2;
        confirm["exchangePattern"] = pattern;
        confirm["cashControlId"] = id;
        const auto confirmed = f.Request("money_exchange", confirm, 10s);
        if (!confirmed || confirmed->value("errorCode", "") != "KRMYE042") return "";
        return id;
    }
    std::optional<Json> cancelExchange(int pattern, const std::string& id) {
        return f.Request(
            "money_exchange",
            Json{{"statusMode", 0}, {"exchangePattern", pattern}, {"cashControlId", id}}, 10s);
    }

    // The exchange has ended: its payout notices and the amount notice after them came.
    bool waitPayoutEnded() {
        const auto closed = [](const Json& n) {
            return n.value("inOutType", 0) == 2 && !n.value("statusAction", true);
        };
        return f.WaitNotice("notice_status_exchange", closed, 15s) &&
               f.WaitNotice("notice_outdata", nullptr, 5s) && waitAmountAfter("notice_outdata");
    }

    // An amount notice after the last message on notice_<name>.
    bool waitAmountAfter(const std::string& name) {
        return testing_support::Eventually(
            [&] {
                const auto order = noticeOrder();
                const auto last = std::find(order.rbegin(), order.rend(), name);
                return last != order.rend() &&
                       std::find(order.rbegin(), last, "notice_amount") != last;
            },
            5s);
    }

    // The money notices the service published, in order, by name.
    std::vector<std::string> noticeOrder() {
        std::vector<std::string> names;
        for (const auto& m : f.Observer().Messages()) {
            const std::string prefix = ServiceFixture::kMoneyPrefix;
            if (m.topic.rfind(prefix, 0) != 0) continue;
            const std::string name = m.topic.substr(prefix.size());
            if (name == "notice_indata" || name == "notice_outdata" || name == "notice_amount" ||
                name == "notice_status_exchange")
                names.push_back(name);
        }
        return names;
    }

    CountTbl16 paidCounts(std::size_t index = 0) {
        const auto bodies = f.Sim().Received("request_out_start");
        RequestOutStart request;
        if (index < bodies.size()) json::Decode(bodies[index], request);
        return request.OutStatusCashInfoTbl.CountTbl;
    }

    // A payout settles the books so the last safe report shows them after everything before.
    void settleAndCheckBooks() {
        const std::size_t reports = f.Sim().ReportCount();
        const auto paid = f.Request("out_cash", Json{{"statusMode", 1}, {"outData", 100}});
        ASSERT_TRUE(paid && paid->value("result", false)) << f.Diagnostics();
        ASSERT_TRUE(f.Sim().WaitForReports(reports + 1, 10s)) << f.Diagnostics();
        testing_support::ExpectBooksMatchTheUnit(f);
    }

    ServiceFixture f;
};

CountTbl10 one(int index, int64_t count = 1) {
    CountTbl10 pieces{};
    pieces[index] = count;
    return pieces;
}

TEST_F(MoneyExchangeTest, PatternTwoPaysOneFiveThousandAndFiveThousandsAndBooksASale) {
    InfoSales sales;
    sales.SalesAmount = 3000;
    sales.ExchangeTotal = 20000;
    f.Sim().SetSalesInfo(sales);
    ASSERT_TRUE(exchange(2, one(kIndex10000))) << f.Diagnostics();
    ASSERT_TRUE(waitPayoutEnded()) << f.Diagnostics();

    CountTbl16 expected{};
    expected[kIndex5000] = 1;
    expected[kIndex1000] = 5;
    EXPECT_EQ(paidCounts(), expected);
    EXPECT_EQ(f.Sim().ReceivedCount("request_out_start"), 1u);
    EXPECT_EQ(f.Sim().ReceivedCount("request_report_safeinfo"), 2u);

    ASSERT_EQ(f.Sim().ReceivedCount("request_change_payment"), 1u) << f.Diagnostics();
    const Json payment = Json::parse(f.Sim().Received("request_change_payment").front());
    EXPECT_EQ(payment.value("tradeType", 0), 9);
    EXPECT_EQ(payment.value("requestId", ""), "EXCHANGE");
    const Json& rows = payment["infoTrade"]["cashInfoTbl"];
    ASSERT_GE(rows.size(), 3u);
    EXPECT_EQ(rows[0].value("amount", 0), 10000);
    EXPECT_EQ(rows[2].value("amount", 0), 10000);  // the payout, not negated
    EXPECT_EQ(payment["infoSales"].value("exchangeTotal", 0), 30000);
    EXPECT_EQ(f.Sim().ReceivedCount("request_change_supply"), 0u);

    // Deposit side: in-data and exchange notices, then the amount; payout side likewise.
    const auto order = noticeOrder();
    const auto firstOut = std::find(order.begin(), order.end(), "notice_outdata");
    ASSERT_NE(firstOut, order.end());
    EXPECT_NE(std::find(order.begin(), firstOut, "notice_amount"), firstOut);
    settleAndCheckBooks();
}

TEST_F(MoneyExchangeTest, PatternZeroEndsWithAChangeSupplyOfTheExchange) {
    ASSERT_TRUE(exchange(0, one(kIndex1000))) << f.Diagnostics();
    ASSERT_TRUE(waitPayoutEnded()) << f.Diagnostics();
    ASSERT_EQ(f.Sim().ReceivedCount("request_change_supply"), 1u) << f.Diagnostics();
    const Json supply = Json::parse(f.Sim().Received("request_change_supply").front());
    EXPECT_EQ(supply.value("supplyType", 0), 15);
    EXPECT_EQ(f.Sim().ReceivedCount("request_change_payment"), 0u);
    EXPECT_EQ(domain::Amount(paidCounts()), 1000);
    settleAndCheckBooks();
}

// The unit pays part of the exchange and ends the payout as failed: the exchange still ends,
// unsuccessfully, with its report, and the books hold what was paid.
TEST_F(MoneyExchangeTest, AnExchangePaidShortEndsUnsuccessfullyAndBooksWhatWasPaid) {
    f.Sim().PayShortAndFail(1000);
    ASSERT_TRUE(exchange(2, one(kIndex10000))) << f.Diagnostics();
    const auto closed = [](const Json& n) {
        return n.value("inOutType", 0) == 2 && !n.value("statusAction", true);
    };
    const auto closing = f.WaitNotice("notice_status_exchange", closed, 15s);
    ASSERT_TRUE(closing) << f.Diagnostics();
    EXPECT_FALSE(closing->value("statusResult", true));
    EXPECT_EQ(closing->value("amount", 0), 9000);
    ASSERT_TRUE(f.Sim().WaitForReports(2, 10s)) << f.Diagnostics();
    ASSERT_TRUE(f.Sim().WaitIdle(5s)) << f.Diagnostics();
    settleAndCheckBooks();
}

TEST_F(MoneyExchangeTest, PatternThreePaysTheClientsCountsOnceAndAnEmptyPlanPaysNothing) {
    Json plan = Json::array();
    for (int i = 0; i < 16; ++i) plan.push_back(i == kIndex100 ? 10 : 0);
    ASSERT_TRUE(exchange(3, one(kIndex1000), Json{{"paymentPlanTbl", plan}})) << f.Diagnostics();
    ASSERT_TRUE(waitPayoutEnded()) << f.Diagnostics();
    EXPECT_EQ(f.Sim().ReceivedCount("request_out_start"), 1u);
    EXPECT_EQ(f.Sim().ReceivedCount("request_report_safeinfo"), 2u);
    CountTbl16 expected{};
    expected[kIndex100] = 10;
    EXPECT_EQ(paidCounts(), expected);
    settleAndCheckBooks();

    // All zero (and short, with a negative entry): the exchange is closed, nothing paid.
    f.Observer().Clear();
    const std::size_t payouts = f.Sim().ReceivedCount("request_out_start");
    ASSERT_TRUE(exchange(3, one(kIndex1000), Json{{"paymentPlanTbl", Json{0, -4, 0}}}))
        << f.Diagnostics();
    const auto closed = [](const Json& n) { return !n.value("statusAction", true); };
    ASSERT_TRUE(f.WaitNotice("notice_status_exchange", closed, 15s)) << f.Diagnostics();
    EXPECT_FALSE(f.Sim().WaitForRequests("request_out_start", payouts + 1, 2s));
}

// The client goes on the moment the exchange's payout side closes; the unit's balance after
// that payout arrives while the refund waits to send its own. That balance is the exchange's:
// the refund still ends with its own payout's finished notice.
TEST_F(MoneyExchangeTest, ARefundSentAsTheExchangeClosesEndsWithItsOwnPayout) {
    Json plan = Json::array();
    for (int i = 0; i < 16; ++i) plan.push_back(i == kIndex1000 ? 4 : 0);
    ASSERT_TRUE(exchange(3, one(kIndex5000), Json{{"paymentPlanTbl", plan}})) << f.Diagnostics();
    const auto closed = [](const Json& n) {
        return n.value("inOutType", 0) == 2 && !n.value("statusAction", true);
    };
    ASSERT_TRUE(f.WaitNotice("notice_status_exchange", closed, 15s)) << f.Diagnostics();
    const auto refund = f.Request("out_cash", Json{{"statusMode", 2}, {"outData", 1783}});
    ASSERT_TRUE(refund && refund->value("result", false)) << f.Diagnostics();
    const std::string id = refund->value("cashControlId", "");
    const auto finished = [&](const Json& n) {
        return n.value("cashControlId", "") == id && !n.value("statusAction", true);
    };
    const auto paid = f.WaitNotice("notice_outdata", finished, 10s);
    ASSERT_TRUE(paid) << f.Diagnostics();
    EXPECT_EQ(paid->value("amount", 0), 1783);
    settleAndCheckBooks();
}

TEST_F(MoneyExchangeTest, ACancelGivesTheDepositBackAndBooksNothing) {
    const auto started =
        f.Request("money_exchange", Json{{"statusMode", 1}, {"exchangePattern", 1}});
    ASSERT_TRUE(started && started->value("result", false)) << f.Diagnostics();
    ASSERT_TRUE(f.Sim().InsertMoney(one(kIndex1000, 2))) << f.Diagnostics();
    const auto cancelled =
        f.Request("money_exchange", Json{{"statusMode", 0},
                                         {"exchangePattern", 1},
                                         {"cashControlId", started->value("cashControlId", "")}});
    ASSERT_TRUE(cancelled && cancelled->value("result", false)) << f.Diagnostics();
    const Json sent = Json::parse(f.Sim().Received("request_in_end").back());
    EXPECT_EQ(sent.value("statusMode", -1), 0);
    // The unit's first return notice closes the exchange.
    const auto closed = [](const Json& n) {
        return n.value("inOutType", 0) == 2 && !n.value("statusAction", true);
    };
    ASSERT_TRUE(f.WaitNotice("notice_status_exchange", closed)) << f.Diagnostics();
    EXPECT_EQ(f.Sim().ReceivedCount("request_out_start"), 0u);
    EXPECT_EQ(f.Sim().ReceivedCount("request_report_safeinfo"), 0u);
    settleAndCheckBooks();
}

// Nothing inserted: the unit gives nothing back and only reports its return finished. The
// exchange still closes, once.
TEST_F(MoneyExchangeTest, ACancelWithNothingHeldStillClosesTheExchange) {
    const auto started =
        f.Request("money_exchange", Json{{"statusMode", 1}, {"exchangePattern", 0}});
    ASSERT_TRUE(started && started->value("result", false)) << f.Diagnostics();
    const std::string id = started->value("cashControlId", "");
    const auto cancelled = f.Request(
        "money_exchange", Json{{"statusMode", 0}, {"exchangePattern", 0}, {"cashControlId", id}});
    ASSERT_TRUE(cancelled && cancelled->value("result", false)) << f.Diagnostics();
    const auto closed = [&](const Json& n) {
        return n.value("cashControlId", "") == id && n.value("inOutType", 0) == 2 &&
               !n.value("statusAction", true);
    };
    ASSERT_TRUE(f.WaitNotice("notice_status_exchange", closed, 10s)) << f.Diagnostics();
    std::this_thread::sleep_for(1s);
    std::size_t closings = 0;
    for (const auto& m : f.Observer().Messages())
        if (m.topic == std::string(ServiceFixture::kMoneyPrefix) + "notice_status_exchange" &&
            closed(Json::parse(m.body)))
            ++closings;
    EXPECT_EQ(closings, 1u);
    settleAndCheckBooks();
}

// The unit answers the cancel only after the client was told it did not: it gives the
// deposit back, and what the client inserts next is confirmed under the same intake. The
// books take the confirmed deposit from the unit's notice, not the give-back.
TEST_F(MoneyExchangeTest, ADepositConfirmedAfterALateCancelIsBookedAsTheUnitCountedIt) {
    const auto started =
        f.Request("money_exchange", Json{{"statusMode", 1}, {"exchangePattern", 2}});
    ASSERT_TRUE(started && started->value("result", false)) << f.Diagnostics();
    const std::string id = started->value("cashControlId", "");
    ASSERT_TRUE(f.Sim().InsertMoney(one(kIndex5000, 3))) << f.Diagnostics();
    f.Sim().AnswerLate("request_in_end", 6500ms, 1);
    const auto cancelled =
        f.Request("money_exchange",
                  Json{{"statusMode", 0}, {"exchangePattern", 2}, {"cashControlId", id}}, 10s);
    ASSERT_TRUE(cancelled) << f.Diagnostics();
    EXPECT_EQ(cancelled->value("errorCode", ""), "KRMYE042");
    ASSERT_TRUE(f.Sim().InsertMoney(one(kIndex1000, 2))) << f.Diagnostics();
    const auto confirmed =
        f.Request("money_exchange",
                  Json{{"statusMode", 2}, {"exchangePattern", 2}, {"cashControlId", id}}, 10s);
    ASSERT_TRUE(confirmed && confirmed->value("result", false)) << f.Diagnostics();
    const auto closed = [](const Json& n) {
        return n.value("inOutType", 0) == 2 && !n.value("statusAction", true);
    };
    ASSERT_TRUE(f.WaitNotice("notice_status_exchange", closed, 15s)) << f.Diagnostics();
    ASSERT_TRUE(f.Sim().WaitIdle(5s)) << f.Diagnostics();
    settleAndCheckBooks();
}

// The unit counts the deposit at a confirm it answers after the time-out, once the client
// has moved on to the cancel: the money is in the unit and must be in the books, and the
// exchange is paid out before the unit takes the next operation.
TEST_F(MoneyExchangeTest, ADepositCountedAtALateConfirmAfterTheCancelWentOutIsBooked) {
    for (const int pattern : {2, 3}) {
        SCOPED_TRACE(pattern);
        f.Observer().Clear();
        Json plan = Json::object();
        if (pattern == 3) plan["paymentPlanTbl"] = std::vector<int>{0, 0, 0, 0, 0, 10};
        const std::string id = lateConfirmedExchange(pattern, one(kIndex1000), 5700ms, plan);
        ASSERT_FALSE(id.empty()) << f.Diagnostics();
        ASSERT_TRUE(cancelExchange(pattern, id)) << f.Diagnostics();
        ASSERT_TRUE(waitPayoutEnded()) << f.Diagnostics();
        ASSERT_TRUE(f.Sim().WaitIdle(10s)) << f.Diagnostics();
        settleAndCheckBooks();
    }
}

// The same, with a note to exchange: the unit took it at the late confirm, so the customer is
// owed the exchange. It is completed as it was started (paid out and announced), never booked
// as a sale.
TEST_F(MoneyExchangeTest, ANoteCountedAfterTheCancelIsStillExchangedNeverSold) {
    const auto sales = [this] {
        for (const SortInfoTbl& sort : f.Sim().LastReportedSortInfo())
            if (sort.SortType == kSortTransactionIn) return sort.Amount;
        return int64_t{0};
    };
    const int64_t salesBefore = sales();
    const std::string id = lateConfirmedExchange(1, one(kIndex10000), 5700ms);
    ASSERT_FALSE(id.empty()) << f.Diagnostics();
    ASSERT_TRUE(cancelExchange(1, id)) << f.Diagnostics();
    ASSERT_TRUE(waitPayoutEnded()) << f.Diagnostics();
    CountTbl16 tenThousands{};
    tenThousands[kIndex1000] = 10;
    EXPECT_EQ(paidCounts(), tenThousands);
    const auto done = [](const Json& n) {
        return n.value("inOutType", 0) == 2 && n.value("statusResult", false);
    };
    EXPECT_TRUE(f.WaitNotice("notice_status_exchange", done, 1s)) << f.Diagnostics();
    ASSERT_TRUE(f.Sim().WaitIdle(10s)) << f.Diagnostics();
    settleAndCheckBooks();
    EXPECT_EQ(sales(), salesBefore);
}

// The confirm's answer comes late but before the cancel, and the count with it: the cancel
// cannot end an exchange whose counted deposit is owed its payout. A payment started at once
// is refused as busy instead of slipping in before that payout.
TEST_F(MoneyExchangeTest, ACancelAfterTheDepositWasCountedStillPaysTheExchangeOut) {
    const std::string id = lateConfirmedExchange(1, one(kIndex10000), 5300ms);
    ASSERT_FALSE(id.empty()) << f.Diagnostics();
    const auto counted = [](const Json& n) {
        return n.value("inOutType", 0) == 1 && !n.value("statusAction", true);
    };
    ASSERT_TRUE(f.WaitNotice("notice_status_exchange", counted, 5s)) << f.Diagnostics();
    ASSERT_TRUE(cancelExchange(1, id)) << f.Diagnostics();
    const auto payment = f.Request("pay_cash", Json{{"statusMode", 1}, {"targetDevice", 0}});
    ASSERT_TRUE(payment) << f.Diagnostics();
    EXPECT_EQ(payment->value("errorDetail", ""), kUnitBusyDetail) << payment->dump();

    ASSERT_TRUE(waitPayoutEnded()) << f.Diagnostics();
    CountTbl16 tenThousands{};
    tenThousands[kIndex1000] = 10;
    EXPECT_EQ(paidCounts(), tenThousands);
    ASSERT_TRUE(f.Sim().WaitIdle(10s)) << f.Diagnostics();
    settleAndCheckBooks();
}

// An exchange cancelled with nothing inserted closes on its payout side, also right after an
// earlier exchange that ended on its counted deposit (a pattern 3 with nothing to pay): that
// deposit is not this one's to keep.
TEST_F(MoneyExchangeTest, AnEmptyCancelAfterAnEarlierExchangeClosesTheExchange) {
    const Json nothingToPay{{"paymentPlanTbl", std::vector<int>(16, 0)}};
    ASSERT_TRUE(exchange(3, one(kIndex1000), nothingToPay)) << f.Diagnostics();
    const auto depositClosed = [](const Json& n) {
        return n.value("inOutType", 0) == 1 && !n.value("statusAction", true);
    };
    ASSERT_TRUE(f.WaitNotice("notice_status_exchange", depositClosed, 10s)) << f.Diagnostics();
    ASSERT_TRUE(waitAmountAfter("notice_indata")) << f.Diagnostics();
    // The exchange frees the unit right after its last notice.
    std::optional<Json> started;
    ASSERT_TRUE(testing_support::Eventually([&] {
        started = f.Request("money_exchange", Json{{"statusMode", 1}, {"exchangePattern", 0}});
        return started && started->value("result", false);
    })) << f.Diagnostics();
    const std::string id = started->value("cashControlId", "");
    f.Observer().Clear();
    const auto cancelled = f.Request(
        "money_exchange", Json{{"statusMode", 0}, {"exchangePattern", 0}, {"cashControlId", id}});
    ASSERT_TRUE(cancelled && cancelled->value("result", false)) << f.Diagnostics();
    const auto closed = [&id](const Json& n) {
        return n.value("cashControlId", "") == id && n.value("inOutType", 0) == 2 &&
               !n.value("statusAction", true);
    };
    EXPECT_TRUE(f.WaitNotice("notice_status_exchange", closed, 5s)) << f.Diagnostics();
    ASSERT_TRUE(f.Sim().WaitIdle(5s)) << f.Diagnostics();
    settleAndCheckBooks();
}

// Too few 1000-yen notes for ten of them: the 10000-yen note comes back as it went in.
class ShortChangeExchangeTest : public MoneyExchangeTest {
  protected:
    ShortChangeExchangeTest() : MoneyExchangeTest(fewThousands()) {}
    static ServiceFixture::Options fewThousands() {
        ServiceFixture::Options options;
        options.sim.Stock.Counts[kIndex1000] = 9;
        return options;
    }
};

TEST_F(ShortChangeExchangeTest, AnExchangeTheChangeCannotCoverGivesTheDepositBack) {
    ASSERT_TRUE(exchange(1, one(kIndex10000))) << f.Diagnostics();
    ASSERT_TRUE(waitPayoutEnded()) << f.Diagnostics();
    CountTbl16 expected{};
    expected[kIndex10000] = 1;
    EXPECT_EQ(paidCounts(), expected);
    settleAndCheckBooks();
}

// A second client's money requests while an exchange holds a note in the intake are refused
// at once under their own headers and reach no unit: the note is still the exchange's, paid
// out as ten 1000-yen notes, never booked as a sale.
TEST_F(MoneyExchangeTest, ASecondClientsRequestsDuringAnExchangeAreRefusedAndChangeNothing) {
    const auto started = f.Request(
        "money_exchange", Json{{"statusMode", 1}, {"targetDevice", 0}, {"exchangePattern", 1}});
    ASSERT_TRUE(started && started->value("result", false)) << f.Diagnostics();
    ASSERT_TRUE(f.Sim().InsertMoney(one(kIndex10000))) << f.Diagnostics();

    const Json intruders[] = {
        {{"operation", "pay_cash"}, {"body", {{"statusMode", 1}}}},
        {{"operation", "out_cash"}, {"body", {{"statusMode", 1}, {"outData", 500}}}},
        {{"operation", "money_exchange"}, {"body", {{"statusMode", 1}, {"exchangePattern", 2}}}},
        {{"operation", "money_add_replenish"}, {"body", {{"statusMode", 1}}}},
    };
    for (const Json& intruder : intruders) {
        const auto refused = f.Request(intruder["operation"], intruder["body"]);
        ASSERT_TRUE(refused) << intruder.dump() << f.Diagnostics();
        EXPECT_FALSE(refused->value("result", true)) << refused->dump();
        EXPECT_EQ(refused->value("errorCode", ""), "KORMY999") << refused->dump();
        EXPECT_EQ(refused->value("errorDetail", ""), kUnitBusyDetail) << refused->dump();
    }
    EXPECT_EQ(f.Sim().ReceivedCount("request_in_start"), 1u);
    EXPECT_EQ(f.Sim().ReceivedCount("request_out_start"), 0u);

    const auto confirmed =
        f.Request("money_exchange", Json{{"statusMode", 2},
                                         {"targetDevice", 0},
                                         {"exchangePattern", 1},
                                         {"cashControlId", started->value("cashControlId", "")}});
    ASSERT_TRUE(confirmed && confirmed->value("result", false)) << f.Diagnostics();
    ASSERT_TRUE(waitPayoutEnded()) << f.Diagnostics();
    CountTbl16 expected{};
    expected[kIndex1000] = 10;
    EXPECT_EQ(paidCounts(), expected);
    settleAndCheckBooks();
}

// 500-yen coins only in the spare tube: a pattern-0 exchange of seven 100-yen coins plans
// one of them and two 100s, and the customer must get all 700 yen, the spare coin included.
class SpareFiveHundredsExchangeTest : public MoneyExchangeTest {
  protected:
    SpareFiveHundredsExchangeTest() : MoneyExchangeTest(spareFiveHundredsOnly()) {}
    static ServiceFixture::Options spareFiveHundredsOnly() {
        ServiceFixture::Options options;
        options.sim.Stock.Counts[kIndex500] = 0;
        return options;
    }
};

TEST_F(SpareFiveHundredsExchangeTest, APatternZeroExchangePaysTheSpareCoinsOfItsPlan) {
    const CountTbl26 before = f.Sim().Stock();
    ASSERT_GT(before[kIndexSpare500], 0);
    ASSERT_TRUE(exchange(0, one(kIndex100, 7))) << f.Diagnostics();
    ASSERT_TRUE(waitPayoutEnded()) << f.Diagnostics();

    CountTbl16 expected{};
    expected[kIndex100] = 2;
    expected[kIndexSpare500] = 1;
    EXPECT_EQ(paidCounts(), expected);
    // The deposit side's last notice shows the plan by denomination.
    Json planned;
    for (const auto& m : f.Observer().Messages()) {
        if (m.topic != std::string(ServiceFixture::kMoneyPrefix) + "notice_status_exchange")
            continue;
        const Json notice = Json::parse(m.body);
        if (notice.value("inOutType", 0) == 1) planned = notice;
    }
    EXPECT_EQ(planned["exchangeCountTbl"], Json({0, 0, 0, 0, 1, 2, 0, 0, 0, 0})) << planned;
    // In 700 yen, out 700: the unit holds what it held, one spare coin fewer.
    const CountTbl26 after = f.Sim().Stock();
    EXPECT_EQ(domain::Amount(after), domain::Amount(before));
    EXPECT_EQ(after[kIndexSpare500], before[kIndexSpare500] - 1);
    settleAndCheckBooks();
}

// The unit reports the exchange's count twice: booked once and paid out once, never planned
// again on a stock that already holds the deposit.
TEST_F(MoneyExchangeTest, ADepositCountedTwiceIsBookedAndPaidOutOnce) {
    for (const int pattern : {0, 1}) {
        SCOPED_TRACE(pattern);
        const std::size_t payouts = f.Sim().ReceivedCount("request_out_start");
        f.Sim().NextFinalOrder(sim::CashctlSimulator::FinalOrder::RepeatFinal);
        f.Observer().Clear();
        ASSERT_TRUE(exchange(pattern, one(kIndex10000))) << f.Diagnostics();
        ASSERT_TRUE(waitPayoutEnded()) << f.Diagnostics();
        std::this_thread::sleep_for(1s);  // a second payout would be on its way by now
        ASSERT_EQ(f.Sim().ReceivedCount("request_out_start"), payouts + 1);
        EXPECT_EQ(domain::Amount(paidCounts(payouts)), 10000);
        settleAndCheckBooks();
    }
}

// The unit refuses the exchange's payout, or never answers it: the payout side ends with
// statusResult false and the error, in the exchange and out-data notices, so the client
// knows the customer is still owed the money; and the unit is free again.
TEST_F(MoneyExchangeTest, AFailedPayoutEndsThePayoutSideUnsuccessfully) {
    struct Case {
        const char* name;
        bool refuse;
        const char* errorCode;
    };
    for (const Case c : {Case{"refused", true, "SIME010"}, Case{"silent", false, "KRMYE042"}}) {
        SCOPED_TRACE(c.name);
        f.Observer().Clear();
        if (c.refuse)
            f.Sim().AnswerFalse("request_out_start", "SIME010", "cannot pay", 1);
        else
            f.Sim().StaySilent("request_out_start", 1);
        ASSERT_TRUE(exchange(1, one(kIndex10000))) << f.Diagnostics();
        // The stored record of an earlier exchange may be published again at the start.
        const auto failed = [&](const Json& n) {
            return n.value("inOutType", 0) == 2 && !n.value("statusAction", true) &&
                   n.contains("statusResult") && !n.value("statusResult", true) &&
                   n.value("errorCode", "") == c.errorCode;
        };
        ASSERT_TRUE(f.WaitNotice("notice_status_exchange", failed, 15s)) << f.Diagnostics();
        const auto failedOut = [&](const Json& n) {
            return !n.value("statusResult", true) && n.value("errorCode", "") == c.errorCode;
        };
        ASSERT_TRUE(f.WaitNotice("notice_outdata", failedOut, 5s)) << f.Diagnostics();
        EXPECT_TRUE(waitAmountAfter("notice_outdata")) << f.Diagnostics();
        settleAndCheckBooks();
    }
}

}  // namespace
