// Replenishment and money initialisation end to end: the real service, a real broker and the
// simulated peers. What the status and data services are told, the notices, and the books
// against the simulated unit.

#include <gtest/gtest.h>

#include <thread>

#include "domain/money.h"
#include "support/service_fixture.h"
#include "support/timing.h"
#include "usecases/safe_info_manager.h"
#include "usecases/unit_admission.h"

namespace {

using namespace std::chrono_literals;
using testing_support::Eventually;
using testing_support::ServiceFixture;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// The service pauses about 2 s between the in-data and the amount notice.
constexpr auto kReplenishPauseAtLeast = 1500ms;
// The gap is measured between the moments the test sees the two notices, so it takes in delivery
// and polling delays. The bounds leave room on both sides of 2 s: 1.5 s below, 4 s above.
constexpr auto kReplenishPauseAtMost = 4000ms;

// Each test drives one or more intakes through statusMode: 1 starts, 2 confirms, 0 cancels, and 3,
// for money_init alone, takes over the cash on hand. The cashControlId from the start's result
// ties the later steps to it. Tests then compare three views: the results and notices the observer
// holds, the requests the simulated peers received, and the amounts in the last safe report.
class IntakeOperationsTest : public ::testing::Test {
  protected:
    // The peers must be up before the service starts, and the service ready before a test sends
    // anything. A fatal failure here makes googletest skip the test body.
    void SetUp() override {
        ASSERT_TRUE(f.Ready()) << f.Error();
        ASSERT_TRUE(f.StartService());
        ASSERT_TRUE(f.WaitServiceReady()) << f.Diagnostics();
    }

    // Each call takes a new header. A test that later matches results by header must keep the body
    // it published, since building the request again would give a header that no answer carries.
    Json replenishRequest(int64_t statusMode, const std::string& cashControlId = "") {
        return Json{{"requestInfo", f.NewHeader()},
                    {"cashControlId", cashControlId},
                    {"modeOperation", 1},
                    {"countClear", true},
                    {"targetDevice", 0},
                    {"statusMode", statusMode}};
    }
    // Sends the request and waits for its result. The optional is empty when none came, so callers
    // check it before reading a field.
    std::optional<Json> replenish(int64_t statusMode, const std::string& cashControlId = "") {
        return f.Request("money_add_replenish", replenishRequest(statusMode, cashControlId));
    }
    // Unlike a replenishment, the body carries a cashTbl, left empty here, and countClear can be
    // switched off for the test on deposits kept from an earlier intake.
    Json initRequest(int64_t statusMode, const std::string& cashControlId = "",
                     bool countClear = true) {
        return Json{{"requestInfo", f.NewHeader()},
                    {"cashControlId", cashControlId},
                    {"modeOperation", 1},
                    {"countClear", countClear},
                    {"targetDevice", 0},
                    {"statusMode", statusMode},
                    {"cashTbl", Json::array()}};
    }
    // An intake of the operation, the money inserted and confirmed; the start's result.
    std::optional<Json> replenishConfirmed(const CountTbl10& pieces) {
        // Returns the start's result, not the confirm's, and gives nullopt when a step fails. It
        // does not wait for the notices that follow a confirm, so callers wait for notice_amount
        // before they read the books.
        const auto started = replenish(1);
        if (!started || !f.Sim().InsertMoney(pieces)) return std::nullopt;
        const auto confirmed = replenish(2, started->value("cashControlId", ""));
        if (!confirmed || !confirmed->value("result", false)) return std::nullopt;
        return started;
    }
    // The results of `operation` that carry `header`, once `enough` holds of them.
    std::vector<Json> results(const std::string& operation, const Json& header,
                              const std::function<bool(const std::vector<Json>&)>& enough) {
        // Lives outside the polling lambda so that the matches of the last poll survive. When
        // `enough` never holds, the caller gets the shorter list after the wait and has to check
        // it.
        std::vector<Json> found;
        Eventually([&] {
            // Every poll scans all held messages from the beginning. Without clearing, one message
            // would be counted again at each poll and could pass for two answers.
            found.clear();
            for (const auto& m : f.Observer().Messages()) {
                if (m.topic != std::string(ServiceFixture::kMoneyPrefix) + "result_" + operation)
                    continue;
                // With exceptions off, a malformed body parses to a discarded value, which
                // is_object() rejects, so a bad message is passed over instead of ending the test
                // with a throw.
                const Json body = Json::parse(m.body, nullptr, false);
                if (body.is_object() && body.value("requestInfo", Json()) == header)
                    found.push_back(body);
            }
            return enough(found);
        });
        return found;
    }
    std::vector<Json> initResults(const Json& header, std::size_t count) {
        // Stops at the count or above it, so a surplus answer already received shows in the size.
        // One that arrives after the wait ended is not seen.
        return results("money_init", header,
                       [count](const std::vector<Json>& found) { return found.size() >= count; });
    }
    // Whether a result of `operation` with `header` matching `wanted` came.
    bool resultOf(const std::string& operation, const Json& header,
                  const std::function<bool(const Json&)>& wanted) {
        // The same predicate ends the wait and judges the list that comes back, so the answer is
        // true as soon as one match arrives and false only after the full wait.
        const auto any = [&](const std::vector<Json>& found) {
            return std::any_of(found.begin(), found.end(), wanted);
        };
        return any(results(operation, header, any));
    }
    // Publishes without waiting, for tests that need more than one answer to a request or must act
    // while it is still open. A failed ASSERT leaves only this helper, not the calling test.
    void publishRequest(const std::string& operation, const Json& body) {
        ASSERT_TRUE(f.Observer().Publish(
            std::string(ServiceFixture::kMoneyPrefix) + "request_" + operation, body.dump()));
    }
    // Null when no supply has been received. Reading a key of a const null throws, so tests first
    // wait for a notice or for the request itself.
    Json lastSupply() {
        const auto bodies = f.Sim().Received("request_change_supply");
        return bodies.empty() ? Json() : Json::parse(bodies.back());
    }
    // A sort type missing from the report gives -1, so an expected 0 also proves that the report
    // has a row for it.
    int64_t reportedAmount(int64_t sortType) {
        for (const SortInfoTbl& sort : f.Sim().LastReportedSortInfo())
            if (sort.SortType == sortType) return sort.Amount;
        return -1;
    }
    // The finished in-data notice, then the amount notice: the time between.
    std::optional<Clock::duration> pauseBeforeAmount() {
        // The default of true means a notice without statusAction does not pass as finished.
        const auto finished = [](const Json& n) { return !n.value("statusAction", true); };
        if (!f.WaitNotice("notice_indata", finished)) return std::nullopt;
        const auto seen = Clock::now();
        if (!f.WaitNotice("notice_amount")) return std::nullopt;
        return Clock::now() - seen;
    }
    // Clear the observer before the confirm when earlier notices could match, because the pause is
    // timed from the first finished in-data notice that is found.
    void expectPause() {
        const auto pause = pauseBeforeAmount();
        ASSERT_TRUE(pause) << f.Diagnostics();
        EXPECT_GE(*pause, kReplenishPauseAtLeast);
        EXPECT_LE(*pause, kReplenishPauseAtMost);
    }
    // Cash on hand in the last safe report is the unit's stock, and no cash status ever
    // reported a discrepancy.
    void expectBooksEqualTheUnit() {
        // The two sides have separate sources: the service's own books as last reported, and the
        // money the simulated unit actually holds. A coin booked twice or not at all makes them
        // differ.
        EXPECT_EQ(reportedAmount(kSortCashOnHand), domain::Amount(f.Sim().Stock()))
            << f.Diagnostics();
        // Only messages the observer still holds are checked, so after a Clear() this covers the
        // cash statuses since then.
        for (const auto& m : f.Observer().Messages()) {
            if (m.topic != std::string(ServiceFixture::kMoneyPrefix) + "notice_status_cash")
                continue;
            EXPECT_NE(Json::parse(m.body).value("errorCode", ""), "KRMYE100") << m.body;
        }
    }
    // Pass 1 when row 0 holds the deposit and the caller checks it, or 0 when no row may hold
    // money. The row count is asserted first, so an empty table cannot pass by skipping the loop.
    static void expectRowsZeroFrom(const Json& supply, std::size_t first) {
        const Json& rows = supply["infoTrade"]["cashInfoTbl"];
        ASSERT_EQ(rows.size(), 6u) << supply.dump();
        for (std::size_t row = first; row < rows.size(); ++row) {
            EXPECT_EQ(rows[row]["amount"], 0) << row;
            EXPECT_EQ(rows[row]["exCountTbl"], Json(std::vector<int>(26, 0))) << row;
        }
    }

    // googletest builds a new test object for each test, so each has its own fixture and can
    // expect exact request and report counts.
    ServiceFixture f;
};

// Follows one replenishment from start to books. The id in the start's result must be the intake
// the unit opened, since the confirm is addressed with it.
TEST_F(IntakeOperationsTest, AConfirmedReplenishmentReportsItsSupplyAndPublishesTheNotices) {
    const auto started = replenish(1);
    ASSERT_TRUE(started && started->value("result", false)) << f.Diagnostics();
    const std::string id = started->value("cashControlId", "");
    EXPECT_EQ(id, f.Sim().OpenIntake());
    // Position 3 is the 1000 piece and position 5 the 100 piece: 2 x 1000 + 3 x 100 = 2300, the
    // amount expected in the notice, the supply and the books.
    ASSERT_TRUE(f.Sim().InsertMoney({0, 0, 0, 2, 0, 3, 0, 0, 0, 0}));
    ASSERT_TRUE(f.WaitNotice("notice_indata", [](const Json& n) { return n["amount"] == 2300; }))
        << f.Diagnostics();

    // The in-data notice for 2300 has already been seen. Clearing here leaves only what follows
    // the confirm, so the pause is not timed from an earlier notice.
    f.Observer().Clear();
    const auto confirmed = replenish(2, id);
    ASSERT_TRUE(confirmed && confirmed->value("result", false)) << f.Diagnostics();
    EXPECT_EQ(confirmed->value("cashControlId", ""), id);
    expectPause();

    const Json supply = lastSupply();
    EXPECT_EQ(supply["supplyType"], 11) << supply.dump();
    EXPECT_EQ(supply["infoTrade"]["depositAmount"], 2300);
    EXPECT_EQ(supply["infoTrade"]["billingAmount"], 2300);
    EXPECT_EQ(supply["infoTrade"]["cashInfoTbl"][0]["amount"], 2300);
    expectRowsZeroFrom(supply, 1);
    // A plain replenishment raises the replenishment sort type only. The initial reserve stays 0,
    // which is what sets it apart from money_init, where both rise.
    EXPECT_EQ(reportedAmount(kSortReplenishmentIn), 2300);
    EXPECT_EQ(reportedAmount(kSortInitialReplenishment), 0);
    expectBooksEqualTheUnit();
}

// Runs a cancelled intake and then a confirmed one. The second proves the first has fully settled,
// and its supply and report are the only ones allowed.
TEST_F(IntakeOperationsTest, ACancelledReplenishmentBooksNothingAndReportsNothing) {
    const auto started = replenish(1);
    ASSERT_TRUE(started && started->value("result", false)) << f.Diagnostics();
    ASSERT_TRUE(f.Sim().InsertMoney({0, 0, 0, 0, 1, 0, 0, 0, 0, 0}));
    // Taken while the 500 coin is inserted but not confirmed. After its return and a replenishment
    // of 1000, the stock must be exactly this amount plus 1000; a kept coin would make it 1500.
    const CountTbl26 stock = f.Sim().Stock();
    const auto cancelled = replenish(0, started->value("cashControlId", ""));
    ASSERT_TRUE(cancelled && cancelled->value("result", false)) << f.Diagnostics();
    EXPECT_EQ(cancelled->value("cashControlId", ""), started->value("cashControlId", ""));
    // The unit gives the coin back and reports its balance before it takes the next request.
    ASSERT_TRUE(replenishConfirmed({0, 0, 0, 1, 0, 0, 0, 0, 0, 0})) << f.Diagnostics();
    ASSERT_TRUE(f.WaitNotice("notice_amount")) << f.Diagnostics();

    EXPECT_EQ(domain::Amount(f.Sim().Stock()), domain::Amount(stock) + 1000);
    // One supply and one report over both intakes: they belong to the confirmed one, so the cancel
    // caused neither.
    EXPECT_EQ(f.Sim().ReceivedCount("request_change_supply"), 1u);
    EXPECT_EQ(f.Sim().ReportCount(), 1u);
    // Only the confirmed thousand: the cancelled coin is in no sort type.
    EXPECT_EQ(reportedAmount(kSortReplenishmentIn), 1000);
    for (int64_t sortType : {2, 3, 4, 7, 9}) EXPECT_EQ(reportedAmount(sortType), 0) << sortType;
    expectBooksEqualTheUnit();
}

// The unit counts the coin at a confirm it answers after the time-out, once the client has
// moved on to the cancel: the coin is in the unit and booked as replenished.
TEST_F(IntakeOperationsTest, ACoinCountedAtALateConfirmAfterTheCancelWentOutIsBooked) {
    // Both operations run against the same service, so their bookings add up, and the total is
    // checked once after the loop.
    for (const std::string operation : {"money_add_replenish", "money_init"}) {
        SCOPED_TRACE(operation);
        const auto body = [&](int64_t statusMode, const std::string& id) {
            return operation == "money_init" ? initRequest(statusMode, id)
                                             : replenishRequest(statusMode, id);
        };
        const auto started = f.Request(operation, body(1, ""));
        ASSERT_TRUE(started && started->value("result", false)) << f.Diagnostics();
        const std::string id = started->value("cashControlId", "");
        ASSERT_TRUE(f.Sim().InsertMoney({0, 0, 0, 0, 1, 0, 0, 0, 0, 0}));
        // 5700 ms is longer than the service waits for the unit, so the confirm fails with
        // KRMYE042 first, yet it leaves time for the cancel to go out before the unit's answer
        // arrives.
        f.Sim().AnswerLate("request_in_end", 5700ms, 1);
        const Json confirm = body(2, id);
        publishRequest(operation, confirm);
        // Matched by error code and not by the first answer, because a money_init confirm is
        // answered twice and its first result can be a success.
        const auto timedOut = [](const Json& r) { return r.value("errorCode", "") == "KRMYE042"; };
        ASSERT_TRUE(resultOf(operation, confirm["requestInfo"], timedOut)) << f.Diagnostics();
        ASSERT_TRUE(f.Request(operation, body(0, id))) << f.Diagnostics();
        // The late answer is still on its way when the cancel has been answered. Going on before
        // the peers are idle would let it run into the next intake.
        ASSERT_TRUE(f.Sim().WaitIdle(10s)) << f.Diagnostics();
    }
    // The late replenishment's own notices are out: the next amount notice is the last one's.
    ASSERT_TRUE(f.WaitNotice("notice_amount")) << f.Diagnostics();
    f.Observer().Clear();
    ASSERT_TRUE(replenishConfirmed({0, 0, 0, 1, 0, 0, 0, 0, 0, 0})) << f.Diagnostics();
    ASSERT_TRUE(f.WaitNotice("notice_amount")) << f.Diagnostics();
    // 500 from the late replenishment, 500 from the late initialisation and 1000 from the last
    // confirm make 2000. A lost coin would give 1500.
    EXPECT_EQ(reportedAmount(kSortReplenishmentIn), 2000);
    expectBooksEqualTheUnit();
}

// The same coin, replenished as its confirm would have: the status service hears of the
// supply and the staff see the deposit, although the client's last step was a cancel.
TEST_F(IntakeOperationsTest, AReplenishmentCountedAfterTheCancelWentOutIsReportedAsReplenished) {
    const auto started = replenish(1);
    ASSERT_TRUE(started && started->value("result", false)) << f.Diagnostics();
    const std::string id = started->value("cashControlId", "");
    ASSERT_TRUE(f.Sim().InsertMoney({0, 0, 0, 0, 1, 0, 0, 0, 0, 0}));
    f.Sim().AnswerLate("request_in_end", 5700ms, 1);
    const Json confirm = replenishRequest(2, id);
    publishRequest("money_add_replenish", confirm);
    const auto timedOut = [](const Json& r) { return r.value("errorCode", "") == "KRMYE042"; };
    ASSERT_TRUE(resultOf("money_add_replenish", confirm["requestInfo"], timedOut))
        << f.Diagnostics();
    ASSERT_TRUE(replenish(0, id)) << f.Diagnostics();
    // Both fields are required: an in-data notice with the amount but without a successful result
    // does not show that the deposit was accepted.
    const auto counted = [](const Json& n) {
        return n.value("amount", 0) == 500 && n.value("statusResult", false);
    };
    ASSERT_TRUE(f.WaitNotice("notice_indata", counted, 10s)) << f.Diagnostics();
    ASSERT_TRUE(f.WaitNotice("notice_amount")) << f.Diagnostics();
    // Exactly one supply: the timed-out confirm and the cancel must not add a second one for the
    // same coin.
    ASSERT_EQ(f.Sim().ReceivedCount("request_change_supply"), 1u) << f.Diagnostics();
    const Json supply = lastSupply();
    EXPECT_EQ(supply["supplyType"], 11) << supply.dump();
    EXPECT_EQ(supply["infoTrade"]["depositAmount"], 500);
    EXPECT_EQ(reportedAmount(kSortReplenishmentIn), 500);
    expectBooksEqualTheUnit();
}

// The confirm is published directly because f.Request returns a single result, while this test
// needs both answers under the one header.
TEST_F(IntakeOperationsTest, AnInitialisationConfirmIsAnsweredTwiceAndBooksTheInitialReserve) {
    const Json start = initRequest(1);
    const auto started = f.Request("money_init", start);
    ASSERT_TRUE(started && started->value("result", false)) << f.Diagnostics();
    const std::string id = started->value("cashControlId", "");
    EXPECT_EQ(id, f.Sim().OpenIntake());
    ASSERT_TRUE(f.Sim().InsertMoney({0, 0, 0, 3, 0, 0, 0, 0, 0, 0}));

    f.Observer().Clear();
    const Json confirm = initRequest(2, id);
    publishRequest("money_init", confirm);
    const auto answers = initResults(confirm["requestInfo"], 2);
    ASSERT_EQ(answers.size(), 2u) << f.Diagnostics();
    for (const Json& answer : answers) {
        EXPECT_TRUE(answer.value("result", false)) << answer.dump();
        EXPECT_EQ(answer.value("cashControlId", ""), id);
    }
    expectPause();

    const Json supply = lastSupply();
    EXPECT_EQ(supply["supplyType"], 10) << supply.dump();
    EXPECT_EQ(supply["infoTrade"]["cashInfoTbl"][0]["amount"], 3000);
    EXPECT_EQ(supply["infoTrade"]["depositAmount"], 3000);
    expectRowsZeroFrom(supply, 1);
    // The 3 x 1000 appear under both sort types: an initialisation sets the initial reserve and
    // also counts as money replenished.
    EXPECT_EQ(reportedAmount(kSortInitialReplenishment), 3000);
    EXPECT_EQ(reportedAmount(kSortReplenishmentIn), 3000);
    expectBooksEqualTheUnit();
}

TEST_F(IntakeOperationsTest, AnInitialisationUpdateTakesTheCashOnHandOverWithoutTheUnit) {
    // Counted before the update and compared at the end, so the test shows that no intake was
    // started or ended on the unit, whatever was sent during start-up.
    const std::size_t deviceRequests =
        f.Sim().ReceivedCount("request_in_start") + f.Sim().ReceivedCount("request_in_end");
    // "X" names no intake. The update is accepted all the same and answers with an id of the
    // service's own making, not the one sent.
    const auto updated = f.Request("money_init", initRequest(3, "X"));
    ASSERT_TRUE(updated && updated->value("result", false)) << f.Diagnostics();
    EXPECT_TRUE(updated->value("cashControlId", "").starts_with("req_money_init-"))
        << updated->dump();
    // No notice follows an update, so the supply request is the event to wait for before reading
    // the report.
    ASSERT_TRUE(f.Sim().WaitForRequests("request_change_supply", 1, 10s)) << f.Diagnostics();

    const Json supply = lastSupply();
    EXPECT_EQ(supply["supplyType"], 10) << supply.dump();
    EXPECT_EQ(supply["infoTrade"]["billingAmount"], 0);
    expectRowsZeroFrom(supply, 0);
    const int64_t stock = domain::Amount(f.Sim().Stock());
    EXPECT_EQ(reportedAmount(kSortInitialReplenishment), stock);
    EXPECT_EQ(reportedAmount(kSortCashOnHand), stock);
    // Longer than the pause a notice would follow after.
    EXPECT_FALSE(f.WaitNotice("notice_amount", nullptr, 3s));
    // No further wait is needed: the 3 s just spent would already have brought an in-data notice.
    EXPECT_FALSE(f.WaitNotice("notice_indata", nullptr, 0ms));
    EXPECT_EQ(f.Sim().ReceivedCount("request_in_start") + f.Sim().ReceivedCount("request_in_end"),
              deviceRequests);
}

// The result comes from the cash status, which takes the device's answer first: a refusal is
// never reported as a success.
TEST_F(IntakeOperationsTest, AnInitialisationResultCarriesTheDevicesRefusal) {
    // Only one start is refused, so the second start below goes through and the same test can go
    // on to the confirm.
    f.Sim().AnswerFalse("request_in_start", "SIME001", "busy", 1);
    const auto refused = f.Request("money_init", initRequest(1));
    ASSERT_TRUE(refused) << f.Diagnostics();
    // The default of true makes a result without the field fail the check instead of passing as a
    // refusal.
    EXPECT_FALSE(refused->value("result", true)) << refused->dump();
    EXPECT_EQ(refused->value("errorCode", ""), "SIME001");

    const auto started = f.Request("money_init", initRequest(1));
    ASSERT_TRUE(started && started->value("result", false)) << f.Diagnostics();
    // A confirm naming another intake is not the running initialisation's: refused at once.
    const auto stray = f.Request("money_init", initRequest(2, "not-the-intake"));
    ASSERT_TRUE(stray) << f.Diagnostics();
    // The stray confirm must leave the running initialisation alone: the confirm with the right id
    // is still accepted afterwards.
    EXPECT_EQ(stray->value("errorDetail", ""), kUnitBusyDetail) << stray->dump();
    f.Sim().AnswerFalse("request_in_end", "SIME002", "no open intake", 1);
    const Json confirm = initRequest(2, started->value("cashControlId", ""));
    publishRequest("money_init", confirm);
    const auto answers = initResults(confirm["requestInfo"], 2);
    ASSERT_EQ(answers.size(), 2u) << f.Diagnostics();
    // Answers are kept in order of arrival: the first accepts the confirm, the second carries the
    // unit's verdict, here its refusal with the unit's own code.
    EXPECT_TRUE(answers[0].value("result", false));
    EXPECT_FALSE(answers[1].value("result", true)) << answers[1].dump();
    EXPECT_EQ(answers[1].value("errorCode", ""), "SIME002");
}

// Whatever deposit the last in-data holds was booked when it was counted: a start without
// count clearing books it no second time.
TEST_F(IntakeOperationsTest, AnInitialisationWithoutCountClearingKeepsTheBooksEqualToTheUnit) {
    // 1000 + 500 = 1500 booked here, and 1000 more below make 2500. If the start booked the kept
    // deposit again, the total would be 4000.
    ASSERT_TRUE(replenishConfirmed({0, 0, 0, 1, 1, 0, 0, 0, 0, 0})) << f.Diagnostics();
    ASSERT_TRUE(f.WaitNotice("notice_amount")) << f.Diagnostics();

    const auto started = f.Request("money_init", initRequest(1, "", false));
    ASSERT_TRUE(started && started->value("result", false)) << f.Diagnostics();
    ASSERT_TRUE(f.Sim().InsertMoney({0, 0, 0, 1, 0, 0, 0, 0, 0, 0}));
    // The first replenishment's amount notice is still held. Without clearing, the wait below
    // would match it and the books would be read too early.
    f.Observer().Clear();
    const Json confirm = initRequest(2, started->value("cashControlId", ""), false);
    publishRequest("money_init", confirm);
    ASSERT_EQ(initResults(confirm["requestInfo"], 2).size(), 2u) << f.Diagnostics();
    ASSERT_TRUE(f.WaitNotice("notice_amount")) << f.Diagnostics();
    EXPECT_EQ(reportedAmount(kSortReplenishmentIn), 2500);
    expectBooksEqualTheUnit();
}

// Two confirms of one replenishment 20 ms apart: the unit is asked once, and each client
// hears exactly once, under its own header (the second is refused while the first waits).
TEST_F(IntakeOperationsTest, TwoConfirmsAtOnceAreEachAnsweredOnceUnderTheirOwnHeader) {
    const auto started = replenish(1);
    ASSERT_TRUE(started && started->value("result", false)) << f.Diagnostics();
    const std::string id = started->value("cashControlId", "");
    ASSERT_TRUE(f.Sim().InsertMoney({0, 0, 0, 1, 0, 0, 0, 0, 0, 0}));
    // The unit's answer is held back for 500 ms, so the second confirm, sent after 20 ms, surely
    // finds the first still waiting.
    f.Sim().AnswerLate("request_in_end", 500ms, 1);
    const Json first = replenishRequest(2, id);
    const Json second = replenishRequest(2, id);
    const std::string topic =
        std::string(ServiceFixture::kMoneyPrefix) + "request_money_add_replenish";
    ASSERT_TRUE(f.Observer().Publish(topic, first.dump()));
    std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(f.Observer().Publish(topic, second.dump()));

    const auto resultFor = [&](const Json& request) {
        return f.WaitMessage(
            std::string(ServiceFixture::kMoneyPrefix) + "result_money_add_replenish",
            [&](const Json& r) { return r["requestInfo"] == request["requestInfo"]; }, 10s);
    };
    const auto a = resultFor(first);
    const auto b = resultFor(second);
    ASSERT_TRUE(a && b) << f.Diagnostics();
    EXPECT_TRUE(a->value("result", false)) << a->dump();
    EXPECT_FALSE(b->value("result", true)) << b->dump();
    EXPECT_EQ(b->value("errorDetail", ""), kUnitBusyDetail) << b->dump();
    expectPause();
    // Counted only after the pause has been timed, which gives a surplus answer more than a second
    // to show up.
    std::size_t answers = 0;
    for (const auto& m : f.Observer().Messages())
        if (m.topic.ends_with("result_money_add_replenish")) ++answers;
    EXPECT_EQ(answers, 3u);  // the start's and one per confirm
    EXPECT_EQ(f.Sim().ReceivedCount("request_in_end"), 1u);
    EXPECT_EQ(reportedAmount(kSortReplenishmentIn), 1000);
    expectBooksEqualTheUnit();
}

}  // namespace
