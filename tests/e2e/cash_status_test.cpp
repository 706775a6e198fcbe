/*
 * Launches the service process against a broker of its own and simulated peers, then checks the
 * cash status notice that its start publishes and that its stop publishes none. The order carries
 * the test: the observer subscribes to every topic and the peers start before the service does, so
 * nothing from the start-up is missed. The service then gets its signal only after its start
 * event, and the log is read after it has exited.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sim/peer_simulator.h"
#include "support/broker.h"
#include "support/service_process.h"
#include "support/test_mqtt_client.h"

using namespace std::chrono_literals;
using testing_support::Broker;
using testing_support::Installation;
using testing_support::ServiceProcess;
using testing_support::TestMqttClient;

namespace {

constexpr const char* kCashStatusTopic = "/kor/selvo/money/notice_status_cash";

TEST(CashStatusNotice, TheEngineStartPublishesTheInitialStatusAndTheStopPublishesNothing) {
    Broker broker;
    ASSERT_TRUE(broker.Started());
    TestMqttClient observer(broker.Host(), broker.Port());
    ASSERT_TRUE(observer.Subscribe("#"));
    sim::PeerSimulator peers;
    ASSERT_TRUE(peers.Start(broker.Host(), broker.Port()));
    Installation installation(broker.Port());
    ServiceProcess service(installation.Path(), installation.Path() + "/out.txt");
    ASSERT_TRUE(service.Started());

    TestMqttClient::Message first;
    ASSERT_TRUE(observer.WaitForTopic(kCashStatusTopic, 10s, &first)) << service.Output();
    const auto status = nlohmann::ordered_json::parse(first.body);
    // The whole body is compared, so a missing or an additional key fails just as a wrong value
    // does.
    const auto expected = nlohmann::ordered_json::parse(R"({
        "cashControlId": "", "statusReady": true, "statusMode": 1, "statusLine": true,
        "statusError": true, "statusCover": false, "statusAction": 0, "statusInsert": false,
        "statusExit": false, "statusRjbox": false,
        "billStatusTbl": {"statusUnitSet": false, "statusInCassette": false,
                          "statusOutCassette": false},
        "coinStatusTbl": {"statusUnitSet": false, "statusInCassette": false,
                          "statusOutCassette": false},
        "billResidueInfoTbl": [], "coinResidueInfoTbl": [],
        "deviceStatusInfoTbl": ["", "", "", "", "", ""],
        "warningInfoTbl": [0, 0, 0, 0, 0, 0, 0, 0, 0, 0]})");
    EXPECT_EQ(status, expected) << first.body;
    // Keys in the documented order, not sorted.
    EXPECT_EQ(first.body.rfind(R"({"cashControlId":"","statusReady":true,)", 0), 0u) << first.body;
    // The publication is reported to the system log (event 39).
    EXPECT_TRUE(observer.WaitFor(
        [](auto& m) { return testing_support::IsSyslogEvent(m, "KRMY309"); }, 10s));

    // Waiting for this event keeps the signal from landing in the middle of the start-up.
    ASSERT_TRUE(observer.WaitFor(
        [](auto& m) { return testing_support::IsSyslogEvent(m, "KRMY0001"); }, 10s));
    service.Signal(SIGTERM);
    EXPECT_EQ(service.WaitExit(15s), 0) << service.Output();
    // The stopped status is stored, not published (the start-up's exchanges with the unit
    // may have published its own view meanwhile).
    EXPECT_FALSE(observer.WaitFor(
        [](auto& m) {
            // The initial notice carries statusLine true and other start-up notices may be on
            // record too, so the topic alone would prove nothing; only a body with statusLine
            // false counts as a stop notice.
            return m.topic == kCashStatusTopic &&
                   m.body.find(R"("statusLine":false)") != std::string::npos;
        },
        1s));
    const std::string log = installation.Log();
    EXPECT_NE(log.find("korMoneyHandler Start"), std::string::npos);
    EXPECT_NE(log.find("korMoneyHandler Stop"), std::string::npos);
}

}  // namespace
