#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>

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
    EXPECT_FALSE(f.WaitMessage(testing_support::kSyslogTopic, [](auto& b) { return isEvent(b, "KRMY0001"); },
                               3s));
    ASSERT_TRUE(f.Sim().WaitForRequests(kTermInfoRequest, 2, 10s)) << f.Diagnostics();
    const auto asked = f.Sim().Received(kTermInfoRequest);
    EXPECT_EQ(requestIdOf(asked[0]), requestIdOf(asked[1]));
    EXPECT_NE(requestIdOf(asked[0]), "");

    EXPECT_TRUE(f.WaitMessage(testing_support::kSyslogTopic, [](auto& b) { return isEvent(b, "KRMY0001"); }))
        << f.Diagnostics();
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

TEST(StartUp, StopsCleanlyWhileTheDataServiceIsSilent) {
    ServiceFixture f;
    ASSERT_TRUE(f.Ready()) << f.Error();
    f.Sim().StaySilent(kTermInfoRequest, sim::PeerSimulator::kAlways);
    ASSERT_TRUE(f.StartService());
    ASSERT_TRUE(f.Sim().WaitForRequests(kTermInfoRequest, 1, 10s)) << f.Diagnostics();

    f.Service().Signal(SIGTERM);
    EXPECT_TRUE(f.WaitMessage(testing_support::kSyslogTopic, [](auto& b) { return isEvent(b, "KRMY0003"); }))
        << f.Diagnostics();
    EXPECT_EQ(f.Service().WaitExit(15s), 0) << f.Diagnostics();
    EXPECT_FALSE(f.WaitMessage(testing_support::kSyslogTopic, [](auto& b) { return isEvent(b, "KRMY0001"); },
                               100ms));
}

// Stopped links could not receive the answers: the start-up skips the initial exchanges.
TEST(StartUp, AStoppedServiceSkipsThePeerExchangesAndSaysSo) {
    ServiceFixture::Options options;
    options.extraSettings = "[SYSTEM]\nStartupStatus=1\n";
    ServiceFixture f(options);
    ASSERT_TRUE(f.Ready()) << f.Error();
    ASSERT_TRUE(f.StartService());

    EXPECT_TRUE(f.WaitMessage(testing_support::kSyslogTopic, [](auto& b) { return isEvent(b, "KRMY0001"); }))
        << f.Diagnostics();
    const auto notice = f.WaitNotice("notice_status_service");
    ASSERT_TRUE(notice) << f.Diagnostics();
    EXPECT_EQ((*notice)["statusService"], false);
    const auto state = f.WaitServiceReady();
    ASSERT_TRUE(state) << f.Diagnostics();
    EXPECT_EQ((*state)["statusService"], false);
    EXPECT_EQ(f.Sim().ReceivedCount(kTermInfoRequest), 0u);

    const auto stopAt = std::chrono::steady_clock::now();
    f.Service().Signal(SIGTERM);
    EXPECT_EQ(f.Service().WaitExit(15s), 0) << f.Diagnostics();
    EXPECT_LT(std::chrono::steady_clock::now() - stopAt, 4s);
}

}  // namespace
