// "request_money_collect" end to end: the real service beside the simulated unit and peers.
// Each client request drives one step of the unit; a finished payout is reported, told to the
// status service and published; the books follow what left the unit.

#include <gtest/gtest.h>

#include <regex>

#include "domain/cashctl_messages.h"
#include "domain/money.h"
#include "domain/topics.h"
#include "support/books_check.h"
#include "support/service_fixture.h"

namespace {

using namespace std::chrono_literals;
using testing_support::ServiceFixture;
using Json = nlohmann::json;

constexpr int kCollectIndex5000 = 1;
constexpr int kCollectIndex1000 = 3;
constexpr int kCollectIndex100 = 5;
constexpr std::size_t kFirstOverflowEntry = 16;
// Well beyond the few steps a test takes before the notes are taken.
constexpr auto kNotesTakenAfter = 15s;

Json collectRequest(int mode, int outType, int statusMode, const CountTbl16& cashTbl = {},
                    int64_t salesAmount = 0) {
    return Json{{"collectMode", mode},        {"outType", outType}, {"statusMode", statusMode},
                {"salesAmount", salesAmount}, {"cashTbl", cashTbl}, {"cashControlId", "COLLECT-1"}};
}

int64_t settingsCounter(const std::string& settings, const std::string& name) {
    std::smatch match;
    // A counter not written yet is 0.
    if (!std::regex_search(settings, match, std::regex(name + "=(-?\\d+)"))) return 0;
    return std::stoll(match[1]);
}

class MoneyCollectTest : public ::testing::Test {
  protected:
    MoneyCollectTest() = default;
    explicit MoneyCollectTest(ServiceFixture::Options options) : f(std::move(options)) {}

    void SetUp() override {
        ASSERT_TRUE(f.Ready()) << f.Error();
        ASSERT_TRUE(f.StartService());
        ASSERT_TRUE(f.WaitServiceReady()) << f.Diagnostics();
    }

    std::optional<Json> collect(const Json& body) { return f.Request("money_collect", body); }

    // The payout's completion: out-data and collect-data notices, then the amount notice.
    bool waitCompleted() {
        return f.WaitNotice(
                   "notice_collectdata",
                   [](const Json& n) { return !n.value("statusAction", true); }, 15s) &&
               f.WaitNotice("notice_amount", nullptr, 6s);
    }

    // A middle collection pays out one 5,000-yen note, finishes and is stopped: the payout's
    // result, or nothing when a step failed.
    std::optional<Json> collectANoteAndStop() {
        const auto paying = collect(collectRequest(0, 0, 1, oneNote()));
        if (!paying || !paying->value("result", false) || !waitCompleted()) return std::nullopt;
        const auto stopped = collect(collectRequest(0, 0, 0, oneNote()));
        if (!stopped || !stopped->value("result", false)) return std::nullopt;
        return paying;
    }
    static CountTbl16 oneNote() {
        CountTbl16 cashTbl{};
        cashTbl[kCollectIndex5000] = 1;
        return cashTbl;
    }

    // A deposit the unit counts has the safe reported: the last report then shows the books.
    void depositAndCheckBooks() {
        const std::size_t reports = f.Sim().ReportCount();
        const auto started = f.Request("pay_cash", Json{{"statusMode", 1}, {"targetDevice", 0}});
        ASSERT_TRUE(started && started->value("result", false)) << f.Diagnostics();
        CountTbl10 note{};
        note[kCollectIndex1000] = 1;
        ASSERT_TRUE(f.Sim().InsertMoney(note));
        const auto confirmed = f.Request(
            "pay_cash",
            Json{{"statusMode", 2}, {"cashControlId", started->value("cashControlId", "")}});
        ASSERT_TRUE(confirmed && confirmed->value("result", false)) << f.Diagnostics();
        ASSERT_TRUE(f.Sim().WaitForReports(reports + 1, 10s)) << f.Diagnostics();
        testing_support::ExpectBooksMatchTheUnit(f);
    }

    SortInfoTbl reportedSort(int64_t sortType) {
        for (const SortInfoTbl& s : f.Sim().LastReportedSortInfo())
            if (s.SortType == sortType) return s;
        return {};
    }

    ServiceFixture f;
};

TEST_F(MoneyCollectTest, AMiddleCollectionIsReportedToldAndPublished) {
    const int64_t collectsBefore = settingsCounter(f.GetInstallation().Settings(), "CollectCount");
    CountTbl16 cashTbl{};
    cashTbl[kCollectIndex5000] = 1;
    const auto result = collect(collectRequest(0, 0, 1, cashTbl));
    ASSERT_TRUE(result && result->value("result", false)) << f.Diagnostics();
    EXPECT_FALSE(result->value("cashControlId", "").empty());
    ASSERT_TRUE(waitCompleted()) << f.Diagnostics();

    ASSERT_EQ(f.Sim().ReceivedCount("request_change_supply"), 1u) << f.Diagnostics();
    const Json supply = Json::parse(f.Sim().Received("request_change_supply").front());
    EXPECT_EQ(supply.value("supplyType", 0), 13);
    EXPECT_EQ(supply["infoTrade"].value("billingAmount", 0), -5000);
    const Json& rows = supply["infoTrade"]["cashInfoTbl"];
    ASSERT_GE(rows.size(), 3u);
    EXPECT_EQ(rows[1].value("amount", 0), -5000);
    EXPECT_EQ(rows[2].value("amount", 0), -5000);
    EXPECT_EQ(rows[2]["countTbl"][kCollectIndex5000].get<int64_t>(), -1);
    EXPECT_EQ(reportedSort(kSortReplenishmentOut).Amount, 5000);
    EXPECT_EQ(settingsCounter(f.GetInstallation().Settings(), "CollectCount"), collectsBefore + 1);
    depositAndCheckBooks();
}

// The unit pays out part of the collection and ends the payout as failed: what left the unit
// is still reported to the data service and the status service, and the notices close.
TEST_F(MoneyCollectTest, ACollectionPaidShortReportsWhatLeftTheUnit) {
    CountTbl16 cashTbl{};
    cashTbl[kCollectIndex5000] = 1;
    cashTbl[kCollectIndex1000] = 2;
    f.Sim().PayShortAndFail(1000);
    const auto result = collect(collectRequest(0, 0, 1, cashTbl));
    ASSERT_TRUE(result && result->value("result", false)) << f.Diagnostics();
    ASSERT_TRUE(waitCompleted()) << f.Diagnostics();
    ASSERT_EQ(f.Sim().ReportCount(), 1u) << f.Diagnostics();
    EXPECT_EQ(reportedSort(kSortReplenishmentOut).Amount, 6000);
    ASSERT_EQ(f.Sim().ReceivedCount("request_change_supply"), 1u) << f.Diagnostics();
    depositAndCheckBooks();
}

TEST_F(MoneyCollectTest, NothingToCollectIsAnsweredWithoutTheUnit) {
    CountTbl16 negative{};
    negative[kCollectIndex1000] = -2;
    for (const Json& body :
         {collectRequest(0, 0, 1), collectRequest(0, 0, 1, negative), collectRequest(2, 0, 1)}) {
        SCOPED_TRACE(body.dump());
        f.Observer().Clear();
        const auto result = collect(body);
        ASSERT_TRUE(result && result->value("result", false)) << f.Diagnostics();
        EXPECT_EQ(result->value("cashControlId", "x"), "");
        const auto zero = f.WaitNotice("notice_collectdata");
        ASSERT_TRUE(zero) << f.Diagnostics();
        EXPECT_EQ(zero->value("cashControlId", ""), "OutCash_1");
        EXPECT_EQ(zero->value("amount", -1), 0);
    }
    EXPECT_EQ(f.Sim().ReceivedCount("request_out_start"), 0u);

    // A negative sale is refused.
    const auto refused = collect(collectRequest(2, 0, 1, {}, -3000));
    ASSERT_TRUE(refused) << f.Diagnostics();
    EXPECT_FALSE(refused->value("result", true));
    EXPECT_EQ(refused->value("errorCode", ""), "KORMY999");
    EXPECT_EQ(f.Sim().ReceivedCount("request_out_start"), 0u);
}

// 1000-yen notes lying in the overflow box.
class OverflowNotesTest : public MoneyCollectTest {
  protected:
    OverflowNotesTest() : MoneyCollectTest(withOverflowNotes()) {}
    static ServiceFixture::Options withOverflowNotes() {
        ServiceFixture::Options options;
        options.sim.Stock.Counts[kFirstOverflowEntry + kCollectIndex1000] = 5;
        return options;
    }
};

TEST_F(OverflowNotesTest, SalesLyingWhollyInTheOverflowBoxAreBookedWhereTheyLie) {
    const int64_t salesBefore =
        settingsCounter(f.GetInstallation().Settings(), "SalesCompleteCount");
    const auto result = collect(collectRequest(2, 0, 1, {}, 3000));
    ASSERT_TRUE(result && result->value("result", false)) << f.Diagnostics();
    const auto notice = f.WaitNotice("notice_collectdata");
    ASSERT_TRUE(notice) << f.Diagnostics();
    EXPECT_EQ(notice->value("amount", 0), 3000);
    EXPECT_EQ(f.Sim().ReceivedCount("request_out_start"), 0u);
    EXPECT_EQ(settingsCounter(f.GetInstallation().Settings(), "SalesCompleteCount"),
              salesBefore + 1);
    depositAndCheckBooks();
    EXPECT_EQ(reportedSort(kSortSalesCollected).Amount, 3000);
}

// The payout phase empties the main and spare stock, the collect phase the overflow box.
TEST_F(OverflowNotesTest, AFullCollectionEmptiesTheUnitStepByStep) {
    const CountTbl16 everything = domain::ToCountTbl16(f.Sim().Stock());
    const auto paying = collect(collectRequest(1, 0, 1, everything));
    ASSERT_TRUE(paying && paying->value("result", false)) << f.Diagnostics();
    ASSERT_TRUE(waitCompleted()) << f.Diagnostics();
    EXPECT_EQ(f.Sim().ReceivedCount("request_change_supply"), 1u);
    for (const auto& [outType, statusMode] : {std::pair{0, 0}, {1, 1}, {1, 0}}) {
        const std::size_t reports = f.Sim().ReportCount();
        const auto step = collect(collectRequest(1, outType, statusMode, everything));
        ASSERT_TRUE(step && step->value("result", false))
            << outType << "/" << statusMode << f.Diagnostics();
        // The collect phase empties the overflow box: the data service hears of it.
        if (outType == 1 && statusMode == 1) {
            ASSERT_TRUE(f.Sim().WaitForReports(reports + 1, 10s)) << f.Diagnostics();
        }
    }
    EXPECT_EQ(domain::Amount(f.Sim().Stock()), 0);
    depositAndCheckBooks();
}

// The notes of a collection's payout stay at the outlet while the client stops the collection
// and starts a payment: the payment's notices go out at once, not after the notes are taken;
// the collection's record follows once they are.
TEST_F(MoneyCollectTest, NotesLeftAtTheOutletHoldUpOnlyTheirOwnCollection) {
    CountTbl16 cashTbl{};
    cashTbl[kCollectIndex5000] = 1;
    f.Sim().LeaveNotesAtOutlet(kNotesTakenAfter);
    const auto paying = collect(collectRequest(0, 0, 1, cashTbl));
    ASSERT_TRUE(paying && paying->value("result", false)) << f.Diagnostics();
    const std::string payoutId = paying->value("cashControlId", "");
    const auto balanceSent =
        f.WaitMessage(std::string(topics::kCashctl) + "/notice_amount_status", nullptr);
    ASSERT_TRUE(balanceSent) << f.Diagnostics();
    const auto stopped = collect(collectRequest(0, 0, 0, cashTbl));
    ASSERT_TRUE(stopped && stopped->value("result", false)) << f.Diagnostics();

    const auto started = f.Request("pay_cash", Json{{"statusMode", 1}, {"targetDevice", 0}});
    ASSERT_TRUE(started && started->value("result", false)) << f.Diagnostics();
    CountTbl10 note{};
    note[kCollectIndex1000] = 1;
    ASSERT_TRUE(f.Sim().InsertMoney(note));
    // Long before the notes are taken.
    const auto inserted = f.WaitNotice(
        "notice_indata", [](const Json& n) { return n.value("amount", 0) == 1000; }, 5s);
    ASSERT_TRUE(inserted) << f.Diagnostics();

    const auto collected = f.WaitNotice(
        "notice_collectdata",
        [&](const Json& n) {
            return n.value("cashControlId", "") == payoutId && !n.value("statusAction", true);
        },
        kNotesTakenAfter + 10s);
    ASSERT_TRUE(collected) << f.Diagnostics();
    EXPECT_EQ(collected->value("amount", 0), 5000);
    // The payout's end finished its own step though the client had moved on: the status
    // service heard of the supply.
    ASSERT_TRUE(testing_support::Eventually(
        [&] { return f.Sim().ReceivedCount("request_change_supply") == 1; }, 10s))
        << f.Diagnostics();
    const Json supply = Json::parse(f.Sim().Received("request_change_supply").front());
    EXPECT_EQ(supply["infoTrade"].value("billingAmount", 0), -5000);
    const std::size_t reports = f.Sim().ReportCount();
    const auto confirmed =
        f.Request("pay_cash",
                  Json{{"statusMode", 2}, {"cashControlId", started->value("cashControlId", "")}});
    ASSERT_TRUE(confirmed && confirmed->value("result", false)) << f.Diagnostics();
    ASSERT_TRUE(f.Sim().WaitForReports(reports + 1, 10s)) << f.Diagnostics();
    testing_support::ExpectBooksMatchTheUnit(f);
}

// The client stops the collection while its notes wait at the outlet (the unit had ended the
// payout): once they are taken the payout finishes as the payout it was, not as the stop.
TEST_F(MoneyCollectTest, AStopWhileTheNotesWaitAtTheOutletStillFinishesThePayout) {
    CountTbl16 cashTbl{};
    cashTbl[kCollectIndex5000] = 1;
    f.Sim().LeaveNotesAtOutlet(kNotesTakenAfter);
    const auto paying = collect(collectRequest(0, 0, 1, cashTbl));
    ASSERT_TRUE(paying && paying->value("result", false)) << f.Diagnostics();
    ASSERT_TRUE(f.WaitMessage(std::string(topics::kCashctl) + "/notice_amount_status", nullptr))
        << f.Diagnostics();
    const auto stopped = collect(collectRequest(0, 0, 0, cashTbl));
    ASSERT_TRUE(stopped && stopped->value("result", false)) << f.Diagnostics();

    ASSERT_TRUE(f.WaitNotice(
        "notice_collectdata", [](const Json& n) { return !n.value("statusAction", true); },
        kNotesTakenAfter + 10s))
        << f.Diagnostics();
    ASSERT_TRUE(f.WaitNotice("notice_amount", nullptr, 6s)) << f.Diagnostics();
    ASSERT_EQ(f.Sim().ReceivedCount("request_change_supply"), 1u) << f.Diagnostics();
    const Json supply = Json::parse(f.Sim().Received("request_change_supply").front());
    EXPECT_EQ(supply.value("supplyType", 0), 13);
    EXPECT_EQ(reportedSort(kSortReplenishmentOut).Amount, 5000);
    depositAndCheckBooks();
}

// The stop after a collection's payout leaves the collection flag set; a payment's payout
// that follows is no collection: it publishes no collect-data notice.
TEST_F(MoneyCollectTest, APayoutAfterACollectionPublishesNoCollectNotice) {
    ASSERT_TRUE(collectANoteAndStop()) << f.Diagnostics();
    f.Observer().Clear();
    const auto paid = f.Request("out_cash", Json{{"statusMode", 1}, {"outData", 1000}});
    ASSERT_TRUE(paid && paid->value("result", false)) << f.Diagnostics();
    const std::string payoutId = paid->value("cashControlId", "");
    ASSERT_TRUE(f.WaitNotice("notice_outdata", [&](const Json& n) {
        return n.value("cashControlId", "") == payoutId && !n.value("statusAction", true);
    })) << f.Diagnostics();
    ASSERT_TRUE(f.WaitNotice("notice_amount", nullptr, 6s)) << f.Diagnostics();
    EXPECT_FALSE(f.WaitNotice("notice_collectdata", nullptr, 1s)) << f.Diagnostics();
}

// 3,200 yen in the overflow box; the unit names the collect phase with a new id or with the
// payout's (the parameter).
class CollectPhaseIdTest : public MoneyCollectTest, public ::testing::WithParamInterface<bool> {
  protected:
    CollectPhaseIdTest() : MoneyCollectTest(withOverflow()) {}
    static ServiceFixture::Options withOverflow() {
        ServiceFixture::Options options;
        options.sim.Stock.Counts[kFirstOverflowEntry + kCollectIndex1000] = 3;
        options.sim.Stock.Counts[kFirstOverflowEntry + kCollectIndex100] = 2;
        return options;
    }
};

TEST_P(CollectPhaseIdTest, TheCollectPhaseIsBookedWhateverIdTheUnitGivesIt) {
    const bool underPayoutId = GetParam();
    const auto paying = collectANoteAndStop();
    ASSERT_TRUE(paying) << f.Diagnostics();

    if (underPayoutId) f.Sim().CollectUnderPayoutId();
    const std::size_t reports = f.Sim().ReportCount();
    const auto collecting = collect(collectRequest(0, 1, 1, oneNote()));
    ASSERT_TRUE(collecting && collecting->value("result", false)) << f.Diagnostics();
    EXPECT_EQ(collecting->value("cashControlId", "") == paying->value("cashControlId", ""),
              underPayoutId);
    const auto collected = f.WaitNotice("notice_collectdata",
                                        [](const Json& n) { return n.value("amount", 0) == 3200; });
    ASSERT_TRUE(collected) << f.Diagnostics();
    ASSERT_TRUE(f.Sim().WaitForReports(reports + 1, 10s)) << f.Diagnostics();
    EXPECT_EQ(reportedSort(kSortReplenishmentOut).Amount, 5000 + 3200);
    const auto ended = collect(collectRequest(0, 1, 0, oneNote()));
    ASSERT_TRUE(ended && ended->value("result", false)) << f.Diagnostics();
    depositAndCheckBooks();
}

INSTANTIATE_TEST_SUITE_P(NewIdOrPayoutId, CollectPhaseIdTest, ::testing::Bool());

}  // namespace
