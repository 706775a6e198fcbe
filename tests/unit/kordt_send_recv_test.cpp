/*
 * Drives the link to the data service through a fake MQTT connection and checks which operation is
 * told that its sending has finished. An incoming answer is matched to a waiting sender by process
 * and request ID, and the engine's current sequence number then decides which handler is called
 * and with what kind. The start-up exchange is tested separately: it sends a request, repeats it
 * while no answer comes, and ends on an answer or when told to stop.
 */
#include "interfaces/kordt_send_recv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domain/json_mapping.h"
#include "support/engine_fixture.h"
#include "support/fake_mqtt.h"

namespace {

const std::string kReportResult = "/kor/helper/dbdata/result_report_safeinfo";
const std::string kTermInfoResult = "/kor/helper/dbdata/result_get_terminfo_now";

// Records which completion an operation received.
struct Recorder : SendFinishReceiver, ExchangeFinishReceiver {
    // In the initializer the name in the braces-free argument is the parameter, which hides the
    // member of the same name, so the move empties the parameter.
    explicit Recorder(std::string name) : name(std::move(name)) {}
    void SenSorSendFinish(const KorContext&, int64_t kind) override {
        calls.push_back(name + ":" + std::to_string(kind));
    }
    // The " in" and " out" marks keep the two halves of an exchange apart in the recorded text,
    // for instance "exchange in:4" and "exchange out:2".
    void SenSorIndataSendFinish(const KorContext&, int64_t kind) override {
        calls.push_back(name + " in:" + std::to_string(kind));
    }
    void SenSorOutdataSendFinish(const KorContext&, int64_t kind) override {
        calls.push_back(name + " out:" + std::to_string(kind));
    }
    std::string name;
    std::vector<std::string> calls;
};

class KordtSendRecvTest : public EngineFixture {
  protected:
    KordtSendRecvTest() {
        // The handlers are plain pointers to recorders owned by this fixture. They are set before
        // Start so that an answer finds them in place.
        handlers.moneyInit = &moneyInit;
        handlers.moneyExchange = &exchange;
        handlers.moneyAddReplenish = &replenish;
        handlers.moneyCollect = &collect;
        handlers.payCash = &payCash;
        handlers.outCash = &outCash;
        handlers.salesInfo = &sales;
        link.Start();
    }

    // A result with a waiting sender, delivered at `sequence`.
    void deliverAnswered(const std::string& topic, int64_t sequence, const std::string& body) {
        // The IDs P and R are the ones in kAnswer; with others the answer would find no waiting
        // sender. A failed ASSERT_TRUE leaves only this helper, not the calling test.
        engine.SetSequence(ctx, sequence);
        waits.MakeWaitInfo(ctx, "P", "R", "{}");
        ASSERT_TRUE(mqtt.Deliver(topic, body));
    }

    std::vector<std::string> allCalls() {
        std::vector<std::string> all;
        // The result is ordered by this list, not by time, so it shows who was called but not in
        // which order.
        for (Recorder* r : {&moneyInit, &exchange, &replenish, &collect, &payCash, &outCash, &sales})
            all.insert(all.end(), r->calls.begin(), r->calls.end());
        return all;
    }

    static constexpr const char* kAnswer =
        R"({"requestInfo":{"processId":"P","pcId":"","requestId":"R"},"result":true})";

    FakeMqtt mqtt;
    waitManager waits{logger};
    OperationHandlers handlers;
    Recorder moneyInit{"init"}, exchange{"exchange"}, replenish{"replenish"}, collect{"collect"},
        payCash{"pay"}, outCash{"out"}, sales{"sales"};
    // Declared last, so it is built after the members it refers to and destroyed before them.
    kordtSendRecv link{mqtt, logger, engine, waits, handlers, 300};
};

TEST_F(KordtSendRecvTest, ASafeReportAnswerCompletesTheStepInProgress) {
    // Each expected text is the recorder's name and the kind it received. Sequence 8 completes the
    // incoming half of an exchange and 9 the outgoing half; 0 and 22 must reach no handler even
    // though a sender is waiting.
    const struct {
        int64_t sequence;
        std::vector<std::string> calls;
    } cases[] = {
        {4, {"init:2"}},        {5, {"init:2"}},   {8, {"exchange in:4"}}, {15, {"exchange in:4"}},
        {9, {"exchange out:2"}}, {12, {"replenish:2"}}, {18, {"collect:2"}}, {26, {"collect:2"}},
        {30, {"pay:2"}},        {33, {"pay:2"}},   {34, {"out:2"}},       {0, {}},
        {22, {}},
    };
    for (const auto& c : cases) {
        for (Recorder* r : {&moneyInit, &exchange, &replenish, &collect, &payCash, &outCash})
            r->calls.clear();
        deliverAnswered(kReportResult, c.sequence, kAnswer);
        EXPECT_EQ(allCalls(), c.calls) << "sequence " << c.sequence;
        // Removes the entry so that the next case registers P and R afresh.
        waits.DelWaitInfo(ctx, "P", "R");
    }
}

TEST_F(KordtSendRecvTest, AnAnswerNobodyWaitsForOrThatDoesNotDecodeTriggersNothing) {
    // Sequence 30 would complete the cash payment if a sender were waiting, so the silence below
    // comes from the absent wait entry and the unreadable body.
    engine.SetSequence(ctx, 30);
    ASSERT_TRUE(mqtt.Deliver(kReportResult, kAnswer));
    ASSERT_TRUE(mqtt.Deliver(kReportResult, "not json"));
    EXPECT_TRUE(allCalls().empty());
    EXPECT_TRUE(logger.Contains("待機情報無"));
    EXPECT_TRUE(logger.Contains("kordtSendRecv RecvResultReportSafeInfo json.Unmarshal:"));
}

TEST_F(KordtSendRecvTest, TheStartUpAnswerRestoresTheSafeAndEndsTheExchange) {
    ResultGetTermInfoNow answer;
    answer.Result = true;
    SortInfoTbl cash;
    cash.SortType = 0;
    cash.ExCountTbl[3] = 7;  // seven 1000-yen notes
    cash.Amount = 7000;
    answer.InfoSafe.SortInfotbl.push_back(cash);

    // The data service answers the second request (the first one "got lost").
    std::thread peer([&] {
        // Looks every 20 ms for a request it has not counted yet. The first one is counted and
        // ignored, which forces a repeat; the second is answered and ends the loop.
        for (int sent = 0; sent < 2;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const auto published = mqtt.Published();
            if (static_cast<int>(published.size()) <= sent) continue;
            ++sent;
            if (sent == 1) continue;
            const auto request = published.back();
            RequestGetTermInfoNow asked;
            ASSERT_TRUE(json::Decode(request.body, asked).Ok());
            // The answer carries the header of the request itself, because the IDs chosen by the
            // sender are known only from there.
            answer.RequestInfo = asked.RequestInfo;
            mqtt.Deliver(kTermInfoResult, json::Encode(answer));
        }
    });
    // Blocks this thread until the exchange is over, which is why the answer has to come from
    // another one.
    EXPECT_TRUE(link.InitialDbData([] { return false; }));
    peer.join();

    const auto published = mqtt.Published();
    ASSERT_EQ(published.size(), 2u);
    EXPECT_EQ(published[0].topic, "/kor/helper/dbdata/request_get_terminfo_now");
    EXPECT_EQ(published[0].body, published[1].body);  // the same header again
    EXPECT_EQ(engine.GetSequence(ctx), 0);
    EXPECT_EQ(sort(0).ExCountTbl[3], 7);
    // A second caller finds it done at once.
    EXPECT_TRUE(link.InitialDbData([] { return false; }));
    // Still two messages: once the exchange is done, a further call sends nothing.
    EXPECT_EQ(mqtt.Published().size(), 2u);
}

TEST_F(KordtSendRecvTest, TheStartUpExchangeGivesUpWhenTheServiceStops) {
    std::atomic<bool> stopping{false};
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        stopping = true;
    });
    // Nobody answers here, so only the stop flag, set after 400 ms, can end the call.
    EXPECT_FALSE(link.InitialDbData([&] { return stopping.load(); }));
    stopper.join();
    EXPECT_GE(mqtt.Published().size(), 1u);
}

}  // namespace
