// The cash-control link on a real broker: a test client plays the cash-control service,
// the link runs with the real bus adapter, wait registry, engine, status store and safe
// inventory; the client operation handlers are fakes that record their calls.

#include <future>
#include <thread>

#include "domain/request_header.h"
#include "infrastructure/mqtt_adapter.h"
#include "interfaces/links/cash_control_link.h"
#include "support/broker.h"
#include "support/engine_fixture.h"
#include "support/fake_cashctl_handlers.h"
#include "support/test_mqtt_client.h"
#include "support/timing.h"

namespace {

using testing_support::Eventually;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using domain::cashctl::Topic;
using testing_support::Broker;
using testing_support::TestMqttClient;
using Message = TestMqttClient::Message;

// Runs one link over a broker, with a test client as the other side. SetUp connects the adapter,
// subscribes the peer and only then builds the link, so no request can go out before the peer
// listens. The default result time-out is 1 s, which lets tests with a silent peer end soon; a
// test that needs another one calls useLink again, which replaces the link.
class CashctlLinkE2ETest : public EngineFixture {
  protected:
    void SetUp() override {
        ASSERT_TRUE(broker.Started()) << broker.LogPath();
        // The callback lets the adapter ask whether a request is still registered; it reads the
        // same registry the link waits on, so an entry deleted after a time-out is no longer
        // found.
        mqtt = NewMqttAdapter(logger, broker.Host(), broker.Port(), "kor_money_link_test",
                              [this](const std::string& p, const std::string& r) {
                                  return waits.GetWaitInfoMqttRecv(p, r);
                              });
        ASSERT_TRUE(mqtt->WaitConnectionOpen(5s));
        // The wildcard covers one topic level, so one subscription brings in every request name.
        // It can also bring back the peer's own answers, which is why the checks select by topic.
        ASSERT_TRUE(peer.Subscribe(std::string(topics::kCashctl) + "/+"));
        useLink(1000);
    }
    void TearDown() override {
        // GoogleTest runs TearDown even when SetUp failed at an ASSERT, so the adapter may not
        // exist yet. Handlers use the fixture's members; waiting for them here keeps them from
        // running into the members' destruction.
        if (mqtt) {
            mqtt->Close();
            mqtt->WaitForHandlers();
        }
    }

    // A new link with this result time-out, subscribed and with the fake handlers.
    void useLink(int64_t resultTimeoutMs) {
        // The old link is stopped explicitly because the assignment below destroys it only after
        // the new one is built; otherwise both would be active for a moment.
        if (link) link->Stop();
        link = std::make_unique<CashControlLink>(*mqtt, logger, handlers.operations, *errors,
                                                 engine, waits, safe, store, resultTimeoutMs);
        link->Start();
        // The subscriptions are in place once a message of the peer's gets through (a
        // progress result, which is only logged).
        const std::string probe = "probe-" + std::to_string(++probes);
        // The probe is published again on each try, since a message sent before the subscription
        // exists is lost. The counter makes each probe's text new, so a log line left by an
        // earlier link cannot end the wait.
        ASSERT_TRUE(Eventually([&] {
            peer.Publish(Topic("result_in_status"), R"({"cashControlId":")" + probe + R"("})");
            return logger.Contains(probe);
        }));
    }

    // Requests the peer received on `name`.
    std::vector<Message> requests(const std::string& name) {
        std::vector<Message> found;
        for (const auto& m : peer.Messages())
            if (m.topic == Topic(name)) found.push_back(m);
        return found;
    }
    // Messages received before the call count too, as the key-order test relies on. A test that
    // expects a second request on the same topic has to clear the peer first or count the
    // requests. Pass nullptr when only the arrival matters.
    bool awaitRequest(const std::string& name, Message* m, std::chrono::milliseconds timeout = 5s) {
        return peer.WaitForTopic(Topic(name), timeout, m);
    }
    // The peer's answer on `resultName` to `request`, with more keys after the header.
    void answer(const std::string& resultName, const Message& request, const std::string& rest) {
        // The answer repeats the request's own header, which is what matches it to the waiting
        // sender. `rest` is spliced in before the closing brace and so must begin with a comma, as
        // in `,"result":true`. An unreadable request yields an empty header instead of an
        // exception.
        const RequestInfo header = ReadRequestHeader(request.body).value_or(RequestInfo{});
        peer.Publish(Topic(resultName), R"({"requestInfo":)" + json::Encode(header) + rest + "}");
    }
    // Only the request id varies, so it alone keeps the wait entries apart: header("late") is
    // registered under the key "p-late". Sends that overlap need different ids unless the clash is
    // what is tested.
    static RequestInfo header(const std::string& requestId) { return {"p", "c", requestId}; }

    // The order of these members matters. The peer's initializer reads the broker's address, and
    // destruction runs in reverse: link, handlers, peer, adapter, registry, broker. The registry
    // thus outlives the adapter whose callback refers to it.
    Broker broker;
    WaitManager waits{logger};
    std::unique_ptr<MqttAdapter> mqtt;
    TestMqttClient peer{broker.Host(), broker.Port()};
    FakeCashctlHandlers handlers;
    int probes = 0;
    std::unique_ptr<CashControlLink> link;  // after the handlers: its tasks are gone before them
};

// Builds the JSON text of an array of n zeros: zeros(3) gives "[0,0,0]" and zeros(0) gives "[]".
std::string zeros(int n) {
    std::string s = "[";
    for (int i = 0; i < n; ++i) s += i == 0 ? "0" : ",0";
    return s + "]";
}

TEST_F(CashctlLinkE2ETest, RequestsCarryTheirKeysInTheDocumentedOrder) {
    // Nobody answers in this test, so a short time-out keeps the ten blocking sends brief. Their
    // outcomes are ignored; only the published text counts.
    useLink(200);
    // Ends inside the open requestId string. Each expected body goes on with its id and closes the
    // header itself, as in `1"}`.
    const std::string h = R"({"requestInfo":{"processId":"p","pcId":"c","requestId":")";
    RequestInStart inStart{header("1"), 1, true, 2};
    link->SendRequestInStart(ctx, inStart);
    RequestInEnd inEnd{header("2"), "CC", 1, 2};
    link->SendRequestInEnd(ctx, inEnd);
    RequestOutStart outStart;
    outStart.RequestInfo = header("3");
    outStart.OutMode = 0;
    link->SendRequestOutStart(ctx, outStart);
    // The method names and topics are crossed here: SendRequestCollectStart takes a RequestOutStop
    // and publishes request_out_stop, while SendRequestOutStop below publishes
    // request_collect_start. Ids 4 and 5 in the expected table pin this down.
    link->SendRequestCollectStart(ctx, RequestOutStop{header("4"), "CC"});
    RequestCollectStart collectStart;
    collectStart.RequestInfo = header("5");
    collectStart.CollectMode = 1;
    link->SendRequestOutStop(ctx, collectStart);
    link->SendRequestCollectStop(ctx, RequestCollectStop{header("6"), "CC"});
    RequestCashctlSetAmount setAmount;
    setAmount.RequestInfo = header("7");
    setAmount.OperationMode = 1;
    setAmount.Amount = 1000;
    setAmount.ExCountTbl = ex({{3, 1}});
    setAmount.CountTbl = domain::ToCountTbl10(setAmount.ExCountTbl);
    link->SendRequestCashctlSetAmount(ctx, setAmount, 28);
    link->SendRequestScrutinyStart(ctx, std::make_shared<ScrutinyReplyQueue>(),
                                   RequestScrutinyStart{header("8"), 2});
    RequestAmountStatus amount;
    amount.RequestInfo = header("9");
    link->SendRequestAmountStatus(ctx, 0, amount);
    RequestStatus status;
    status.RequestInfo = header("10");
    link->SendRequestStatus(ctx, status);

    // Table lengths differ by request: 16 counts for a payout or collect, but 10 and 26 for
    // set_amount. The 26 are made of four written entries plus zeros(22), whose opening bracket is
    // replaced by a comma to continue the array.
    const std::pair<const char*, std::string> expected[] = {
        {"request_in_start", h + R"(1"},"modeOperation":1,"countClear":true,"targetDevice":2})"},
        {"request_in_end", h + R"(2"},"cashControlId":"CC","targetDevice":1,"statusMode":2})"},
        {"request_out_start", h +
                                  R"(3"},"statusOutRejectBox":false,"outMode":0,"amount":0,)"
                                  R"("countTbl":)" +
                                  zeros(16) + "}"},
        {"request_out_stop", h + R"(4"},"cashControlId":"CC"})"},
        {"request_collect_start",
         h + R"(5"},"collectMode":1,"countTbl":)" + zeros(16) + R"(,"amount":0})"},
        {"request_collect_stop", h + R"(6"},"cashControlId":"CC"})"},
        {"request_set_amount", h +
                                   R"(7"},"operationMode":1,"amount":1000,"countTbl":[0,0,0,1,)"
                                   R"(0,0,0,0,0,0],"exCountTbl":[0,0,0,1)" +
                                   zeros(22).replace(0, 1, ",") + "}"},
        {"request_scrutiny_start", h + R"(8"},"targetDevice":2})"},
        {"request_amount_status", h + R"(9"}})"},
        {"request_status", h + R"(10"}})"},
    };
    for (const auto& [name, body] : expected) {
        SCOPED_TRACE(name);
        Message m;
        ASSERT_TRUE(awaitRequest(name, &m, 2s));
        // Compared as raw text, not as parsed JSON, so a reordered, added or missing key fails.
        EXPECT_EQ(m.body, body);
    }
}

TEST_F(CashctlLinkE2ETest, AnAnswerAfterTheSendersFiveSecondsChangesNothing) {
    useLink(WaitManager::kDefaultTimeoutMs);
    engine.SetSequence(ctx, 29);
    const auto start = Clock::now();
    // The send blocks until its answer or time-out, so it runs on its own thread while this one
    // plays the peer. If an ASSERT leaves the test early, the future's destructor still waits for
    // the send to end.
    auto send = std::async(std::launch::async, [&] {
        return link->SendRequestInStart(ctx, RequestInStart{header("late"), 1, false, 0});
    });
    Message request;
    ASSERT_TRUE(awaitRequest("request_in_start", &request));
    ASSERT_EQ(send.wait_for(8s), std::future_status::ready);
    EXPECT_EQ(send.get(), SendOutcome::TimedOut);
    // The clock started before the send, so the full 5 s should have passed; 100 ms are allowed
    // for timer tolerance.
    EXPECT_GE(Clock::now() - start, 4900ms);

    answer("result_in_start", request, R"(,"result":true,"cashControlId":"LATE")");
    // There is no event to wait for when nothing should happen, so a fixed pause gives a wrongly
    // accepted answer time to show.
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(handlers.journal.Calls().empty());
    EXPECT_NE(store.GetStatusCashData(ctx).CashControlId, "LATE");
    EXPECT_EQ(waits.Size(), 0u);

    // The same path in time does reach the handler and the engine.
    peer.Clear();
    auto onTime = std::async(std::launch::async, [&] {
        return link->SendRequestInStart(ctx, RequestInStart{header("ontime"), 1, false, 0});
    });
    // Works only because the peer was cleared: otherwise the earlier request would be found and
    // the answer would carry the id "late".
    ASSERT_TRUE(awaitRequest("request_in_start", &request));
    answer("result_in_start", request, R"(,"result":true,"cashControlId":"CC-1")");
    EXPECT_EQ(onTime.get(), SendOutcome::Answered);
    EXPECT_TRUE(handlers.journal.WaitFor("payCash.SendResult", 2s));
    EXPECT_TRUE(Eventually([&] { return store.GetStatusCashData(ctx).CashControlId == "CC-1"; }));
}

TEST_F(CashctlLinkE2ETest, APayoutWaitsForAnAnnouncedBalanceNoticeAtMostAboutTwoSeconds) {
    // A finished deposit of one 1000 yen note. Receiving it makes the link expect a balance
    // notice, which WaitNoticeAmountStatus reports and the payout then waits for.
    const std::string finishedDeposit = json::Encode(progress<InStatus>(103, 103, ex({{3, 1}})));
    operationAt(30);
    RequestOutStart payout;
    payout.OutMode = 0;
    payout.OutStatusCashInfoTbl.Amount = 1000;

    // The notice comes: the payout goes out right after it.
    peer.Publish(Topic("notice_in_status"), finishedDeposit);
    ASSERT_TRUE(Eventually([&] { return link->WaitNoticeAmountStatus(); }));
    payout.RequestInfo = header("out-1");
    auto start = Clock::now();
    auto send =
        std::async(std::launch::async, [&] { return link->SendRequestOutStart(ctx, payout); });
    // Half a second without the request shows that the payout is really being held, not just slow.
    EXPECT_FALSE(awaitRequest("request_out_start", nullptr, 500ms));
    peer.Publish(Topic("notice_amount_status"), json::Encode(balance(502, 502, ex({{3, 1}}))));
    ASSERT_TRUE(awaitRequest("request_out_start", nullptr, 3s));
    // This includes the 500 ms spent above. Staying under 1.8 s proves that the notice released
    // the payout, since the link's own limit is about 2.1 s.
    EXPECT_LT(Clock::now() - start, 1800ms);
    // The task reads `payout` by reference, and with no answer it runs until the result time-out.
    // It has to finish before the header is changed for the second send.
    send.get();

    // The notice never comes: the payout goes out about 2.1 s later all the same.
    peer.Clear();
    peer.Publish(Topic("notice_in_status"), finishedDeposit);
    ASSERT_TRUE(Eventually([&] { return link->WaitNoticeAmountStatus(); }));
    payout.RequestInfo = header("out-2");
    start = Clock::now();
    send = std::async(std::launch::async, [&] { return link->SendRequestOutStart(ctx, payout); });
    ASSERT_TRUE(awaitRequest("request_out_start", nullptr, 5s));
    const auto waited = Clock::now() - start;
    // The same 1.8 s that was the upper bound in the first half is the lower bound here, so the
    // two ways of release cannot be confused. The upper bound leaves room for a slow machine.
    EXPECT_GE(waited, 1800ms);
    EXPECT_LT(waited, 3500ms);
    // Giving up also clears the expectation, so a later payout is not held for the same missing
    // notice.
    EXPECT_FALSE(link->WaitNoticeAmountStatus());
    send.get();
}

TEST_F(CashctlLinkE2ETest, SetAmountIsSkippedOnlyWhenEveryCountEqualsTheDevice) {
    const CountTbl26 device = ex({{3, 2}, {4, 2}});  // 1000 x 2, 500 x 2
    safe.UpdateDeviceCashAvailable(ctx, sortRecord(0, device));
    RequestCashctlSetAmount same;
    same.RequestInfo = header("same");
    same.ExCountTbl = device;
    same.CountTbl = domain::ToCountTbl10(device);
    same.Amount = domain::Amount(device);
    // Skipping is still a completed step: the handler is told and the sequence moves from 17 to
    // 28, although nothing is published.
    EXPECT_EQ(link->SendRequestCashctlSetAmount(ctx, same, 17), SendOutcome::Skipped);
    EXPECT_TRUE(handlers.journal.WaitFor("setAmount.SenSorSendFinish(12)", 2s));
    EXPECT_EQ(engine.GetSequence(ctx), 28);
    EXPECT_FALSE(awaitRequest("request_set_amount", nullptr, 300ms));

    // Same total, other counts (1000 x 1 out, 500 x 2 in): the device must be told.
    RequestCashctlSetAmount moved = same;
    moved.RequestInfo = header("moved");
    // 1 x 1000 + 4 x 500 is 3000, the same as the device's 2 x 1000 + 2 x 500. A comparison of
    // amounts alone would wrongly skip this request.
    moved.ExCountTbl = ex({{3, 1}, {4, 4}});
    moved.CountTbl = domain::ToCountTbl10(moved.ExCountTbl);
    auto send = std::async(std::launch::async,
                           [&] { return link->SendRequestCashctlSetAmount(ctx, moved, 17); });
    Message request;
    ASSERT_TRUE(awaitRequest("request_set_amount", &request, 3s));
    EXPECT_NE(request.body.find(R"("exCountTbl":[0,0,0,1,4,)"), std::string::npos);
    // Read while the sender is still waiting for its answer: the sequence moves to 38 when the
    // request goes out, not when it is answered.
    EXPECT_EQ(engine.GetSequence(ctx), 38);
    EXPECT_EQ(send.get(), SendOutcome::TimedOut);
    // Not taken by the unit: the books keep the counts they had.
    EXPECT_EQ(safe.GetLogicalCashAvailable(ctx).ExCountTbl, device);
}

TEST_F(CashctlLinkE2ETest, ABalanceAnswerWhileStatusOfReqIsFourDispatchesNothing) {
    RequestAmountStatus request;
    request.RequestInfo = header("bal");
    // The second argument, 4, is the value the log line below shows as statusOfReq.
    auto send = std::async(std::launch::async,
                           [&] { return link->SendRequestAmountStatus(ctx, 4, request); });
    Message m;
    ASSERT_TRUE(awaitRequest("request_amount_status", &m));
    answer("result_amount_status", m,
           R"(,"result":true,"coinStatusCode":504,"billStatusCode":504)");
    EXPECT_EQ(send.get(), SendOutcome::Answered);
    // The log line shows that the answer was handled. Without this wait the empty journal below
    // could merely mean that the handling had not begun.
    EXPECT_TRUE(Eventually([&] { return logger.Contains("statusOfReq=4"); }));
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(handlers.journal.Calls().empty());
    // The peer's own result message is passed over; among the requests, only the original balance
    // request may appear, so the answer triggered no further one.
    for (const auto& message : peer.Messages())
        if (message.topic.find("/request_") != std::string::npos) {
            EXPECT_EQ(message.topic, Topic("request_amount_status"));
        }
}

// One combination of request and answer topic. The sequence selects which request is sent, and
// `calls` is the complete list of handler calls expected, in order; its last element is the one
// the test waits for.
struct StopStartCase {
    const char* answerTopic;
    int64_t sequence;
    std::vector<std::string> calls;
};

TEST_F(CashctlLinkE2ETest, AnOutStopOrCollectStartAnsweredOnEitherTopicCompletesItsStepOnce) {
    // Both requests are paired with both answer topics. The expected calls are equal within each
    // pair: they follow the operation in progress, not the topic the answer came on.
    const StopStartCase cases[] = {
        {"result_out_stop", 36, {"outCash.SendResultForOutStop", "outCash.SenSorSendFinish(9)"}},
        {"result_collect_start",
         36,
         {"outCash.SendResultForOutStop", "outCash.SenSorSendFinish(9)"}},
        {"result_out_stop", 20, {"moneyCollect.SendResultCollectStart CC-7"}},
        {"result_collect_start", 20, {"moneyCollect.SendResultCollectStart CC-7"}},
    };
    int n = 0;
    for (const StopStartCase& c : cases) {
        SCOPED_TRACE(std::string(c.answerTopic) + " at " + std::to_string(c.sequence));
        peer.Clear();
        engine.SetSequence(ctx, c.sequence);
        // The journal keeps growing over the cases, so each compares only the calls added after
        // this point.
        const size_t before = handlers.journal.Calls().size();
        const RequestInfo h = header("ss-" + std::to_string(++n));
        const bool outStop = c.sequence == 36;
        auto send = std::async(std::launch::async, [&] {
            return outStop ? link->SendRequestCollectStart(ctx, RequestOutStop{h, "CC"})
                           : link->SendRequestOutStop(ctx, RequestCollectStart{h, 1, {}, 0});
        });
        Message request;
        ASSERT_TRUE(awaitRequest(outStop ? "request_out_stop" : "request_collect_start", &request));
        answer(c.answerTopic, request, R"(,"result":true,"cashControlId":"CC-7")");
        EXPECT_EQ(send.get(), SendOutcome::Answered);
        ASSERT_TRUE(handlers.journal.WaitFor(c.calls.back(), 2s));
        // The last expected call has arrived; the pause leaves time for a repeated completion,
        // which the exact comparison below would then catch.
        std::this_thread::sleep_for(200ms);
        const auto all = handlers.journal.Calls();
        EXPECT_EQ(std::vector<std::string>(all.begin() + before, all.end()), c.calls);
    }
}

TEST_F(CashctlLinkE2ETest, ASecondScrutinyWithTheSameHeaderWaitsForTheFirst) {
    const RequestScrutinyStart request{header("scr"), 1};
    auto firstReply = std::make_shared<ScrutinyReplyQueue>();
    auto secondReply = std::make_shared<ScrutinyReplyQueue>();
    auto first = std::async(std::launch::async, [&] {
        return link->SendRequestScrutinyStart(ctx, firstReply, request);
    });
    // The second send may start only once the first has reached the peer; otherwise either of them
    // could be the one that waits.
    ASSERT_TRUE(awaitRequest("request_scrutiny_start", nullptr));
    const auto secondStart = Clock::now();
    auto second = std::async(std::launch::async, [&] {
        return link->SendRequestScrutinyStart(ctx, secondReply, request);
    });
    // 400 ms lies well within the first send's 1 s time-out, so the second must still be held back
    // at the check below.
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(requests("request_scrutiny_start").size(), 1u);

    // The first runs out (the peer is silent): its caller gets the error, the second goes.
    EXPECT_EQ(first.get(), SendOutcome::TimedOut);
    const auto firstValue = firstReply->WaitFor(1s);
    ASSERT_TRUE(firstValue);
    // The message starts with the process id and the request id joined by an underscore, here "p"
    // and "scr".
    EXPECT_EQ(firstValue->Error, "p_scr連携時にエラーが発生");
    // Counted rather than awaited by topic, because the first request is still in the peer's list
    // and would satisfy such a wait at once.
    ASSERT_TRUE(Eventually([&] { return requests("request_scrutiny_start").size() == 2; }, 3s));
    EXPECT_GE(Clock::now() - secondStart, 500ms);
    // Both requests carry the same header, but the first send has already timed out, so this
    // answer can only complete the second.
    answer("result_scrutiny_start", requests("request_scrutiny_start").back(),
           R"(,"result":true,"cashControlId":"SC-2")");
    const auto secondValue = secondReply->WaitFor(3s);
    ASSERT_TRUE(secondValue && secondValue->Result);
    EXPECT_EQ(secondValue->Result->CashControlId, "SC-2");
    EXPECT_EQ(second.get(), SendOutcome::Answered);
    EXPECT_EQ(link->PendingScrutinyCount(), 0u);
}

TEST_F(CashctlLinkE2ETest, ASilentPeerLeavesNoWaiterControlEntryOrNoticeFlagBehind) {
    operationAt(34);
    // Puts the link in the state of expecting a balance notice that never comes, so the flag has
    // to be cleared by the payout below giving up on it.
    peer.Publish(Topic("notice_out_status"),
                 json::Encode(progress<OutStatus>(203, 203, ex({{3, 1}}))));
    ASSERT_TRUE(Eventually([&] { return link->WaitNoticeAmountStatus(); }));
    // Four kinds of send overlap, each with its own request id and therefore its own wait entry.
    std::vector<std::future<SendOutcome>> sends;
    sends.push_back(std::async(std::launch::async, [&] {
        return link->SendRequestInStart(ctx, RequestInStart{header("s1"), 1, false, 0});
    }));
    sends.push_back(std::async(std::launch::async, [&] {
        RequestOutStart out;
        out.RequestInfo = header("s2");
        return link->SendRequestOutStart(ctx, out);
    }));
    auto reply = std::make_shared<ScrutinyReplyQueue>();
    sends.push_back(std::async(std::launch::async, [&] {
        return link->SendRequestScrutinyStart(ctx, reply, RequestScrutinyStart{header("s3"), 0});
    }));
    sends.push_back(std::async(std::launch::async, [&] {
        RequestCashctlSetAmount setAmount;
        setAmount.RequestInfo = header("s4");
        setAmount.ExCountTbl = ex({{0, 1}});
        return link->SendRequestCashctlSetAmount(ctx, setAmount, 28);
    }));
    // Every send has to be over before the leftovers are counted, as an entry legitimately exists
    // while its sender waits.
    for (auto& send : sends) EXPECT_EQ(send.get(), SendOutcome::TimedOut);
    EXPECT_EQ(waits.Size(), 0u);
    EXPECT_EQ(link->PendingScrutinyCount(), 0u);
    EXPECT_FALSE(link->WaitNoticeAmountStatus());
    ASSERT_TRUE(reply->WaitFor(1s));
}

TEST_F(CashctlLinkE2ETest, StartUpExchangeRepeatsWithTheSameHeaderUntilStopped) {
    useLink(300);
    link->InitializeCashCtrlFlagOn(true);
    std::stop_source stop;
    auto exchange =
        std::async(std::launch::async, [&] { return link->InitializeCashctl(stop.get_token()); });
    // The third request goes out only after two unanswered waits of 300 ms, so this proves
    // repetition and not just a first attempt.
    ASSERT_TRUE(Eventually([&] { return requests("request_amount_status").size() >= 3; }));
    const auto sent = requests("request_amount_status");
    EXPECT_EQ(ReadRequestHeader(sent[0].body), ReadRequestHeader(sent[2].body));
    EXPECT_EQ(engine.GetSequence(ctx), 47);
    const auto stopAt = Clock::now();
    stop.request_stop();
    // The bounded wait turns an exchange that ignores the stop into a failure here, before get()
    // would block on it.
    ASSERT_EQ(exchange.wait_for(2s), std::future_status::ready);
    EXPECT_FALSE(exchange.get());
    // Leaves room for one running 300 ms wait to end, but not for another round of attempts.
    EXPECT_LT(Clock::now() - stopAt, 500ms);
    // The status request follows an answered balance request only, and here none was answered.
    EXPECT_TRUE(requests("request_status").empty());
    EXPECT_EQ(waits.Size(), 0u);
}

TEST_F(CashctlLinkE2ETest, StartUpExchangeIsSingleFlightAndEndsWithTheStatusRequest) {
    link->InitializeCashCtrlFlagOn(true);
    // An empty stop token can never request a stop, so this exchange ends only through the peer's
    // answers.
    auto first = std::async(std::launch::async, [&] { return link->InitializeCashctl({}); });
    Message request;
    ASSERT_TRUE(awaitRequest("request_amount_status", &request));
    auto second = std::async(std::launch::async, [&] { return link->InitializeCashctl({}); });
    // Gives the second call time to join while the first still waits. It must stay well below the
    // 1 s result time-out, or the balance request would be repeated and the count of one at the
    // end would fail.
    std::this_thread::sleep_for(200ms);
    const CountTbl26 counts = ex({{3, 5}});
    // Five at index 3 are 5 x 1000 = 5000 yen, which agrees with the amount. The arrays stop after
    // four entries, and the comparison with `counts` at the end requires the rest to be read as
    // zero.
    answer("result_amount_status", request,
           R"(,"result":true,"coinStatusCode":504,"billStatusCode":504,"amount":5000,)"
           R"("countTbl":[0,0,0,5],"exCountTbl":[0,0,0,5])");
    Message status;
    ASSERT_TRUE(awaitRequest("request_status", &status));
    answer("result_status", status, R"(,"result":true)");
    ASSERT_EQ(first.wait_for(3s), std::future_status::ready);
    ASSERT_EQ(second.wait_for(3s), std::future_status::ready);
    // Both callers get the success of the one exchange; the request counts below show that the
    // second call sent nothing of its own.
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(second.get());
    EXPECT_EQ(requests("request_amount_status").size(), 1u);
    EXPECT_EQ(requests("request_status").size(), 1u);
    EXPECT_FALSE(link->InitializeCashCtrl());
    EXPECT_EQ(safe.GetDeviceCashAvailable(ctx).ExCountTbl, counts);
}

}  // namespace
