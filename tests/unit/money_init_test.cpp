// The money-initialisation handler with the real engine, safe inventory and change-supply
// builder; the cash-control link is a stub, the data and status services stay silent.

#include "interfaces/operations/money_init.h"

#include "support/operation_fixture.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kInitRequestTopic = "/kor/selvo/money/request_money_init";
constexpr const char* kInitResultTopic = "/kor/selvo/money/result_money_init";

class MoneyInitTest : public IntakeOperationFixture {
  protected:
    // The handler listens from construction on, so a test can deliver a request straight away. The
    // destructor checks the pointer because a test may already have destroyed the handler.
    MoneyInitTest() { handler->Start(); }
    ~MoneyInitTest() override {
        if (handler) handler->Stop();
    }

    // An absent cashControlId leaves the key out of the body, which differs from sending an empty
    // string. The cashTbl holds text on purpose: the requests are still carried out, so the
    // handler must not depend on that table being readable. A failed ASSERT leaves only this
    // helper, not the calling test.
    void request(int64_t statusMode, const std::string& requestId = "R1",
                 const std::optional<std::string>& cashControlId = "A1", bool countClear = true) {
        Json body = {
            {"requestInfo", header(requestId)}, {"modeOperation", 3},
            {"countClear", countClear},         {"targetDevice", 2},
            {"statusMode", statusMode},         {"cashTbl", Json::array({"not", "counts"})}};
        if (cashControlId) body["cashControlId"] = *cashControlId;
        ASSERT_TRUE(mqtt.Deliver(kInitRequestTopic, body.dump()));
    }
    std::vector<Json> results() const { return published(kInitResultTopic); }

    std::unique_ptr<MoneyInitOperation> handler =
        NewRequestMoneyInit(mqtt, logger, *syslog, *errors, link, engine, admission, safe, finish);
};

// The confirm is followed through to the booking. The first answer carries the request's own id
// A1, and SendResult then publishes a second one for the same request with the device's id. The
// deposit comes last: three 1000-yen bills give 3000 in the supply report and in both
// replenishment sorts.
TEST_F(MoneyInitTest, AConfirmIsAnsweredAtOnceThenWithTheDevicesIdAndReportsTheDeposit) {
    request(2);
    ASSERT_EQ(link.inEnds.size(), 1u);
    EXPECT_EQ(engine.GetSequence(ctx), 4);
    EXPECT_EQ(link.inEnds[0].CashControlId, "A1");
    EXPECT_EQ(link.inEnds[0].StatusMode, 2);
    ASSERT_EQ(results().size(), 1u);
    EXPECT_EQ(results()[0]["cashControlId"], "A1");
    EXPECT_EQ(results()[0]["result"], true);

    handler->SendResult(ctx, "DEV-7");
    const auto r = results();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1]["requestInfo"], header("R1"));
    EXPECT_EQ(r[1]["cashControlId"], "DEV-7");

    operationAt(4, "DEV-7");
    ASSERT_TRUE(engine.SensorCashctlNoticeInStatus(
        ctx, progress<InStatus>(103, 103, ex({{3, 3}}), "DEV-7")));
    // The completion carries the engine's current sequence, read at the moment of the call, so it
    // belongs to the step the notice has just been booked at.
    handler->SenSorSendFinish(ctx, {cashctl_finish::kCounted, engine.GetSequence(ctx)});
    // The supply report and the amount notice are polled for, as they need not have arrived when
    // the finish call returns. Reading Supplies()[0] before this wait could find an empty list.
    ASSERT_TRUE(waitSupplies(1));
    ASSERT_TRUE(testing_support::Eventually([&] { return amount.Size() == 1; }));
    const RequestChangeSupply supply = status.Supplies()[0];
    EXPECT_EQ(supply.SupplyType, 10);
    EXPECT_EQ(supply.InfoTrade.DepositAmount, 3000);
    EXPECT_EQ(sort(kSortInitialReplenishment).Amount, 3000);
    EXPECT_EQ(sort(kSortReplenishmentIn).Amount, 3000);
}

TEST_F(MoneyInitTest, ResultsCarryTheCashStatusErrorAndLeaveOutAnAbsentId) {
    // The error is placed in the cash status before the request arrives. The cancel still reaches
    // the device, but its answer takes over the false result, the code and the detail.
    engine.SetErrorFromRequest(ctx, false, "KRMYE008", "入金終了要求送信失敗");
    request(0, "R1", std::nullopt);
    ASSERT_EQ(link.inEnds.size(), 1u);
    EXPECT_EQ(engine.GetSequence(ctx), 3);
    EXPECT_EQ(link.inEnds[0].StatusMode, 0);
    const auto r = results();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0]["result"], false);
    EXPECT_EQ(r[0]["errorCode"], "KRMYE008");
    EXPECT_EQ(r[0]["errorDetail"], "入金終了要求送信失敗");
    EXPECT_FALSE(r[0].contains("cashControlId"));
}

// A client waiting for the device hears of its silence; the cancel was answered already.
TEST_F(MoneyInitTest, AnUnansweredDeviceStepEndsTheClientsWaitWithItsError) {
    // With every send timing out, the four results split 1 + 2 + 1: the start gets only its error,
    // the confirm gets its immediate true and then the error, and the cancel gets only its
    // immediate true.
    link.outcome = SendOutcome::TimedOut;
    request(1, "start");
    request(2, "confirm");
    request(0, "cancel");
    const auto r = results();
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0]["requestInfo"], header("start"));
    EXPECT_EQ(r[0]["errorCode"], "KRMYE042");
    EXPECT_EQ(r[1]["requestInfo"], header("confirm"));
    EXPECT_EQ(r[1]["result"], true);
    EXPECT_EQ(r[2]["requestInfo"], header("confirm"));
    EXPECT_EQ(r[2]["result"], false);
    EXPECT_EQ(r[2]["errorCode"], "KRMYE042");
    EXPECT_EQ(r[3]["requestInfo"], header("cancel"));
    EXPECT_EQ(r[3]["result"], true);
}

// The start moves no money: the last deposit stays booked as it was, whatever countClear.
TEST_F(MoneyInitTest, AStartBooksNothing) {
    // Ten 1000-yen bills make 10000 on hand, and the last deposit is two of them. A start that
    // took that deposit back would leave 8000, so the 10000 checked below shows that neither value
    // of countClear books anything.
    safe.UpdateAllLogicalCashAvailable(ctx, sortRecord(kSortCashOnHand, ex({{3, 10}})));
    StatusIndata last;
    last.CashControlId = "earlier";
    last.Amount = 2000;
    last.CountTbl = domain::ToCountTbl10(ex({{3, 2}}));
    last.ExCountTbl = ex({{3, 2}});
    store.UpdateStatusInData(ctx, last);
    const SafeInfo before = safe.GetSafeInfo(ctx);

    for (bool countClear : {false, true}) {
        request(1, "R1", "", countClear);
        admission.Release(ctx, UnitOperation::MoneyInit);  // the unit ended the intake
    }
    ASSERT_EQ(link.inStarts.size(), 2u);
    EXPECT_FALSE(link.inStarts[0].CountClear);
    EXPECT_TRUE(link.inStarts[1].CountClear);
    EXPECT_EQ(link.inStarts[0].ModeOperation, 3);
    EXPECT_EQ(engine.GetSequence(ctx), 2);
    EXPECT_EQ(safe.GetLogicalCashAvailable(ctx).Amount, 10000);
    EXPECT_EQ(safe.GetSafeInfo(ctx), before);
}

TEST_F(MoneyInitTest, AnUpdateTakesTheCashOnHandOverAndReportsItWithoutNotices) {
    safe.UpdateSortInfo(ctx, sortRecord(kSortCashOnHand, ex({{3, 10}, {5, 4}})));
    request(3, "R1");
    const auto r = results();
    ASSERT_EQ(r.size(), 1u);
    const std::string id = r[0].value("cashControlId", "");
    // The request carried A1, yet the answer has an id with the operation's own prefix: an update
    // does not take over the client's id.
    EXPECT_TRUE(id.starts_with("req_money_init-")) << id;
    EXPECT_EQ(engine.GetSequence(ctx), 5);
    EXPECT_TRUE(link.inStarts.empty() && link.inEnds.empty());
    SortInfoTbl initial = sort(kSortInitialReplenishment);
    EXPECT_EQ(initial.SortType, kSortInitialReplenishment);
    // The sort type is the one field that must differ. It is checked first and then overwritten,
    // so that the comparison covers the rest of the record in one go.
    initial.SortType = kSortCashOnHand;
    EXPECT_EQ(initial, sort(kSortCashOnHand));

    ASSERT_TRUE(waitSupplies(1));
    handler.reset();  // its completions end with it
    const RequestChangeSupply supply = status.Supplies()[0];
    EXPECT_EQ(supply.SupplyType, 10);
    EXPECT_EQ(supply.InfoTrade.BillingAmount, 0);
    ASSERT_TRUE(supply.InfoTrade.CashInfoTbl);
    for (const auto& row : *supply.InfoTrade.CashInfoTbl) EXPECT_EQ(row.Amount, 0);
    // The handler is already gone here, so no completion can add a notice after this count. A sum
    // of zero means that both lists are empty.
    EXPECT_EQ(indata.Size() + amount.Size(), 0u);
}

}  // namespace
