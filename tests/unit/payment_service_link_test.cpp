/*
 * Checks the request for sales information, which is published on one topic and answered on
 * another. The calling task blocks until the answer with its request id arrives or the time-out
 * passes, and the outcome reaches the caller through a reply queue. The tests cover a good answer,
 * none, an unreadable one, one that races the time-out, and a stopped link. Throughout, a request
 * must put exactly one value in its queue, and no pending entry may stay behind.
 */
#include "interfaces/links/payment_service_link.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "support/fake_logger.h"
#include "support/fake_mqtt.h"

namespace {

using namespace std::chrono_literals;

const std::string kResultTopic = "/kor/selvo/payment/result_get_salesinfo";
const std::string kRequestTopic = "/kor/selvo/payment/request_get_salesinfo";

class PaymentSendRecvTest : public ::testing::Test {
  protected:
    // Subscribes to the result topic, so the tests can deliver answers through the broker.
    PaymentSendRecvTest() { link.Start(); }

    // Runs a request in a task of its own, as every caller does; waits until it is out.
    std::future<void> send(const std::string& requestId,
                           const std::shared_ptr<SalesInfoReplyQueue>& reply) {
        // Counting from the current size makes the wait below work for a second request too, when
        // earlier messages are already there.
        const std::size_t before = mqtt.Published().size();
        RequestGetSalesinfo request;
        request.RequestInfo = {"P", "C", requestId};
        auto task = std::async(std::launch::async, [this, request, reply] {
            link.SendRequestGetSalesInfo(ctx, reply, request);
        });
        while (mqtt.Published().size() == before) std::this_thread::sleep_for(1ms);
        // The future must be kept: one returned by std::async blocks in its destructor, so
        // dropping it would wait for the request to end before any answer could be delivered.
        return task;
    }
    static std::string answer(const std::string& requestId, int64_t salesAmount) {
        return R"({"requestInfo":{"processId":"P","pcId":"C","requestId":")" + requestId +
               R"("},"result":true,"infoSales":{"salesAmount":)" + std::to_string(salesAmount) +
               R"(,"exchangeTotal":7,"salesTypeTbl":[{"salesType":1,"paymentType":0,)"
               R"("amount":5,"count":1}]}})";
    }

    FakeLogger logger;
    FakeMqtt mqtt;
    // Declared before link, which uses it, so it is built first and destroyed last.
    WaitManager waits{logger};
    PaymentServiceLink link{mqtt, logger, waits, 400};
    KorContext ctx;
};

TEST_F(PaymentSendRecvTest, TheCallerReceivesTheAnswer) {
    auto reply = std::make_shared<SalesInfoReplyQueue>();
    auto task = send("R1", reply);
    EXPECT_EQ(mqtt.Published().back().topic, kRequestTopic);
    EXPECT_EQ(mqtt.Published().back().body,
              R"({"requestInfo":{"processId":"P","pcId":"C","requestId":"R1"}})");
    ASSERT_TRUE(mqtt.Deliver(kResultTopic, answer("R1", 1500)));
    const auto value = reply->WaitFor(1s);
    ASSERT_TRUE(value && value->Result) << (value ? value->Error : "nothing");
    EXPECT_EQ(value->Result->InfoSales.SalesAmount, 1500);
    ASSERT_TRUE(value->Result->InfoSales.SalesTypeTbl);
    EXPECT_EQ(value->Result->InfoSales.SalesTypeTbl->size(), 1u);
    task.get();
    EXPECT_FALSE(reply->WaitFor(50ms));  // exactly one value
    // Checked after the task has ended, when both the link's entry and the wait must have been
    // removed.
    EXPECT_EQ(link.PendingCount(), 0u);
    EXPECT_EQ(waits.Size(), 0u);
}

TEST_F(PaymentSendRecvTest, NoAnswerGivesTheControlIdError) {
    auto reply = std::make_shared<SalesInfoReplyQueue>();
    auto task = send("R2", reply);
    task.get();
    const auto value = reply->WaitFor(1s);
    ASSERT_TRUE(value);
    EXPECT_FALSE(value->Result);
    // The text starts with the process id and request id joined by an underscore, here P and R2.
    EXPECT_EQ(value->Error, "P_R2連携時にエラーが発生");
    EXPECT_TRUE(logger.Contains("wait.WaitResultInfo: timeout TOPIC=" + kResultTopic));

    // The late answer finds nobody.
    ASSERT_TRUE(mqtt.Deliver(kResultTopic, answer("R2", 1)));
    EXPECT_TRUE(logger.Contains("待機情報無"));
}

TEST_F(PaymentSendRecvTest, AnUnreadableAnswerFailsEveryPendingRequestAtOnce) {
    auto first = std::make_shared<SalesInfoReplyQueue>();
    auto second = std::make_shared<SalesInfoReplyQueue>();
    auto a = send("R3", first);
    auto b = send("R4", second);
    // This body holds no request id, so it cannot be matched to one request, and both waiting
    // callers get an error that names the topic instead.
    ASSERT_TRUE(mqtt.Deliver(kResultTopic, "<html>"));
    for (const auto& reply : {first, second}) {
        const auto value = reply->WaitFor(100ms);  // well before the time-out
        ASSERT_TRUE(value);
        EXPECT_EQ(value->Error, kResultTopic + "連携時にエラーが発生");
    }
    a.get();
    b.get();
    EXPECT_FALSE(first->WaitFor(10ms));
    EXPECT_FALSE(second->WaitFor(10ms));
    EXPECT_EQ(link.PendingCount(), 0u);
}

TEST_F(PaymentSendRecvTest, AnAnswerRacingTheTimeOutDeliversExactlyOneValue) {
    // Not started, so it has no subscription of its own; the answer is handed to it directly
    // below.
    PaymentServiceLink quick{mqtt, logger, waits, 20};
    for (int i = 0; i < 30; ++i) {
        auto reply = std::make_shared<SalesInfoReplyQueue>();
        const std::string id = "T" + std::to_string(i);
        RequestGetSalesinfo request;
        request.RequestInfo = {"P", "C", id};
        auto task = std::async(std::launch::async,
                               [&] { quick.SendRequestGetSalesInfo(ctx, reply, request); });
        // The delay runs from 15 to 24 ms around the time-out of 20: i = 0 answers early, i = 5
        // right at the limit, and i = 9 late.
        std::this_thread::sleep_for(std::chrono::milliseconds(15 + i % 10));
        quick.RecvRequestGetSalesInfo(answer(id, i));
        // The lambda captures reply, request and the loop's other locals by reference, so the task
        // has to finish within this pass.
        ASSERT_EQ(task.wait_for(2s), std::future_status::ready);
        const auto value = reply->WaitFor(1s);
        ASSERT_TRUE(value);
        // Either outcome is right, since timing decides which side wins; a second value or a
        // leftover entry is not.
        EXPECT_TRUE(value->Result || value->Error == "P_" + id + "連携時にエラーが発生");
        EXPECT_FALSE(reply->WaitFor(1ms));
        EXPECT_EQ(quick.PendingCount(), 0u);
    }
}

TEST_F(PaymentSendRecvTest, WhileStoppedEveryRequestTimesOut) {
    // Stopping removes the subscription but not the sending: the request below is still published
    // and then runs into its time-out.
    link.ControlService(false);
    EXPECT_FALSE(mqtt.IsSubscribed(kResultTopic));
    auto reply = std::make_shared<SalesInfoReplyQueue>();
    auto task = send("R5", reply);
    EXPECT_FALSE(mqtt.Deliver(kResultTopic, answer("R5", 1)));
    task.get();
    const auto value = reply->WaitFor(1s);
    ASSERT_TRUE(value);
    EXPECT_EQ(value->Error, "P_R5連携時にエラーが発生");
}

}  // namespace
