#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>

#include "sim/dbdata_simulator.h"
#include "support/service_fixture.h"

using namespace std::chrono_literals;
using testing_support::ServiceFixture;
using Json = ServiceFixture::Json;

namespace {

constexpr const char* kTermInfoRequest = "request_get_terminfo_now";

bool isEvent(const Json& body, const std::string& code) {
    return body.value("requestId", "") == code;
}

std::string requestIdOf(const std::string& body) {
    const Json json = Json::parse(body, nullptr, false);
    if (!json.is_object() || !json.contains("requestInfo")) return "";
    return json["requestInfo"].value("requestId", "");
}

// While the data service is silent the service asks again every 5 s with the same header,
// and it is not ready before an answer; then it announces itself and answers the state query.
TEST(StartUp, WaitsForTheDataServiceThenAnnouncesTheRunningService) {
    ServiceFixture f;
    ASSERT_TRUE(f.Ready()) << f.Error();
    f.Sim().StaySilent(kTermInfoRequest, 1);
    ASSERT_TRUE(f.StartService());

    ASSERT_TRUE(f.Sim().WaitForRequests(kTermInfoRequest, 1, 10s)) << f.Diagnostics();
    EXPECT_FALSE(f.WaitMessage(
        testing_support::kSyslogTopic, [](auto& b) { return isEvent(b, "KRMY0001"); }, 3s));
    ASSERT_TRUE(f.Sim().WaitForRequests(kTermInfoRequest, 2, 10s)) << f.Diagnostics();
    const auto asked = f.Sim().Received(kTermInfoRequest);
    EXPECT_EQ(requestIdOf(asked[0]), requestIdOf(asked[1]));
    EXPECT_NE(requestIdOf(asked[0]), "");

    EXPECT_TRUE(f.WaitMessage(testing_support::kSyslogTopic, [](auto& b) {
        return isEvent(b, "KRMY0001");
    })) << f.Diagnostics();
    const auto notice = f.WaitNotice("notice_status_service");
    ASSERT_TRUE(notice) << f.Diagnostics();
    EXPECT_EQ(*notice, Json::parse(R"({"statusService":true})"));
    const auto state = f.WaitServiceReady();
    ASSERT_TRUE(state) << f.Diagnostics();
    EXPECT_EQ((*state)["result"], true);
    EXPECT_EQ((*state)["statusService"], true);

    f.Service().Signal(SIGTERM);
    EXPECT_EQ(f.Service().WaitExit(15s), 0) << f.Diagnostics();
}

// The peers are asked in the order of the start-up: data service, then the unit's balance,
// then the unit's status; only then does the service announce itself.
TEST(StartUp, AsksThePeersInOrderBeforeItAnnouncesItself) {
    ServiceFixture f;
    ASSERT_TRUE(f.Ready()) << f.Error();
    ASSERT_TRUE(f.StartService());
    ASSERT_TRUE(f.WaitServiceReady()) << f.Diagnostics();

    std::vector<std::string> order;
    for (const auto& m : f.Observer().Messages()) {
        for (const char* topic :
             {"/kor/helper/dbdata/request_get_terminfo_now",
              "/kor/helper/cashctl/request_amount_status", "/kor/helper/cashctl/request_status"}) {
            if (m.topic == topic && (order.empty() || order.back() != topic))
                order.push_back(topic);
        }
        if (testing_support::IsSyslogEvent(m, "KRMY0001")) order.push_back("event 1");
    }
    const std::vector<std::string> expected = {"/kor/helper/dbdata/request_get_terminfo_now",
                                               "/kor/helper/cashctl/request_amount_status",
                                               "/kor/helper/cashctl/request_status", "event 1"};
    EXPECT_EQ(order, expected) << f.Diagnostics();
}

// The safe the data service remembers is compared with the unit's count at start-up.
TEST(StartUp, AMissingNoteInTheRememberedSafeIsReportedAsADiscrepancy) {
    for (const bool missing : {true, false}) {
        ServiceFixture::Options options;
        options.extraSettings = "[PROGRAM]\nMaintenanceModeStatus=1\n";
        ServiceFixture f(options);
        ASSERT_TRUE(f.Ready()) << f.Error();
        CountTbl26 remembered = f.Sim().Stock();
        if (missing) remembered[3] -= 1;  // one 1000-yen note fewer
        f.Sim().SetTermInfo(sim::TermInfoWithStock(remembered));
        ASSERT_TRUE(f.StartService());
        ASSERT_TRUE(f.WaitServiceReady()) << f.Diagnostics();

        const auto flagged = f.WaitNotice(
            "notice_status_cash",
            [](const Json& n) { return n.value("errorCode", "") == "KRMYE100"; },
            missing ? 10s : 1s);
        EXPECT_EQ(flagged.has_value(), missing) << f.Diagnostics();
        if (missing && flagged) {
            EXPECT_EQ((*flagged)["statusError"], false);
            EXPECT_NE((*flagged).value("errorDetail", "").find("不一致金種[ 千円 ]"),
                      std::string::npos)
                << flagged->dump();
        }
    }
}

TEST(StartUp, StopsCleanlyWhileTheDataServiceIsSilent) {
    ServiceFixture f;
    ASSERT_TRUE(f.Ready()) << f.Error();
    f.Sim().StaySilent(kTermInfoRequest, sim::PeerSimulator::kAlways);
    ASSERT_TRUE(f.StartService());
    ASSERT_TRUE(f.Sim().WaitForRequests(kTermInfoRequest, 1, 10s)) << f.Diagnostics();

    f.Service().Signal(SIGTERM);
    EXPECT_TRUE(f.WaitMessage(testing_support::kSyslogTopic, [](auto& b) {
        return isEvent(b, "KRMY0003");
    })) << f.Diagnostics();
    EXPECT_EQ(f.Service().WaitExit(15s), 0) << f.Diagnostics();
    EXPECT_FALSE(f.WaitMessage(
        testing_support::kSyslogTopic, [](auto& b) { return isEvent(b, "KRMY0001"); }, 100ms));
}

// Stopped links could not receive the answers: the start-up skips the initial exchanges.
TEST(StartUp, AStoppedServiceSkipsThePeerExchangesAndSaysSo) {
    ServiceFixture::Options options;
    options.extraSettings = "[SYSTEM]\nStartupStatus=1\n";
    ServiceFixture f(options);
    ASSERT_TRUE(f.Ready()) << f.Error();
    ASSERT_TRUE(f.StartService());

    EXPECT_TRUE(f.WaitMessage(testing_support::kSyslogTopic, [](auto& b) {
        return isEvent(b, "KRMY0001");
    })) << f.Diagnostics();
    const auto notice = f.WaitNotice("notice_status_service");
    ASSERT_TRUE(notice) << f.Diagnostics();
    EXPECT_EQ((*notice)["statusService"], false);
    const auto state = f.WaitServiceReady();
    ASSERT_TRUE(state) << f.Diagnostics();
    EXPECT_EQ((*state)["statusService"], false);
    EXPECT_EQ(f.Sim().ReceivedCount(kTermInfoRequest), 0u);
    for (const auto& m : f.Observer().Messages())
        EXPECT_EQ(m.topic.rfind("/kor/helper/", 0), std::string::npos) << m.topic;

    const auto stopAt = std::chrono::steady_clock::now();
    f.Service().Signal(SIGTERM);
    EXPECT_EQ(f.Service().WaitExit(15s), 0) << f.Diagnostics();
    EXPECT_LT(std::chrono::steady_clock::now() - stopAt, 3s);
}

}  // namespace
