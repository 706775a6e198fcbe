#include "interfaces/links/data_service_link.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domain/json_mapping.h"
#include "support/engine_fixture.h"
#include "support/fake_cashctl_handlers.h"
#include "support/fake_mqtt.h"

namespace {

const std::string kReportResult = "/kor/helper/dbdata/result_report_safeinfo";
const std::string kTermInfoResult = "/kor/helper/dbdata/result_get_terminfo_now";

// The data-service-only operations, in the same journal as the cash-control fakes.
// Each takes the answers to the request id it waits for.
struct FakeSalesInfo : SalesInfoCallbacks {
    explicit FakeSalesInfo(CallJournal& j) : journal(j) {}
    bool SenSorSendFinish(const KorContext&, int64_t kind, const RequestInfo& answered) override {
        if (answered.RequestId != waitsFor) return false;
        journal.Add(kindCall("salesInfo.SenSorSendFinish", kind));
        return true;
    }
    CallJournal& journal;
    std::string waitsFor = "SALES";
};
struct FakeAmountCash : AmountCashCallbacks {
    explicit FakeAmountCash(CallJournal& j) : journal(j) {}
    bool SendResult(const KorContext&, const ResultGetTermInfoNow& answer) override {
        if (answer.RequestInfo.RequestId != "AMOUNT") return false;
        journal.Add("amountCash.SendResult");
        return true;
    }
    CallJournal& journal;
};

class KordtSendRecvTest : public EngineFixture {
  protected:
    KordtSendRecvTest() {
        handlers.operations.salesInfo = &sales;
        handlers.operations.amountCash = &amount;
        link.Start();
    }

    // A result with a waiting sender, delivered at `sequence`.
    void deliverAnswered(const std::string& topic, int64_t sequence, const std::string& body) {
        engine.SetSequence(ctx, sequence);
        waits.MakeWaitInfo(ctx, "P", "R", "{}");
        ASSERT_TRUE(mqtt.Deliver(topic, body));
    }

    std::vector<std::string> allCalls() { return handlers.journal.Calls(); }

    static constexpr const char* kAnswer =
        R"({"requestInfo":{"processId":"P","pcId":"","requestId":"R"},"result":true})";

    FakeMqtt mqtt;
    WaitManager waits{logger};
    FakeCashctlHandlers handlers;
    FakeSalesInfo sales{handlers.journal};
    FakeAmountCash amount{handlers.journal};
    DataServiceLink link{mqtt, logger, handlers.operations, engine, waits, 300};
};

// A money operation's chain waits for its report's answer itself: the answer only wakes it,
// whatever step runs by then. A clear's answer goes to the clear by its header.
TEST_F(KordtSendRecvTest, ASafeReportAnswerWakesItsSenderAndOnlyAClearHearsOfIt) {
    struct FakeClear : ClearCashInfoCallbacks {
        explicit FakeClear(CallJournal& j) : journal(j) {}
        void SendResult(const KorContext&, const ResultReportSafeInfo& answer) override {
            journal.Add("clearCashInfo.SendResult " + answer.RequestInfo.RequestId);
        }
        CallJournal& journal;
    } clear{handlers.journal};
    handlers.operations.clearCashInfo = &clear;
    for (const int64_t sequence : {4, 9, 12, 18, 30, 34}) {
        deliverAnswered(kReportResult, sequence, kAnswer);
        waits.DelWaitInfo(ctx, "P", "R");
    }
    EXPECT_FALSE(logger.Contains("待機情報無"));  // each was handed to its waiting sender
    const std::vector<std::string> offered(6, "clearCashInfo.SendResult R");
    EXPECT_EQ(allCalls(), offered);
    handlers.operations.clearCashInfo = nullptr;
}

// A query's answer goes to the query by the header it echoes, whatever money step runs: the
// query never sets the step the money operation's answers are routed by.
TEST_F(KordtSendRecvTest, ATerminalInformationAnswerGoesToTheQueryThatAskedForIt) {
    const struct {
        const char* requestId;
        const char* call;
    } cases[] = {{"AMOUNT", "amountCash.SendResult"},
                 {"SALES", "salesInfo.SenSorSendFinish(2)"},
                 {"OTHER", ""}};
    for (const auto& c : cases) {
        const std::size_t before = allCalls().size();
        engine.SetSequence(ctx, 30);  // a payment's step
        waits.MakeWaitInfo(ctx, "P", c.requestId, "{}");
        std::string body = kAnswer;
        body.replace(body.find("\"R\""), 3, std::string("\"") + c.requestId + "\"");
        ASSERT_TRUE(mqtt.Deliver(kTermInfoResult, body));
        const auto calls = allCalls();
        const std::vector<std::string> added(calls.begin() + before, calls.end());
        EXPECT_EQ(added, std::string(c.call).empty() ? std::vector<std::string>{}
                                                     : std::vector<std::string>{c.call})
            << c.requestId;
        EXPECT_EQ(engine.GetSequence(ctx), 30);
        waits.DelWaitInfo(ctx, "P", c.requestId);
    }
}

TEST_F(KordtSendRecvTest, AnAnswerNobodyWaitsForOrThatDoesNotDecodeTriggersNothing) {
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
        for (int sent = 0; sent < 2;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const auto published = mqtt.Published();
            if (static_cast<int>(published.size()) <= sent) continue;
            ++sent;
            if (sent == 1) continue;
            const auto request = published.back();
            RequestGetTermInfoNow asked;
            ASSERT_TRUE(json::Decode(request.body, asked).Ok());
            answer.RequestInfo = asked.RequestInfo;
            mqtt.Deliver(kTermInfoResult, json::Encode(answer));
        }
    });
    EXPECT_TRUE(link.InitialDbData([] { return false; }));
    peer.join();

    // At least two (a slow machine may time out once more before the answer is in).
    const auto published = mqtt.Published();
    ASSERT_GE(published.size(), 2u);
    EXPECT_EQ(published[0].topic, "/kor/helper/dbdata/request_get_terminfo_now");
    for (const auto& again : published) EXPECT_EQ(again.body, published[0].body);
    EXPECT_EQ(engine.GetSequence(ctx), 0);
    EXPECT_EQ(sort(0).ExCountTbl[3], 7);
    // A second caller finds it done at once.
    EXPECT_TRUE(link.InitialDbData([] { return false; }));
    EXPECT_EQ(mqtt.Published().size(), published.size());
}

TEST_F(KordtSendRecvTest, TheStartUpExchangeGivesUpWhenTheServiceStops) {
    std::atomic<bool> stopping{false};
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        stopping = true;
    });
    EXPECT_FALSE(link.InitialDbData([&] { return stopping.load(); }));
    stopper.join();
    EXPECT_GE(mqtt.Published().size(), 1u);
}

}  // namespace
