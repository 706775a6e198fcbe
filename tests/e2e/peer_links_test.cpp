// The status-service, print-service and payment links on a real broker: a test client plays
// the peer services, the links run with the real bus adapter, wait registry and engine; the
// client operation handlers are fakes that record their calls.

#include <future>
#include <thread>

#include "domain/request_header.h"
#include "domain/topics.h"
#include "infrastructure/mqtt_adapter.h"
#include "interfaces/links/payment_service_link.h"
#include "interfaces/links/print_service_link.h"
#include "interfaces/links/status_service_link.h"
#include "support/broker.h"
#include "support/engine_fixture.h"
#include "support/fake_cashctl_handlers.h"
#include "support/test_mqtt_client.h"
#include "support/timing.h"
#include "usecases/change_status.h"

namespace {

using testing_support::Eventually;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing_support::Broker;
using testing_support::TestMqttClient;
using Message = TestMqttClient::Message;

// The prefix must come without a trailing slash, as one is added here. The name must stay a single
// level, because the peer subscribes with "/+", which matches exactly one level.
std::string topicOf(const char* prefix, const std::string& name) {
    return std::string(prefix) + "/" + name;
}

// Each test gets a new fixture object with its own broker, so wait entries and recorded calls do
// not carry over. A test runs the link call on a second thread, since the call blocks until it is
// answered or times out, while the test thread plays the peer. The links are declared after the
// adapter, the wait registry and the handlers they are built from, so they are destroyed before
// them.
class SelvoLinksE2ETest : public EngineFixture {
  protected:
    void SetUp() override {
        ASSERT_TRUE(broker.Started()) << broker.LogPath();
        // The lambda reaches the wait registry through this, so the fixture must outlive the
        // adapter's handlers; TearDown waits for them for that reason.
        mqtt = NewMqttAdapter(logger, broker.Host(), broker.Port(), "kor_money_selvo_test",
                              [this](const std::string& p, const std::string& r) {
                                  return waits.GetWaitInfoMqttRecv(p, r);
                              });
        ASSERT_TRUE(mqtt->WaitConnectionOpen(5s));
        // The peer subscribes before any link can send, because the broker does not hand an
        // ordinary message to a client that subscribes later.
        for (const char* prefix : {topics::kStatus, topics::kPrint, topics::kPayment})
            ASSERT_TRUE(peer.Subscribe(std::string(prefix) + "/+"));
        statusTx = std::make_unique<StatusServiceLink>(*mqtt, logger, waits);
        print =
            std::make_unique<PrintServiceLink>(*mqtt, logger, handlers.operations, engine, waits);
        payment = std::make_unique<PaymentServiceLink>(*mqtt, logger, waits);
        statusTx->Start();
        print->Start();
        payment->Start();
        // One topic of each link is probed after all three have started; an answer published
        // before the link's subscription is in place would be lost. A failed assertion in the
        // helper leaves only the helper, but googletest still skips the test body after a fatal
        // failure during SetUp.
        awaitSubscribed(topicOf(topics::kStatus, "result_status"));
        awaitSubscribed(topicOf(topics::kPrint, "result_status"));
        awaitSubscribed(PaymentServiceLink::ResultTopic());
    }
    // TearDown also runs when SetUp stopped at the broker check, and then there is no adapter yet.
    // Closing comes first and the wait second, so that no handler is still running when the
    // members it uses are destroyed.
    void TearDown() override {
        if (mqtt) {
            mqtt->Close();
            mqtt->WaitForHandlers();
        }
    }

    // A result nobody waits for is logged by the bus adapter once the topic is subscribed.
    void awaitSubscribed(const std::string& topic) {
        // Each probe has its own number, so a log entry left by an earlier topic cannot be taken
        // for this one.
        const std::string probe = "probe-" + std::to_string(++probes);
        // Publishing is part of the polled condition: a probe sent before the subscription exists
        // is dropped by the broker, so one has to be sent again on each attempt.
        ASSERT_TRUE(Eventually([&] {
            peer.Publish(topic, R"({"requestInfo":{"processId":")" + probe +
                                    R"(","pcId":"","requestId":"1"}})");
            return logger.Contains(probe);
        })) << topic;
    }

    // The peer's answer on `topic` to `request`, with more keys after the header.
    void answer(const std::string& topic, const Message& request, const std::string& rest) {
        // The request's own header is sent back, since the waiting sender is found by the ids in
        // it. An unreadable request gives an empty header, and the answer then fits no sender.
        const RequestInfo header = ReadRequestHeader(request.body).value_or(RequestInfo{});
        // The text in rest is placed directly behind the header object, so it must be empty or
        // begin with a comma. The closing brace is added here.
        peer.Publish(topic, R"({"requestInfo":)" + json::Encode(header) + rest + "}");
    }

    // The broker must stay ahead of the peer in this list: members are built in declaration order,
    // and the peer's initializer reads the broker's host and port.
    Broker broker;
    WaitManager waits{logger};
    std::unique_ptr<MqttAdapter> mqtt;
    TestMqttClient peer{broker.Host(), broker.Port()};
    FakeCashctlHandlers handlers;
    int probes = 0;
    std::unique_ptr<StatusServiceLink> statusTx;
    std::unique_ptr<PrintServiceLink> print;
    std::unique_ptr<PaymentServiceLink> payment;
};

// Covers both sides of the five-second limit with the same request: first the answer comes after
// the sender has given up, then while it still waits. The fake handlers' journal must stay empty
// both times.
TEST_F(SelvoLinksE2ETest, AChangeSupplyAnswerAfterFiveSecondsTriggersNothing) {
    const std::string requestTopic = topicOf(topics::kStatus, "request_change_supply");
    const std::string resultTopic = topicOf(topics::kStatus, "result_change_supply");
    ChangeStatus builder{logger, safe, store, engine};
    const auto start = Clock::now();
    // The request is both built and sent on the worker thread, because the send does not return
    // before its answer or its timeout.
    auto late = std::async(std::launch::async, [&] {
        return statusTx->SendRequestChangeSupply(ctx, builder.RequestChangeSupply(ctx, 12, 1));
    });
    Message request;
    ASSERT_TRUE(peer.WaitForTopic(requestTopic, 5s, &request));
    // The eight seconds are an upper bound that keeps a hanging sender from blocking get() below.
    // The lower bound of 4900 ms allows 100 ms of timer tolerance under the five seconds.
    ASSERT_EQ(late.wait_for(8s), std::future_status::ready);
    EXPECT_FALSE(late.get());
    EXPECT_GE(Clock::now() - start, 4900ms);

    // By now the sender has returned false, so this answer finds no wait entry. The pause gives it
    // time to arrive before the checks that nothing happened.
    answer(resultTopic, request, R"(,"result":true)");
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(handlers.journal.Calls().empty());
    EXPECT_EQ(waits.Size(), 0u);

    // In time, the same answer wakes its sender, and nothing else.
    peer.Clear();
    auto onTime = std::async(std::launch::async, [&] {
        return statusTx->SendRequestChangeSupply(ctx, builder.RequestChangeSupply(ctx, 12, 1));
    });
    // Depends on the recorded messages having been cleared; the first request on this topic could
    // otherwise satisfy the wait, and the answer would carry the header of a finished call.
    ASSERT_TRUE(peer.WaitForTopic(requestTopic, 5s, &request));
    answer(resultTopic, request, R"(,"result":true)");
    EXPECT_TRUE(onTime.get());
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(handlers.journal.Calls().empty());
    EXPECT_EQ(waits.Size(), 0u);
}

// The body is compared as one string, so key order, key spelling and the defaults of unset fields
// are all part of what is checked.
TEST_F(SelvoLinksE2ETest, TheSupplyRequestCarriesEveryKeyOfThePrintService) {
    RequestSupply supply;
    supply.RequestInfo = {"0000abcd", "10.0.0.5", "KorMoney_7"};
    supply.TypeName = "精算機日計レシート";
    supply.TermNo = 3;
    supply.SupplyDate = 20261216;
    supply.SupplyTime = 93005070;
    // Of the two tables only this one is filled: it is expected as [1,-2,3], while the untouched
    // strInfoTbl is expected as null and not as an empty list.
    supply.NumInfoTbl = {1, -2, 3};
    auto sent =
        std::async(std::launch::async, [&] { return print->SendRequestSupply(ctx, supply); });
    Message request;
    ASSERT_TRUE(peer.WaitForTopic(topicOf(topics::kPrint, "request_supply"), 5s, &request));
    EXPECT_EQ(
        request.body,
        R"({"requestInfo":{"processId":"0000abcd","pcId":"10.0.0.5","requestId":"KorMoney_7"},)"
        R"("typeName":"精算機日計レシート","termNo":3,"supplyDate":20261216,)"
        R"("supplyTime":93005070,"numInfoTbl":[1,-2,3],"strInfoTbl":null,)"
        R"("infoTrade":{"statusTrade":false,"typeTrade":false,"billingAmount":0,)"
        R"("depositAmount":0,"paymentPlanAmount":0,"paymentAmount":0,"payoutBlance":0,)"
        R"("paymentType":0,"cashInfoTbl":null},)"
        R"("infoSales":{"salesAmount":0,"exchangeTotal":0,"salesTypeTbl":null},)"
        R"("infoSafe":{"currentStatusTbl":0,"sortInfotbl":null}})");
    answer(topicOf(topics::kPrint, "result_supply"), request, R"(,"result":true,"printId":"J1")");
    // The result is fetched before the print id is read, so the answer has been processed by then.
    // SavePrintId() is used here as a reader and returns the id from that answer, "J1".
    EXPECT_TRUE(sent.get());
    EXPECT_EQ(print->SavePrintId(), "J1");
}

// A notice is matched by its print id and not by its header, which is left empty here. The id to
// match is the one the accepted supply request brought back, "JOB-2".
TEST_F(SelvoLinksE2ETest, APrintStatusNoticeForAnotherPrintIdIsDropped) {
    auto notice = [&](const std::string& printId, int64_t statusPrint) {
        peer.Publish(topicOf(topics::kPrint, "notice_status"),
                     R"({"requestInfo":{"processId":"","pcId":"","requestId":""},"result":true,)"
                     R"("printId":")" +
                         printId + R"(","countPlan":1,"statusPrint":)" +
                         std::to_string(statusPrint) + "}");
    };
    RequestSupply supply;
    supply.RequestInfo = engine.NewRequestInfo(ctx);
    auto sent =
        std::async(std::launch::async, [&] { return print->SendRequestSupply(ctx, supply); });
    Message request;
    ASSERT_TRUE(peer.WaitForTopic(topicOf(topics::kPrint, "request_supply"), 5s, &request));
    answer(topicOf(topics::kPrint, "result_supply"), request,
           R"(,"result":true,"printId":"JOB-2")");
    // The send must have finished before the first notice goes out, because its answer supplies
    // the id that notices are compared with.
    ASSERT_TRUE(sent.get());

    // The foreign notice goes first and has a different status, so the report shows which one got
    // through: status 3 belongs to "JOB-2". The later pause leaves time for a wrongly forwarded
    // second report to appear.
    notice("JOB-1", 2);
    notice("JOB-2", 3);
    ASSERT_TRUE(Eventually([&] { return report.Size() >= 1; }));
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(report.Size(), 1u);
    EXPECT_EQ(report.Last().StatusPrint, 3);
    EXPECT_TRUE(logger.Contains("印刷管理ID不一致"));
}

// A timeout reaches the caller as an entry in its reply queue that has an error text and no
// result.
TEST_F(SelvoLinksE2ETest, ASalesRequestNeverAnsweredFailsAfterFiveSeconds) {
    auto reply = std::make_shared<SalesInfoReplyQueue>();
    RequestGetSalesinfo request;
    request.RequestInfo = {"00001f2e", "10.0.0.5", "KorMoney_41"};
    const auto start = Clock::now();
    auto task = std::async(std::launch::async,
                           [&] { payment->SendRequestGetSalesInfo(ctx, reply, request); });
    ASSERT_TRUE(peer.WaitForTopic(topicOf(topics::kPayment, "request_get_salesinfo"), 5s));
    // Nothing may arrive in the first 4.5 seconds; the next wait then covers the span up to about
    // seven seconds, with the five-second limit inside it.
    EXPECT_FALSE(reply->WaitFor(4500ms));
    const auto value = reply->WaitFor(2500ms);
    ASSERT_TRUE(value);
    EXPECT_GE(Clock::now() - start, 4900ms);
    EXPECT_FALSE(value->Result);
    // The text starts with the request's two ids joined by an underscore: "00001f2e" and
    // "KorMoney_41" give "00001f2e_KorMoney_41".
    EXPECT_EQ(value->Error, "00001f2e_KorMoney_41連携時にエラーが発生");
    task.get();
    // The sender has ended, so a second entry for the same request would be found here.
    EXPECT_FALSE(reply->WaitFor(100ms));
}

// An answer that is not JSON has no header to say which request it belongs to, so all waiting
// requests fail together.
TEST_F(SelvoLinksE2ETest, ANonJsonAnswerFailsAllPendingSalesRequestsAtOnce) {
    auto first = std::make_shared<SalesInfoReplyQueue>();
    auto second = std::make_shared<SalesInfoReplyQueue>();
    RequestGetSalesinfo a;
    a.RequestInfo = engine.NewRequestInfo(ctx);
    RequestGetSalesinfo b;
    b.RequestInfo = engine.NewRequestInfo(ctx);
    auto sendA =
        std::async(std::launch::async, [&] { payment->SendRequestGetSalesInfo(ctx, first, a); });
    auto sendB =
        std::async(std::launch::async, [&] { payment->SendRequestGetSalesInfo(ctx, second, b); });
    // Both requests must be registered before the bad answer is published; one registered later
    // would miss it and run into its timeout instead.
    ASSERT_TRUE(Eventually([&] { return payment->PendingCount() == 2; }, 3s));
    const auto start = Clock::now();
    peer.Publish(PaymentServiceLink::ResultTopic(), "Internal Server Error");
    for (const auto& reply : {first, second}) {
        const auto value = reply->WaitFor(2s);
        ASSERT_TRUE(value);
        // With no request ids to name, the error text starts with the result topic, unlike the
        // text after a timeout.
        EXPECT_EQ(value->Error, PaymentServiceLink::ResultTopic() + "連携時にエラーが発生");
    }
    // Two seconds is well below the five-second timeout, which shows that the bad answer ended the
    // waits.
    EXPECT_LT(Clock::now() - start, 2s);
    sendA.get();
    sendB.get();
    EXPECT_FALSE(first->WaitFor(10ms));
    EXPECT_FALSE(second->WaitFor(10ms));
    EXPECT_TRUE(logger.Contains("paymentSendRecv SendRequestGetSalesInfo json.Unmarshal:"));
}

TEST_F(SelvoLinksE2ETest, AnsweredSalesRequestReachesItsCaller) {
    auto reply = std::make_shared<SalesInfoReplyQueue>();
    RequestGetSalesinfo request;
    request.RequestInfo = engine.NewRequestInfo(ctx);
    auto task = std::async(std::launch::async,
                           [&] { payment->SendRequestGetSalesInfo(ctx, reply, request); });
    Message sent;
    ASSERT_TRUE(peer.WaitForTopic(topicOf(topics::kPayment, "request_get_salesinfo"), 5s, &sent));
    answer(
        PaymentServiceLink::ResultTopic(), sent,
        R"(,"result":true,"infoSales":{"salesAmount":4200,"exchangeTotal":0,"salesTypeTbl":[]})");
    const auto value = reply->WaitFor(2s);
    // The reply itself and the result inside it can both be empty, so both are tested before the
    // amount is read.
    ASSERT_TRUE(value && value->Result);
    EXPECT_EQ(value->Result->InfoSales.SalesAmount, 4200);
    task.get();
}

}  // namespace
