// The out-cash handler with the real engine and safe inventory; the cash-control link is a
// stub that records what would be sent, the status service a fake that records the refund
// report.

#include "interfaces/operations/out_cash.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/operation_fixture.h"

namespace {

using Json = nlohmann::json;

// Keeps each refund report in call order, so a test can check both how many were sent and what
// they held.
class FakeChangeSupply : public ChangeSupplySender {
  public:
    void SendRefundChangeSupply(const KorContext&, const RefundChangeSupply& supply) override {
        sent.push_back(supply);
    }
    std::vector<RefundChangeSupply> sent;
};

// A started handler, unsubscribed again when it goes.
class StartedHandler {
  public:
    // Takes ownership and starts the handler at once, so requests delivered from here on reach it.
    explicit StartedHandler(std::unique_ptr<OutCashOperation> handler)
        : handler_(std::move(handler)) {
        handler_->Start();
    }
    // Stop runs while handler_ is still alive, since members are destroyed after the destructor
    // body.
    ~StartedHandler() { handler_->Stop(); }
    // Tests hold this wrapper in a unique_ptr, hence the (*handler)-> form: the star reaches the
    // wrapper, and this operator the operation inside it.
    OutCashOperation* operator->() { return handler_.get(); }

  private:
    std::unique_ptr<OutCashOperation> handler_;
};

// Each test starts from 1500 yen, all in 100-yen coins, and drives the handler from both sides:
// client requests arrive through the broker, while the device's answers and completions are direct
// calls.
class OutCashHandlerTest : public OperationFixture {
  protected:
    OutCashHandlerTest() {
        // Ten 100-yen coins in the main stock, five in the spare.
        safe.UpdateSortInfo(ctx, sortRecord(kSortCashOnHand, ex({{5, 10}, {11, 5}})));
    }

    // A null changeSupply is allowed; the last test uses it for a handler with nowhere to send its
    // refund report.
    std::unique_ptr<StartedHandler> makeHandler(ChangeSupplySender* changeSupply) {
        return std::make_unique<StartedHandler>(NewRequestOutCash(
            mqtt, logger, *syslog, *errors, link, finish, engine, admission, changeSupply));
    }
    // Goes through the broker, so a started handler must be subscribed. The ASSERT leaves just
    // this helper when it fails, and the calling test runs on.
    void request(int64_t statusMode, int64_t outData, const std::string& requestId = "R1") {
        const Json body = {
            {"requestInfo", {{"processId", "P"}, {"pcId", "C"}, {"requestId", requestId}}},
            {"cashControlId", "CC-9"},
            {"statusMode", statusMode},
            {"outData", outData}};
        ASSERT_TRUE(mqtt.Deliver("/kor/selvo/money/request_out_cash", body.dump()));
    }
    std::vector<Json> results() { return published("/kor/selvo/money/result_out_cash"); }
    OutStatus paid(const CountTbl26& counts) { return progress<OutStatus>(204, 204, counts); }

    // As a fixture member it outlives the handlers, which are locals of the test bodies.
    FakeChangeSupply changeSupply;
};

TEST_F(OutCashHandlerTest, TheResultCarriesThePlanOnceWithTheClientsHeader) {
    auto handler = makeHandler(&changeSupply);
    // 1200 yen needs twelve 100-yen coins, more than the ten in the main stock, so the spare has
    // to supply some.
    request(1, 1200);
    ASSERT_EQ(link.outStarts.size(), 1u);
    EXPECT_EQ(engine.GetSequence(ctx), 34);

    ResultOutStart device;
    device.Result = true;
    device.CashControlId = "SIM1";
    (*handler)->SendResult(ctx, device);
    (*handler)->SendResult(ctx, device);
    const auto published = results();
    ASSERT_EQ(published.size(), 2u);
    EXPECT_EQ(published[0]["requestInfo"]["requestId"], "R1");
    EXPECT_EQ(published[0]["cashControlId"], "SIM1");
    // Main and spare 100-yen coins folded into one entry.
    EXPECT_EQ(published[0]["paymentPlanCountTbl"], Json::parse("[0,0,0,0,0,12,0,0,0,0]"));
    // The first result used the plan up, so a repeated answer carries zeros instead of the old
    // counts.
    EXPECT_EQ(published[1]["paymentPlanCountTbl"], Json::parse("[0,0,0,0,0,0,0,0,0,0]"));
}

TEST_F(OutCashHandlerTest, ARefundResultNeverCarriesThePlanOfAnUnansweredPayout) {
    auto handler = makeHandler(&changeSupply);
    // Must be set before the request, because the link's outcome is used while the request is
    // handled.
    link.outcome = SendOutcome::TimedOut;
    request(1, 1200);  // the device never answers this one
    link.outcome = SendOutcome::Answered;
    request(2, 1000, "R2");
    ResultOutStart device;
    device.Result = true;
    (*handler)->SendResult(ctx, device);
    const auto published = results();
    ASSERT_EQ(published.size(), 2u);
    EXPECT_EQ(published[0]["errorCode"], "KRMYE042");
    EXPECT_EQ(published[1]["requestInfo"]["requestId"], "R2");
    EXPECT_EQ(published[1]["statusMode"], 2);
    // The twelve coins planned for R1 must not turn up here; a leftover plan would be shown under
    // the wrong request.
    EXPECT_EQ(published[1]["paymentPlanCountTbl"], Json::parse("[0,0,0,0,0,0,0,0,0,0]"));
}

TEST_F(OutCashHandlerTest, APlanShortOfTheAmountIsNotSent) {
    auto handler = makeHandler(&changeSupply);
    request(1, 1600);  // 1500 yen in stock
    EXPECT_TRUE(link.outStarts.empty());
    const auto published = results();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0]["result"], true);
    EXPECT_EQ(published[0]["cashControlId"], "OutCash_1");
    // 1000 + 500 + 100 = 1600: the table shows the whole requested amount, although the stock
    // holds nothing but 100-yen coins.
    EXPECT_EQ(published[0]["paymentPlanCountTbl"], Json::parse("[0,0,0,1,1,1,0,0,0,0]"));
    ASSERT_EQ(outdata.Size(), 1u);
    // The client's result says true, and the failure arrives in the payout notice instead.
    EXPECT_EQ(outdata.Last().StatusResult, false);
    EXPECT_EQ(outdata.Last().ErrorCode, "KRMYE071");
}

TEST_F(OutCashHandlerTest, AStopSendsTheClientsIdAndAnswersWithoutPlan) {
    auto handler = makeHandler(&changeSupply);
    request(0, 500);
    ASSERT_EQ(link.outStops.size(), 1u);
    EXPECT_EQ(link.outStops[0].CashControlId, "CC-9");
    EXPECT_EQ(engine.GetSequence(ctx), 36);
    ResultOutStop device;
    device.Result = true;
    (*handler)->SendResultForOutStop(ctx, device);
    (*handler)->SenSorSendFinish(ctx, {cashctl_finish::kOutStopAnswered, engine.GetSequence(ctx)});
    const auto published = results();
    // The results are read after the completion as well, so the single entry also shows that the
    // completion did not send a second one.
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0]["cashControlId"], "");
    EXPECT_EQ(published[0]["statusMode"], 0);
    EXPECT_TRUE(outdata.Size() == 0 && amount.Size() == 0);
}

TEST_F(OutCashHandlerTest, ARefundBalancePayoutReportsHowItEnded) {
    struct Case {
        const char* name;
        CountTbl26 paid;
        std::optional<int64_t> status;  // none: nothing is reported
    };
    // Ten coins make 1000 yen and match the plan, six make 600 and fall short, twelve make 1200
    // and exceed it.
    const Case cases[] = {
        {"paid in full", ex({{5, 10}}), RefundChangeSupply::kPaidInFull},
        {"paid short", ex({{5, 6}}), RefundChangeSupply::kRemainderLeft},
        {"paid over", ex({{5, 12}}), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the handler, so it is destroyed after it even if an ASSERT ends the test
        // early.
        FakeChangeSupply sender;
        // The link belongs to the fixture and is shared by the cases; without clearing, the count
        // of one would fail from the second case on.
        link.outStarts.clear();
        auto handler = makeHandler(&sender);
        request(2, 1000);
        ASSERT_EQ(link.outStarts.size(), 1u);
        EXPECT_EQ(engine.GetSequence(ctx), 45);
        (*handler)->SetOutCashRefund(ctx, paid(c.paid));
        // The notice recorder also keeps entries from earlier cases, so the check is on the
        // difference.
        const std::size_t outdataBefore = outdata.Size();
        (*handler)->SenSorSendFinish(ctx,
                                     {cashctl_finish::kPayoutFinished, engine.GetSequence(ctx)});
        // The same payout finishing twice is reported once.
        (*handler)->SenSorSendFinish(ctx,
                                     {cashctl_finish::kPayoutFinished, engine.GetSequence(ctx)});
        handler.reset();  // the completions run in tasks: gone with the handler
        // However it ended, the client hears the payout is over, once.
        EXPECT_EQ(outdata.Size(), outdataBefore + 1);
        if (!c.status) {
            EXPECT_TRUE(sender.sent.empty());
            continue;
        }
        ASSERT_EQ(sender.sent.size(), 1u);
        const RefundChangeSupply& sent = sender.sent[0];
        EXPECT_EQ(sent.Status, *c.status);
        EXPECT_EQ(sent.OutPlanAmount, 1000);
        // The report must carry the request as it went to the device, so it is compared with the
        // recorded start and not with the client's message.
        EXPECT_EQ(sent.ReqOutStart.RequestInfo.RequestId, link.outStarts[0].RequestInfo.RequestId);
        EXPECT_EQ(sent.ReqOutStart.OutStatusCashInfoTbl, link.outStarts[0].OutStatusCashInfoTbl);
        EXPECT_EQ(sent.Paid.Amount, domain::Amount(c.paid));
    }
}

// SetOutCashRefund is not called here, so the completion has no paid counts: 0 against 1000 is
// reported as a remainder, once, even though the completion arrives twice.
TEST_F(OutCashHandlerTest, ARefundFinishWithoutItsPayoutNoticeReportsNothingPaid) {
    auto handler = makeHandler(&changeSupply);
    request(2, 1000);
    (*handler)->SenSorSendFinish(ctx, {cashctl_finish::kPayoutFinished, engine.GetSequence(ctx)});
    (*handler)->SenSorSendFinish(ctx, {cashctl_finish::kPayoutFinished, engine.GetSequence(ctx)});
    handler.reset();  // the completions run in tasks: gone with the handler
    ASSERT_EQ(changeSupply.sent.size(), 1u);
    EXPECT_EQ(changeSupply.sent[0].Status, RefundChangeSupply::kRemainderLeft);
    EXPECT_EQ(changeSupply.sent[0].Paid.Amount, 0);
    EXPECT_EQ(changeSupply.sent[0].OutPlanAmount, 1000);
    // Emptied so that the last check speaks for the unlinked handler alone.
    changeSupply.sent.clear();

    auto unlinked = makeHandler(nullptr);
    request(2, 1000);
    (*unlinked)->SetOutCashRefund(ctx, paid(ex({{5, 10}})));
    (*unlinked)->SenSorSendFinish(ctx, {cashctl_finish::kPayoutFinished, engine.GetSequence(ctx)});
    // Ends the completion tasks before the log is read; checking earlier could miss the line.
    unlinked.reset();
    EXPECT_TRUE(logger.Contains("釣銭補充要求を送信できない"));
    EXPECT_TRUE(changeSupply.sent.empty());
}

}  // namespace
