// The cash-control link's processing of results and device notices, driven through a fake
// bus (handlers run inline) with the real engine, status store and safe inventory.

#include "interfaces/links/cash_control_link.h"

#include "support/engine_fixture.h"
#include "support/fake_cashctl_handlers.h"
#include "support/fake_mqtt.h"

namespace {

using namespace std::chrono_literals;
using domain::cashctl::Topic;

class CashctlLinkTest : public EngineFixture {
  protected:
    CashctlLinkTest() { link.Start(); }

    bool deliver(const char* topicName, const std::string& body) {
        return mqtt.Deliver(Topic(topicName), body);
    }
    // A sender waiting for the answer with this request id.
    void pending(const std::string& requestId) { waits.MakeWaitInfo(ctx, "p", requestId, "{}"); }
    static std::string header(const std::string& requestId) {
        return R"("requestInfo":{"processId":"p","pcId":"c","requestId":")" + requestId + R"("})";
    }
    template <class Notice>
    void notice(const Notice& n) {
        ASSERT_TRUE(deliver(Notice::kTopicName, json::Encode(n)));
    }
    std::vector<std::string> calls() { return handlers.journal.Calls(); }

    FakeMqtt mqtt;
    WaitManager waits{logger};
    // Before the link: the link's tasks, which call them, end when the link goes.
    FakeCashctlHandlers handlers;
    CashControlLink link{mqtt,  logger, handlers.operations, *errors, engine, waits, safe,
                         store, 200};
};

TEST_F(CashctlLinkTest, SubscribesItsEighteenTopicsAndForgetsThemOnStop) {
    for (const char* name : CashControlLink::kTopicNames)
        EXPECT_TRUE(mqtt.IsSubscribed(Topic(name)));
    link.Stop();
    for (const char* name : CashControlLink::kTopicNames)
        EXPECT_FALSE(mqtt.IsSubscribed(Topic(name)));
}

struct ResultCase {
    const char* topicName;
    int64_t sequence;
    std::vector<std::string> calls;
    bool engineSawIt;  // the cash status took the answer's cash-control id
};

TEST_F(CashctlLinkTest, AnswersReachTheHandlerOfTheStepAndTheEngine) {
    const ResultCase cases[] = {
        {"result_in_start", 2, {"moneyInit.SendResult CC-9"}, true},
        {"result_in_start", 8, {"moneyExchange.SendResult(InStart)"}, false},
        {"result_in_start", 29, {"payCash.SendResult"}, true},
        {"result_in_start", 30, {}, false},
        {"result_in_end", 4, {"moneyInit.SendResult CC-9"}, true},
        {"result_in_end", 31, {"payCash.SendResultResultInEnd"}, true},
        {"result_out_start", 34, {"outCash.SendResult"}, true},
        {"result_out_start", 22, {"moneyCollect.SendResult"}, true},
        {"result_collect_stop", 25, {"moneyCollect.SendResultCollectStop"}, false},
        {"result_set_amount", 16, {"setAmount.SendResult"}, true},
        // Out-stop and collect-start answers on either topic: the step decides.
        {"result_out_stop",
         36,
         {"outCash.SendResultForOutStop", "outCash.SenSorSendFinish(9)"},
         false},
        {"result_collect_start",
         36,
         {"outCash.SendResultForOutStop", "outCash.SenSorSendFinish(9)"},
         false},
        {"result_collect_start", 19, {"moneyCollect.SendResultOutStop"}, false},
        {"result_out_stop", 20, {"moneyCollect.SendResultCollectStart CC-9"}, true},
        {"result_collect_start", 24, {"moneyCollect.SendResultCollectStart CC-9"}, true},
    };
    int n = 0;
    for (const ResultCase& c : cases) {
        SCOPED_TRACE(std::string(c.topicName) + " at " + std::to_string(c.sequence));
        CallJournal& journal = handlers.journal;
        const std::size_t before = journal.Calls().size();
        StatusCash status = store.GetStatusCashData(ctx);
        status.CashControlId = "old";
        store.UpdateStatusCashData(ctx, status);
        engine.SetSequence(ctx, c.sequence);
        const std::string id = "R" + std::to_string(++n);
        pending(id);
        ASSERT_TRUE(
            deliver(c.topicName, "{" + header(id) + R"(,"result":true,"cashControlId":"CC-9"})"));
        const std::vector<std::string> all = journal.Calls();
        EXPECT_EQ(std::vector<std::string>(all.begin() + before, all.end()), c.calls);
        EXPECT_EQ(store.GetStatusCashData(ctx).CashControlId == "CC-9", c.engineSawIt);
        EXPECT_NE(waits.GetWaitInfo(ctx, "p", id)->ResultData, "");  // the sender was woken
    }
}

// A refusal or a late answer goes to the request it answers, even when the next operation
// has set its own step meanwhile.
TEST_F(CashctlLinkTest, AnAnswerGoesToTheStepItsRequestWasSentAt) {
    engine.SetSequence(ctx, 34);  // a payout
    engine.DeviceRequestSent(ctx, RequestInfo{"p", "c", "R1"}, std::nullopt);
    engine.SetSequence(ctx, 29);  // the next payment's start
    pending("R1");
    ASSERT_TRUE(deliver("result_out_start", "{" + header("R1") + R"(,"result":false})"));
    EXPECT_EQ(calls(), std::vector<std::string>{"outCash.SendResult"});
    EXPECT_EQ(engine.GetSequence(ctx), 29);
}

TEST_F(CashctlLinkTest, InStartReachesTheEngineOnlyWhenThePaymentResultWasPublished) {
    engine.SetSequence(ctx, 29);
    handlers.payCash.published = false;
    pending("R1");
    deliver("result_in_start", "{" + header("R1") + R"(,"result":true,"cashControlId":"CC-1"})");
    EXPECT_EQ(handlers.journal.Count("payCash.SendResult"), 1);
    EXPECT_NE(store.GetStatusCashData(ctx).CashControlId, "CC-1");
}

TEST_F(CashctlLinkTest, AReplenishConfirmAnswerRunsItsHandlerInATaskOfItsOwn) {
    engine.SetSequence(ctx, 12);
    pending("R1");
    deliver("result_in_end", "{" + header("R1") + R"(,"result":true,"cashControlId":"CC-2"})");
    EXPECT_TRUE(handlers.journal.WaitFor("moneyAddReplenish.SendResultForInEndForDB", 2s));
    EXPECT_EQ(store.GetStatusCashData(ctx).CashControlId, "CC-2");
}

TEST_F(CashctlLinkTest, AnAnswerNobodyWaitsForChangesNothing) {
    engine.SetSequence(ctx, 29);
    deliver("result_in_start", "{" + header("gone") + R"(,"result":true,"cashControlId":"X"})");
    EXPECT_TRUE(calls().empty());
    EXPECT_NE(store.GetStatusCashData(ctx).CashControlId, "X");
    EXPECT_TRUE(logger.Contains("待機情報無"));
}

TEST_F(CashctlLinkTest, AnUndecodableAnswerPutsItsErrorIntoTheCashStatusAndWakesNobody) {
    engine.SetSequence(ctx, 29);
    pending("R1");
    deliver("result_in_start",
            R"({"requestInfo":{"processId":"p","requestId":"R1"},"result":"y"})");
    const StatusCash status = store.GetStatusCashData(ctx);
    EXPECT_FALSE(status.StatusError);
    EXPECT_EQ(status.ErrorCode, "KRMYE007");
    EXPECT_EQ(waits.GetWaitInfo(ctx, "p", "R1")->ResultData, "");
    EXPECT_TRUE(calls().empty());
    // The crossed stop/start topic takes the error of the step's answer.
    engine.SetSequence(ctx, 20);
    deliver("result_collect_start", "[]");
    EXPECT_EQ(store.GetStatusCashData(ctx).ErrorCode, "KRMYE015");
}

TEST_F(CashctlLinkTest, BalanceAnswerDuringMoneyInitConfirmDispatchesNothing) {
    RequestAmountStatus request;
    request.RequestInfo = {"p", "c", "R1"};
    // Nobody answers on the fake bus: the send times out and leaves statusOfReq 4 behind.
    EXPECT_EQ(link.SendRequestAmountStatus(ctx, 4, request), SendOutcome::TimedOut);
    link.InitializeCashCtrlFlagOn(true);
    pending("R1");
    ResultAmountStatus answer;
    answer.RequestInfo = request.RequestInfo;
    answer.Result = true;
    answer.CoinStatusCode = answer.BillStatusCode = 504;
    answer.ExCountTbl = ex({{3, 2}});
    answer.CountTbl = domain::ToCountTbl10(answer.ExCountTbl);
    answer.Amount = 2000;
    answer.DepositTbl = {0, 0, 0, 1};
    deliver("result_amount_status", json::Encode(answer));

    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(logger.Contains("statusOfReq=4"));
    const auto published = mqtt.Published();
    ASSERT_EQ(published.size(), 1u);  // only the balance request itself
    EXPECT_EQ(safe.GetDeviceCashAvailable(ctx).Amount, 2000);
    EXPECT_EQ(sort(kSortDepositTable).Amount, 1000);
    EXPECT_FALSE(link.InitializeCashCtrl());
}

TEST_F(CashctlLinkTest, StatusAnswerBecomesTheUnitStatus) {
    pending("R1");
    deliver("result_status",
            "{" + header("R1") + R"(,"result":false,"errorCode":"E1","errorDetail":"jam"})");
    const StatusCash status = store.GetStatusCashData(ctx);
    EXPECT_FALSE(status.StatusError);
    EXPECT_EQ(status.ErrorCode, "E1");
}

// ---------------------------------------------------------------- notices

TEST_F(CashctlLinkTest, AFinishedDepositWithMoneyAnnouncesTheBalanceAndIsNotPublishedHere) {
    operationAt(30);
    notice(progress<InStatus>(103, 103, ex({{3, 1}})));
    EXPECT_TRUE(link.WaitNoticeAmountStatus());
    EXPECT_EQ(indata.Size(), 0u);

    notice(balance(502, 502, ex({{3, 1}})));
    EXPECT_FALSE(link.WaitNoticeAmountStatus());

    notice(progress<InStatus>(103, 103));  // nothing deposited
    EXPECT_FALSE(link.WaitNoticeAmountStatus());
    EXPECT_EQ(indata.Size(), 1u);

    InStatus withError = progress<InStatus>(103, 103, ex({{3, 1}}));
    withError.ErrorCode = "E";
    notice(withError);
    EXPECT_FALSE(link.WaitNoticeAmountStatus());
}

TEST_F(CashctlLinkTest, DepositNoticesCompleteTheirSteps) {
    operationAt(4, "CC-1");
    notice(progress<InStatus>(103, 103, {}, "CC-1"));
    operationAt(15, "CC-2");
    notice(progress<InStatus>(109, 103, {}, "CC-2"));
    operationAt(29, "CC-3");
    notice(progress<InStatus>(101, 101, {}, "CC-3"));
    EXPECT_EQ(calls(), (std::vector<std::string>{"moneyInit.SenSorSendFinish(1)",
                                                 "moneyExchange.SenSorIndataSendFinish(1)",
                                                 "payCash.SenSorSendFinish(6)"}));
}

TEST_F(CashctlLinkTest, DuringSetAmountAPayoutNoticeIsDroppedAndOnlyAFinishedOneKept) {
    engine.SetSequence(ctx, 38);
    notice(progress<OutStatus>(201, 201, ex({{3, 1}})));
    EXPECT_EQ(store.GetStatusOutDataBillBox(ctx).Amount, 0);
    notice(progress<OutStatus>(204, 204, ex({{3, 2}})));
    EXPECT_EQ(store.GetStatusOutDataBillBox(ctx).Amount, 2000);
    EXPECT_EQ(outdata.Size(), 0u);
    EXPECT_EQ(store.GetStatusOutData(ctx).Amount, 0);  // the engine never saw them
}

TEST_F(CashctlLinkTest, PayoutNoticesCompleteTheirSteps) {
    operationAt(31, "CC-1");
    notice(progress<OutStatus>(204, 204, ex({{3, 1}}), "CC-1"));  // money returned: no completion
    operationAt(31, "CC-2");
    notice(progress<OutStatus>(204, 204, {}, "CC-2"));
    operationAt(45, "CC-3");
    notice(progress<OutStatus>(204, 204, ex({{3, 1}}), "CC-3"));
    operationAt(45, "CC-4");
    notice(progress<OutStatus>(209, 209, ex({{3, 1}}), "CC-4"));  // a refund that failed
    operationAt(23, "CC-5");
    notice(progress<OutStatus>(204, 204, ex({{3, 1}}), "CC-5"));
    EXPECT_EQ(calls(),
              (std::vector<std::string>{"payCash.SenSorSendFinish(2)", "outCash.SetOutCashRefund",
                                        "outCash.SetOutCashRefund", "outCash.PayoutEndedShort",
                                        "moneyCollect.SenSorSendFinish(7)"}));
}

// Money left the unit all the same: the collection's step ends as after a full payout, and its
// handler reports it and publishes the notices.
TEST_F(CashctlLinkTest, AFailedPayoutDuringACollectionEndsTheCollectionsStep) {
    operationAt(22);
    engine.SetFlagCollect(ctx, true);
    notice(progress<OutStatus>(209, 209, ex({{3, 1}})));
    // After the look at the outlet, in a task of the collection's own.
    EXPECT_TRUE(handlers.journal.WaitFor("moneyCollect.SenSorSendFinish(7)", 5s));
    EXPECT_EQ(calls(), (std::vector<std::string>{"moneyCollect.SenSorSendFinish(7)"}));
    EXPECT_EQ(outdata.Size(), 0u);
}

// A notice is the business of the operation its id names: one of no operation the service
// started is dropped whole; one of an operation the client has moved on from is booked by its
// own step and published, and no handler of the step now in progress hears of it.
TEST_F(CashctlLinkTest, NoticesGoByTheOperationTheirIdNames) {
    operationAt(30, "INTAKE");
    notice(progress<OutStatus>(204, 204, ex({{0, 1}}), "STRAY"));
    notice(progress<InStatus>(103, 103, ex({{0, 1}}), "STRAY"));
    EXPECT_EQ(store.GetStatusOutData(ctx).Amount, 0);
    EXPECT_EQ(store.GetStatusInData(ctx).Amount, 0);
    EXPECT_EQ(sort(kSortTransactionIn).Amount + sort(kSortTransactionOut).Amount, 0);
    EXPECT_EQ(outdata.Size() + indata.Size(), 0u);
    EXPECT_TRUE(logger.Contains("STRAY"));

    // The client ended the intake and started the next one before the unit counted the first.
    operationAt(32, "INTAKE");
    operationAt(29, "NEXT");
    notice(progress<InStatus>(103, 103, ex({{3, 1}}), "INTAKE"));
    EXPECT_EQ(sort(kSortTransactionIn).Amount, 1000);
    ASSERT_EQ(indata.Size(), 1u);
    EXPECT_EQ(indata.Last().CashControlId, "INTAKE");
    EXPECT_TRUE(calls().empty());
}

TEST_F(CashctlLinkTest, BalanceNoticesBySequence) {
    AmountStatus withDeposit = balance(502, 502, ex({{3, 1}}));
    withDeposit.DepositTbl = {0, 1};
    engine.SetSequence(ctx, 38);
    notice(withDeposit);  // 502 during set amount: nothing but the deposit table
    EXPECT_EQ(engine.GetSequence(ctx), 38);
    EXPECT_EQ(sort(kSortDepositTable).Amount, 5000);

    link.InitializeCashCtrlFlagOn(false);
    RequestCashctlSetAmount request;
    request.ExCountTbl = ex({{3, 4}});
    EXPECT_EQ(link.SendRequestCashctlSetAmount(ctx, request, 16), SendOutcome::TimedOut);
    notice(balance(504, 509, ex({{3, 4}})));
    EXPECT_EQ(engine.GetSequence(ctx), 16);

    operationAt(30, "INTAKE");
    notice(progress<InStatus>(103, 103, ex({{3, 1}}), "INTAKE"));
    notice(balance(502, 101, ex({{3, 4}})));
    // The payout is asked for before the unit has counted: that balance is the intake's.
    operationAt(34, "PAYOUT");
    notice(balance(101, 502, ex({{3, 4}})));
    notice(progress<OutStatus>(204, 204, ex({{3, 1}}), "PAYOUT"));
    notice(balance(101, 502, ex({{3, 3}})));
    EXPECT_EQ(calls(), (std::vector<std::string>{"setAmount.SenSorSendFinish(1)",
                                                 "payCash.SenSorSendFinish(1)",
                                                 "outCash.SenSorSendFinish(7)"}));
}

// The balance of a cancelled replenishment that comes after the next one was confirmed is
// the cancel's: only the confirmed intake's own balance completes its step.
TEST_F(CashctlLinkTest, AReplenishmentIsCompletedOnlyByItsOwnBalance) {
    operationAt(11, "CANCELLED");
    notice(progress<OutStatus>(204, 204, ex({{4, 1}}), "CANCELLED"));
    operationAt(12, "NEXT");
    notice(balance(502, 502, ex({{3, 4}})));
    notice(progress<InStatus>(103, 103, ex({{3, 1}}), "NEXT"));
    notice(balance(502, 502, ex({{3, 5}})));
    EXPECT_EQ(calls(), (std::vector<std::string>{"moneyAddReplenish.SenSorSendFinish(7)",
                                                 "moneyAddReplenish.SenSorSendFinish(1)"}));
}

// The unit may repeat a final count, or send its balance before it: each completion is
// raised once, and a balance that came first completes the step once the count is in.
TEST_F(CashctlLinkTest, AFinalCountCompletesItsStepOnceInEitherOrderWithTheBalance) {
    struct Case {
        const char* name;
        int64_t sequence;
        bool balanceFirst;
        bool repeat;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"payment, count twice", 30, false, true, {"payCash.SenSorSendFinish(1)"}},
        {"payment, balance first", 30, true, false, {"payCash.SenSorSendFinish(1)"}},
        {"initialisation, count twice", 4, false, true, {"moneyInit.SenSorSendFinish(1)"}},
        {"payout, balance first", 34, true, false, {"outCash.SenSorSendFinish(7)"}},
        {"collection payout, twice", 18, false, true, {"moneyCollect.SenSorSendFinish(7)"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        handlers.journal.Clear();
        const std::string id = "CC-" + std::to_string(++n);
        operationAt(c.sequence, id);
        const bool payout = c.sequence == 34 || c.sequence == 18;
        const auto final = [&] {
            if (payout)
                notice(progress<OutStatus>(204, 204, ex({{3, 1}}), id));
            else
                notice(progress<InStatus>(103, 103, ex({{3, 1}}), id));
        };
        // The unit's counts once the step has moved the thousand.
        CountTbl26 after = safe.GetLogicalCashAvailable(ctx).ExCountTbl;
        after[3] += payout ? -1 : 1;
        if (c.balanceFirst) notice(balance(502, 502, after));
        final();
        if (c.repeat) final();
        if (!c.balanceFirst) notice(balance(502, 502, after));
        EXPECT_EQ(calls(), c.calls);
    }
}

// An earlier cancel's late end (a payout notice of the same intake, nothing returned) comes
// while the confirm runs, after the customer's note and before the confirm's balance: it does
// not end the confirm, so the balance completes the step only once the count is in.
TEST_F(CashctlLinkTest, ALateCancelsEndDoesNotEndTheConfirm) {
    const std::string id = "CC-LATE";
    operationAt(30, id);
    CountTbl26 after = safe.GetLogicalCashAvailable(ctx).ExCountTbl;
    after[3] += 1;
    notice(progress<InStatus>(101, 101, ex({{3, 1}}), id));
    notice(progress<OutStatus>(204, 204, CountTbl26{}, id));
    notice(balance(502, 502, after));
    EXPECT_TRUE(calls().empty());
    notice(progress<InStatus>(103, 103, ex({{3, 1}}), id));
    EXPECT_EQ(calls(), std::vector<std::string>{"payCash.SenSorSendFinish(1)"});
}

TEST_F(CashctlLinkTest, UndecodableNoticesPutTheirErrorIntoTheCashStatus) {
    const std::pair<const char*, const char*> cases[] = {
        {"notice_in_status", "KRMYE001"},      {"notice_out_status", "KRMYE002"},
        {"notice_collect_status", "KRMYE003"}, {"notice_amount_status", "KRMYE004"},
        {"notice_status", "KRMYE005"},
    };
    for (const auto& [topicName, code] : cases) {
        SCOPED_TRACE(topicName);
        deliver(topicName, "not json");
        EXPECT_EQ(store.GetStatusCashData(ctx).ErrorCode, code);
    }
    EXPECT_TRUE(calls().empty());
}

}  // namespace
