// The running service with its status, print and payment links: the simulator plays the
// peers; what the links do shows in the service's log and on the broker.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/service_fixture.h"

using namespace std::chrono_literals;
using testing_support::ServiceFixture;

namespace {

// Polls every 50 ms and returns at the first hit. The search starts from the beginning of the log,
// so text written before the call counts too. The check comes before the time test, so the log is
// read at least once even with a zero timeout.
bool waitForLog(ServiceFixture& f, const std::string& text, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        if (f.GetInstallation().Log().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

// Sends one message to each of the three links that it cannot use, and takes the matching log
// entry as proof that the link is subscribed.
TEST(SelvoPeersService, TheRunningServiceListensToTheStatusPrintAndPaymentServices) {
    ServiceFixture f;
    ASSERT_TRUE(f.Ready()) << f.Error();
    ASSERT_TRUE(f.StartService());
    ASSERT_TRUE(f.WaitServiceReady()) << f.Diagnostics();

    // No print job was accepted: a status notice of any job is not the service's.
    f.Sim().PublishRaw("/norva/helper/print/notice_status",
                       R"({"requestInfo":{"processId":"","pcId":"","requestId":""},)"
                       R"("result":true,"printId":"PRINT-9","statusPrint":5,"statusResult":true})");
    EXPECT_TRUE(waitForLog(f, "印刷管理ID不一致", 5s)) << f.Diagnostics();
    // The log entry above shows the notice has already been handled, so a short wait is enough to
    // show that no report followed.
    EXPECT_FALSE(f.WaitNotice("notice_report_status", nullptr, 500ms));

    // No sales request is pending here, yet the unreadable answer must still be logged.
    f.Sim().PublishRaw("/kor/selvo/payment/result_get_salesinfo", "<html>busy</html>");
    EXPECT_TRUE(waitForLog(f, "paymentSendRecv SendRequestGetSalesInfo json.Unmarshal:", 5s))
        << f.Diagnostics();

    f.Sim().PublishRaw("/kor/selvo/status/result_change_supply",
                       R"({"requestInfo":{"processId":"st","pcId":"","requestId":"late-1"},)"
                       R"("result":true})");
    // The bracketed text is the process id "st" and the request id "late-1" joined by a hyphen.
    EXPECT_TRUE(waitForLog(f, "待機情報無[st-late-1]", 5s)) << f.Diagnostics();
}

TEST(SelvoPeersService, AStoppedServiceDoesNotListenToThePaymentService) {
    ServiceFixture::Options options;
    options.extraSettings = "[SYSTEM]\nStartupStatus=1\n";
    ServiceFixture f(options);
    ASSERT_TRUE(f.Ready()) << f.Error();
    ASSERT_TRUE(f.StartService());
    // This service starts in the stopped state, so the first cash status serves as the sign that
    // it is up, in place of the ready check used in the other test.
    ASSERT_TRUE(f.WaitFirstCashStatus()) << f.Diagnostics();
    f.Sim().PublishRaw("/kor/selvo/payment/result_get_salesinfo", "<html>busy</html>");
    f.Sim().PublishRaw("/norva/helper/print/notice_status", R"({"printId":"PRINT-9"})");
    // The whole second passes when the text is absent. Both messages were published before it, so
    // the next check can read the log once without waiting again.
    EXPECT_FALSE(waitForLog(f, "json.Unmarshal", 1s));
    EXPECT_EQ(f.GetInstallation().Log().find("印刷管理ID不一致"), std::string::npos);
}

}  // namespace
