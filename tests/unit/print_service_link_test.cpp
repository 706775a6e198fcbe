/*
 * Drives the print link through a fake MQTT client and watches the effects in the print callbacks,
 * the engine's report and the log. A supply answer counts while its request is registered with the
 * wait manager; its print ID is then saved and handed to the callback. That saved ID decides which
 * later status notices reach the engine, so the tests accept a job first and send notices
 * afterwards.
 */
#include "interfaces/links/print_service_link.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/engine_fixture.h"
#include "support/fake_mqtt.h"

namespace {

const std::string kPrefix = "/norva/helper/print/";

// Records the print IDs of supply answers in arrival order. Writer and reader take the same mutex,
// and Results returns a copy, so a caller can compare it without holding the lock.
struct FakePrintReport : PrintReportCallbacks {
    void SendResult(const KorContext&, const ResultSupply& result) override {
        std::lock_guard lock(mutex);
        printIds.push_back(result.PrintId);
    }
    std::vector<std::string> Results() {
        std::lock_guard lock(mutex);
        return printIds;
    }
    std::mutex mutex;
    std::vector<std::string> printIds;
};

std::string supplyAnswer(const std::string& requestId, const std::string& printId) {
    return R"({"requestInfo":{"processId":"P","pcId":"","requestId":")" + requestId +
           R"("},"result":true,"printId":")" + printId + R"("})";
}

// Used for both status topics, whose payloads have the same shape here. The request fields are
// empty, leaving the print ID as the sole link to a job.
std::string statusNotice(const std::string& printId, int64_t statusPrint) {
    return R"({"requestInfo":{"processId":"","pcId":"","requestId":""},"result":true,)"
           R"("printId":")" +
           printId + R"(","countPlan":1,"countEnd":1,"statusPrint":)" +
           std::to_string(statusPrint) + R"(,"statusResult":true})";
}

class PrintSendRecvTest : public EngineFixture {
  protected:
    PrintSendRecvTest() {
        operations.printReport = &printReport;
        link.Start();
    }

    // A supply answer for a sender that waits.
    void acceptJob(const std::string& requestId, const std::string& printId) {
        // The process and request IDs must equal those in the answer, and the entry must exist
        // before delivery, or the link treats the answer as one nobody waits for. A failed
        // assertion leaves just this helper, so the calling test would continue with the wait
        // entry still registered.
        waits.MakeWaitInfo(ctx, "P", requestId, "{}");
        ASSERT_TRUE(mqtt.Deliver(kPrefix + "result_supply", supplyAnswer(requestId, printId)));
        waits.DelWaitInfo(ctx, "P", requestId);
    }

    FakeMqtt mqtt;
    WaitManager waits{logger};
    FakePrintReport printReport;
    OperationRegistry operations;
    // Declared last because it is built from the members above; they are constructed before it and
    // destroyed after it.
    PrintServiceLink link{mqtt, logger, operations, engine, waits, 300};
};

TEST_F(PrintSendRecvTest, SubscribesItsThreeTopicsInOrder) {
    const std::vector<std::string> expected = {kPrefix + "result_status", kPrefix + "result_supply",
                                               kPrefix + "notice_status"};
    EXPECT_EQ(link.Topics(), expected);
    for (const auto& topic : expected) EXPECT_TRUE(mqtt.IsSubscribed(topic));
    link.ControlService(false);
    for (const auto& topic : expected) EXPECT_FALSE(mqtt.IsSubscribed(topic));
}

TEST_F(PrintSendRecvTest, OnlyTheNoticesOfTheLastAcceptedJobReachTheEngine) {
    // No job has been accepted yet. A notice with an empty print ID must not pass as a match for
    // that state, so it is logged as a mismatch and the engine sees nothing.
    ASSERT_TRUE(mqtt.Deliver(kPrefix + "notice_status", statusNotice("", 1)));
    EXPECT_TRUE(logger.Contains("印刷管理ID不一致"));
    EXPECT_EQ(report.Size(), 0u);

    acceptJob("R1", "JOB-1");
    EXPECT_EQ(link.SavePrintId(), "JOB-1");
    ASSERT_TRUE(mqtt.Deliver(kPrefix + "notice_status", statusNotice("JOB-1", 1)));
    ASSERT_EQ(report.Size(), 1u);
    EXPECT_EQ(report.Last().StatusPrint, 1);

    // Accepting JOB-2 replaces the saved ID, so the report count stays at 1 for the JOB-1 notice
    // and rises to 2 for the JOB-2 notice.
    acceptJob("R2", "JOB-2");
    ASSERT_TRUE(mqtt.Deliver(kPrefix + "notice_status", statusNotice("JOB-1", 5)));
    EXPECT_EQ(report.Size(), 1u);  // the older job is dropped
    ASSERT_TRUE(mqtt.Deliver(kPrefix + "notice_status", statusNotice("JOB-2", 5)));
    ASSERT_EQ(report.Size(), 2u);
    EXPECT_EQ(report.Last().StatusPrint, 5);
    EXPECT_EQ(report.Last().StatusResult, std::optional<bool>(true));
    EXPECT_EQ(printReport.Results(), (std::vector<std::string>{"JOB-1", "JOB-2"}));
}

TEST_F(PrintSendRecvTest, AnAnswerNobodyWaitsForChangesNothing) {
    acceptJob("R1", "JOB-1");
    // R9 was never registered, so JOB-9 neither replaces the saved ID nor reaches the callback.
    ASSERT_TRUE(mqtt.Deliver(kPrefix + "result_supply", supplyAnswer("R9", "JOB-9")));
    EXPECT_EQ(link.SavePrintId(), "JOB-1");
    EXPECT_EQ(printReport.Results(), std::vector<std::string>{"JOB-1"});

    // The print ID matches the saved job, but a message on result_status is just logged; the
    // engine is fed from notice_status.
    ASSERT_TRUE(mqtt.Deliver(kPrefix + "result_status", statusNotice("JOB-1", 2)));
    EXPECT_TRUE(logger.Contains("【res_status-"));
    EXPECT_EQ(report.Size(), 0u);

    // One body is cut-off JSON, the other is valid JSON but an array instead of an object. Both
    // are logged and leave the saved ID alone.
    ASSERT_TRUE(mqtt.Deliver(kPrefix + "result_supply", "{"));
    ASSERT_TRUE(mqtt.Deliver(kPrefix + "notice_status", "[1]"));
    EXPECT_TRUE(logger.Contains("printSendRecv RecvRequestSupply json.Unmarshal:"));
    EXPECT_TRUE(logger.Contains("通知受信[印刷制御] 受信データ不正:"));
    EXPECT_EQ(link.SavePrintId(), "JOB-1");
}

}  // namespace
