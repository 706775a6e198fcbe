// The replenishment handler with the real engine, safe inventory and change-supply builder;
// the cash-control link is a stub, the data and status services stay silent.

#include "interfaces/operations/money_add_replenish.h"

#include "support/operation_fixture.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kReplenishRequestTopic = "/kor/selvo/money/request_money_add_replenish";
constexpr const char* kReplenishResultTopic = "/kor/selvo/money/result_money_add_replenish";

// The base fixture owns the bus, link, engine and the other objects passed to the handler, so they
// exist before the handler is built and outlive it. Stopping in the destructor happens while all
// of them are still alive.
class MoneyAddReplenishTest : public IntakeOperationFixture {
  protected:
    MoneyAddReplenishTest() { handler->Start(); }
    ~MoneyAddReplenishTest() override { handler->Stop(); }

    // The step is passed as Json so that a null can stand for a missing statusMode. The other
    // fields are fixed, and the tests look for the same values at the cash-control link.
    void request(const Json& statusMode, const std::string& requestId = "R1") {
        Json body = {{"requestInfo", header(requestId)},
                     {"cashControlId", "CC-9"},
                     {"modeOperation", 3},
                     {"countClear", true},
                     {"targetDevice", 2}};
        if (!statusMode.is_null()) body["statusMode"] = statusMode;
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(mqtt.Deliver(kReplenishRequestTopic, body.dump()));
    }
    std::vector<Json> results() const { return published(kReplenishResultTopic); }
    // Builds either a start or an end result, since both have these four fields. Error code and
    // detail are filled in only for a failure.
    template <class Result>
    static Result device(const std::string& id, bool ok = true) {
        Result r;
        r.Result = ok;
        r.CashControlId = id;
        if (!ok) {
            r.ErrorCode = "SIME002";
            r.ErrorDetail = "no open intake";
        }
        return r;
    }

    std::unique_ptr<MoneyAddReplenishOperation> handler = NewRequestMoneyAddReplenish(
        mqtt, logger, *syslog, *errors, link, engine, admission, finish);
};

// Step 1 becomes an intake start at sequence 10. Steps 0 and 2 both become intake ends, told apart
// by StatusMode, and the confirm leaves the engine at sequence 12.
TEST_F(MoneyAddReplenishTest, EachStepGoesToTheDeviceAtItsSequence) {
    request(1);
    ASSERT_EQ(link.inStarts.size(), 1u);
    EXPECT_EQ(engine.GetSequence(ctx), 10);
    EXPECT_EQ(link.inStarts[0].ModeOperation, 3);
    EXPECT_TRUE(link.inStarts[0].CountClear);
    EXPECT_EQ(link.inStarts[0].TargetDevice, 2);
    EXPECT_NE(link.inStarts[0].RequestInfo.RequestId, "R1");  // the service's own header

    request(0);
    request(2);
    ASSERT_EQ(link.inEnds.size(), 2u);
    EXPECT_EQ(link.inEnds[0].StatusMode, 0);
    EXPECT_EQ(link.inEnds[1].StatusMode, 2);
    EXPECT_EQ(link.inEnds[1].CashControlId, "CC-9");
    EXPECT_EQ(link.inEnds[1].TargetDevice, 2);
    EXPECT_EQ(engine.GetSequence(ctx), 12);

    // An unknown or missing step sends nothing and answers nothing.
    request(3);
    request(Json());
    // One start and two ends are still all that was sent, and the sequence below has not moved
    // either.
    EXPECT_EQ(link.inStarts.size() + link.inEnds.size(), 3u);
    EXPECT_EQ(engine.GetSequence(ctx), 12);
    EXPECT_TRUE(results().empty());
}

// Each answer carries the header of the client request it belongs to. The cancel passes on the
// device's own id, DEV-2, whereas the confirm answers with the client's CC-9 although the device
// reported DEV-3.
TEST_F(MoneyAddReplenishTest, OnlyTheConfirmAnswersWithTheClientsId) {
    request(1, "R1");
    // The unit names the intake the client's later steps carry.
    handler->SendResult(ctx, device<ResultInStart>("CC-9"));
    request(0, "R2");
    handler->SendResultForInEnd(ctx, device<ResultInEnd>("DEV-2", false));
    request(2, "R3");
    handler->SendResultForInEndForDB(ctx, device<ResultInEnd>("DEV-3"));

    const auto r = results();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0]["requestInfo"], header("R1"));
    EXPECT_EQ(r[0]["cashControlId"], "CC-9");
    EXPECT_EQ(r[0]["result"], true);
    // A successful result leaves the error fields out entirely.
    EXPECT_FALSE(r[0].contains("errorCode"));
    EXPECT_EQ(r[1]["requestInfo"], header("R2"));
    EXPECT_EQ(r[1]["cashControlId"], "DEV-2");
    EXPECT_EQ(r[1]["result"], false);
    EXPECT_EQ(r[1]["errorCode"], "SIME002");
    EXPECT_EQ(r[2]["requestInfo"], header("R3"));
    EXPECT_EQ(r[2]["cashControlId"], "CC-9");
}

TEST_F(MoneyAddReplenishTest, AStepTheDeviceLeavesUnansweredIsAnsweredWithItsError) {
    // Set before the requests, so each send ends in a timeout. No device result is delivered in
    // this test; the answers come from the failed send itself.
    link.outcome = SendOutcome::TimedOut;
    const std::vector<std::string> ids = {"start", "cancel", "confirm"};
    request(1, ids[0]);
    request(0, ids[1]);
    request(2, ids[2]);
    const auto r = results();
    ASSERT_EQ(r.size(), ids.size());
    for (std::size_t i = 0; i < r.size(); ++i) {
        EXPECT_EQ(r[i]["requestInfo"], header(ids[i]));
        EXPECT_EQ(r[i]["result"], false);
        EXPECT_EQ(r[i]["errorCode"], "KRMYE042");
    }
}

// The cancel's money coming back and its balance report nothing; a confirmed deposit goes
// through the whole chain, past a data and a status service that never answer.
TEST_F(MoneyAddReplenishTest, ACountedConfirmReportsTheSupplyAndTheNoticesEvenToSilentPeers) {
    // The cancel gets both finish notices, paid out and counted. Neither may produce a supply
    // report, which the count of exactly one further down confirms.
    request(0);
    handler->SenSorSendFinish(ctx, {cashctl_finish::kPayoutFinished, engine.GetSequence(ctx)});
    handler->SenSorSendFinish(ctx, {cashctl_finish::kCounted, engine.GetSequence(ctx)});

    request(2);
    // Puts the engine at the confirm's sequence with the intake id that the notice below also
    // carries.
    operationAt(12, "CC-9");
    // Two 1000-yen notes at index 3 and three 100-yen coins at index 5 make 2000 + 300 = 2300, the
    // amount expected in the report and in the inventory.
    ASSERT_TRUE(engine.SensorCashctlNoticeInStatus(
        ctx, progress<InStatus>(103, 103, ex({{3, 2}, {5, 3}}), "CC-9")));
    // Taken after the deposit notice and before the finish, so the difference counts only what the
    // finish adds.
    const std::size_t indataBefore = indata.Size();
    handler->SenSorSendFinish(ctx, {cashctl_finish::kCounted, engine.GetSequence(ctx)});
    // The reports may arrive after SenSorSendFinish has returned, so the test waits for them
    // before reading.
    ASSERT_TRUE(waitSupplies(1));
    ASSERT_TRUE(testing_support::Eventually([&] { return amount.Size() == 1; }));

    const auto supplies = status.Supplies();
    ASSERT_EQ(supplies.size(), 1u);
    const InfoTrade& trade = supplies[0].InfoTrade;
    EXPECT_EQ(supplies[0].SupplyType, 11);
    EXPECT_EQ(trade.DepositAmount, 2300);
    EXPECT_EQ(trade.BillingAmount, 2300);
    // The row table may be absent, so its presence and size are asserted before it is dereferenced
    // and indexed.
    ASSERT_TRUE(trade.CashInfoTbl && trade.CashInfoTbl->size() == 6u);
    const auto& rows = *trade.CashInfoTbl;
    EXPECT_EQ(rows[0].Amount, 2300);
    // Only the first row carries the deposit; the other five must be present but empty.
    for (std::size_t row = 1; row < rows.size(); ++row) {
        EXPECT_EQ(rows[row].Amount, 0);
        EXPECT_EQ(rows[row].ExCountTbl, CountTbl26{});
    }
    EXPECT_EQ(sort(kSortReplenishmentIn).Amount, 2300);
    EXPECT_EQ(indata.Size(), indataBefore + 1);
}

}  // namespace
