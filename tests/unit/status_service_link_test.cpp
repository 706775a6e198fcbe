/*
 * Drives a status link against a fake broker: answers are pushed in with Deliver and matched by
 * process and request id to an entry in the wait manager, while sends are judged by what the
 * broker recorded. A send registers its wait, publishes and blocks until the matching answer or
 * the time-out, so the test needs a second thread to answer it. Dropped answers show up in the log
 * texts.
 */
#include "interfaces/links/status_service_link.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "support/engine_fixture.h"
#include "support/fake_mqtt.h"

namespace {

const std::string kPrefix = "/kor/selvo/status/";

class StatusTxSendRecvTest : public EngineFixture {
  protected:
    // The link takes the broker, logger and wait manager, so it is declared after them; this body
    // runs once they are built, and each test starts subscribed.
    StatusTxSendRecvTest() { link.Start(); }

    // An answer with a waiting sender.
    void deliverAnswered(const std::string& name) {
        // The ids match those in kAnswer; with another pair the answer would find no waiter.
        waits.MakeWaitInfo(ctx, "P", "R", "{}");
        ASSERT_TRUE(mqtt.Deliver(kPrefix + name, kAnswer));
        // Removed again so that the next topic in the loop starts from an empty entry.
        waits.DelWaitInfo(ctx, "P", "R");
    }

    static constexpr const char* kAnswer =
        R"({"requestInfo":{"processId":"P","pcId":"","requestId":"R"},"result":true,)"
        R"("infoTerm":{"statusError":1,"errorContent":"x"}})";

    FakeMqtt mqtt;
    WaitManager waits{logger};
    // 300 is the time-out of a send in milliseconds, which the time-out test measures.
    StatusServiceLink link{mqtt, logger, waits, 300};
};

TEST_F(StatusTxSendRecvTest, SubscribesTheFourResultTopicsInOrder) {
    const std::vector<std::string> expected = {
        kPrefix + "result_change_supply", kPrefix + "result_change_payment",
        kPrefix + "result_status", kPrefix + "result_change_staffoperation"};
    EXPECT_EQ(link.Topics(), expected);
    for (const auto& topic : expected) EXPECT_TRUE(mqtt.IsSubscribed(topic)) << topic;
    link.Stop();
    for (const auto& topic : expected) EXPECT_FALSE(mqtt.IsSubscribed(topic)) << topic;
}

// The sender goes on from its answer by itself: no step is looked up, whatever runs.
TEST_F(StatusTxSendRecvTest, EachAnswerIsHandedToItsWaitingSender) {
    for (const char* topic : {"result_change_supply", "result_change_payment", "result_status",
                              "result_change_staffoperation"}) {
        SCOPED_TRACE(topic);
        deliverAnswered(topic);
        // This text is logged when no entry matches, as the next test shows, so its absence proves
        // the match.
        EXPECT_FALSE(logger.Contains("待機情報無"));
    }
    EXPECT_TRUE(logger.Contains("応答受信[精算機状態管理] result_status"));
    EXPECT_TRUE(logger.Contains("START:応答受信[精算機状態管理] result_change_staffoperation"));
}

TEST_F(StatusTxSendRecvTest, AnAnswerNobodyWaitsForOrThatCannotBeReadIsDropped) {
    ASSERT_TRUE(mqtt.Deliver(kPrefix + "result_change_supply", kAnswer));
    EXPECT_TRUE(logger.Contains("待機情報無"));
    waits.MakeWaitInfo(ctx, "P", "R", "{}");
    ASSERT_TRUE(mqtt.Deliver(kPrefix + "result_change_supply", "not json"));
    // Valid JSON this time, but result holds a string where an answer carries a boolean.
    ASSERT_TRUE(
        mqtt.Deliver(kPrefix + "result_change_supply",
                     R"({"requestInfo":{"processId":"P","requestId":"R"},"result":"yes"})"));
    EXPECT_TRUE(logger.Contains("[ERROR] 【res_change_supply-"));
}

TEST_F(StatusTxSendRecvTest, ASendWaitsForItsAnswerOrTheTimeOut) {
    RequestChangeStaffOperation r;
    r.RequestInfo = {"P", "C", "S1"};
    r.OperationType = 2;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(link.SendRequestChangeStaffOperation(ctx, r));
    // Ten milliseconds of slack below the 300 allow for a wait that ends slightly early.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(290));
    EXPECT_TRUE(logger.Contains(
        "wait.WaitResultInfo: timeout TOPIC=/kor/selvo/status/request_change_staffoperation"));
    ASSERT_EQ(mqtt.Published().size(), 1u);
    EXPECT_EQ(mqtt.Published()[0].body,
              R"({"requestInfo":{"processId":"P","pcId":"C","requestId":"S1"},"operationType":2})");
    // A send that timed out must still remove its entry.
    EXPECT_EQ(waits.Size(), 0u);

    RequestChangeSupply supply;
    supply.RequestInfo = {"P", "C", "S2"};
    // The send blocks, so it runs on its own thread while this one plays the answering side;
    // supply is captured by reference and must live until get().
    auto sent =
        std::async(std::launch::async, [&] { return link.SendRequestChangeSupply(ctx, supply); });
    while (mqtt.Published().size() < 2) std::this_thread::yield();
    ASSERT_TRUE(mqtt.Deliver(kPrefix + "result_change_supply",
                             R"({"requestInfo":{"processId":"P","pcId":"C","requestId":"S2"},)"
                             R"("result":false,"errorCode":"E"})"));
    // The answer says result false, yet the send returns true: the value tells that an answer
    // came, not that the request succeeded.
    EXPECT_TRUE(sent.get());
    EXPECT_EQ(waits.Size(), 0u);
}

}  // namespace
