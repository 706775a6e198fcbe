#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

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

class ServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(broker.Started());
        ASSERT_TRUE(observer.Subscribe("#"));
        // The start-up waits for the data service's answer.
        ASSERT_TRUE(peers.Start(broker.Host(), broker.Port()));
    }

    std::unique_ptr<ServiceProcess> startService(const Installation& installation,
                                                 const std::string& outputName = "out.txt",
                                                 const std::vector<std::string>& extraEnv = {}) {
        return std::make_unique<ServiceProcess>(installation.Path(),
                                                installation.Path() + "/" + outputName, extraEnv);
    }

    // The start-up is complete once the service has announced itself (event 1).
    bool sawServiceStart() {
        return observer.WaitFor(
            [](auto& m) { return testing_support::IsSyslogEvent(m, "KRMY0001"); }, 10s);
    }

    // SIGTERM runs the shutdown, and the process ends with 0.
    static void stopCleanly(ServiceProcess& service) {
        service.Signal(SIGTERM);
        EXPECT_EQ(service.WaitExit(15s), 0) << service.Output();
    }

    Broker broker;
    TestMqttClient observer{broker.Host(), broker.Port()};
    sim::PeerSimulator peers;
};

TEST_F(ServiceTest, StartsAnnouncesAndStopsCleanlyOnSigterm) {
    Installation installation(broker.Port());
    auto service = startService(installation);
    ASSERT_TRUE(service->Started());

    TestMqttClient::Message started;
    ASSERT_TRUE(observer.WaitFor(
        [](auto& m) { return testing_support::IsSyslogEvent(m, "KRMY0001"); }, 10s, &started));
    const auto body = nlohmann::json::parse(started.body);
    EXPECT_EQ(body["logLevel"], "DEBUG");
    EXPECT_EQ(body["logSummary"], "サービス開始(入出金管理)");
    EXPECT_NE(body["logData"].get<std::string>().find("ファイルバージョン:"), std::string::npos);

    // Both connections are up, under their own client ids.
    const std::string brokerLog = TempFolder::ReadFile(broker.LogPath());
    EXPECT_NE(brokerLog.find(" as kor_money "), std::string::npos) << brokerLog;
    EXPECT_NE(brokerLog.find(" as kor_money_sys "), std::string::npos) << brokerLog;

    service->Signal(SIGTERM);
    EXPECT_TRUE(observer.WaitFor(
        [](auto& m) { return testing_support::IsSyslogEvent(m, "KRMY0003"); }, 10s));
    EXPECT_EQ(service->WaitExit(15s), 0);

    const std::string log = installation.Log();
    EXPECT_NE(log.find("[INFO ] "), std::string::npos);
    EXPECT_NE(log.find(" Program Start\n"), std::string::npos);
    EXPECT_NE(log.find(" config {MqttConf:{TCP:127.0.0.1 Port:" + std::to_string(broker.Port())),
              std::string::npos);
    EXPECT_NE(log.find(" statusService = true\n"), std::string::npos);
}

// The binary as a daemon's command line: help and version on stdout and exit 0, anything it
// does not know gives the usage and exit 2, and none of them starts the service.
TEST(CommandLine, HelpVersionAndUsageErrors) {
    TempFolder folder;
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        const char* text;
    };
    const std::vector<Case> cases{
        {{"--help"}, 0, "usage: kormy [--help | --version"},
        {{"-h"}, 0, "--version, -V"},
        {{"--version"}, 0, "kormy " KORMY_VERSION " (built "},
        {{"--bogus"}, 2, "kormy: unknown argument --bogus\nusage: kormy"},
        {{"start", "now"}, 2, "kormy: too many arguments after start"},
    };
    for (const Case& c : cases) {
        ServiceProcess run(folder.Path(), folder.Path() + "/out.txt", {}, KORMY_BINARY,
                           c.arguments);
        EXPECT_EQ(run.WaitExit(5s), c.exitCode) << c.arguments.front();
        EXPECT_NE(run.Output().find(c.text), std::string::npos) << run.Output();
        EXPECT_EQ(run.Output().find("Program Start"), std::string::npos);
    }
}

TEST_F(ServiceTest, SecondCopyOfTheSameInstallationExitsWithAMessage) {
    Installation installation(broker.Port());
    TempFolder runtimeA, runtimeB;
    // As under systemd, and as a copy started by hand with another runtime folder.
    auto first = startService(installation, "first.txt", {"RUNTIME_DIRECTORY=" + runtimeA.Path()});
    ASSERT_TRUE(sawServiceStart());

    auto second =
        startService(installation, "second.txt", {"RUNTIME_DIRECTORY=" + runtimeB.Path()});
    EXPECT_EQ(second->WaitExit(10s), 1);
    EXPECT_NE(second->Output().find("another copy already runs"), std::string::npos)
        << second->Output();
    EXPECT_NE(second->Output().find(installation.Path() + "/ini/kor_money.lock"),
              std::string::npos);

    // The first copy is undisturbed and still stops cleanly.
    stopCleanly(*first);
}

TEST_F(ServiceTest, PlantedLinkInsteadOfTheLockStopsTheStartWithoutTouchingItsTarget) {
    Installation installation(broker.Port());
    TempFolder elsewhere;
    std::filesystem::create_symlink(elsewhere.File("victim"),
                                    installation.Path() + "/ini/kor_money.lock");
    auto service = startService(installation);
    EXPECT_EQ(service->WaitExit(10s), 1);
    EXPECT_NE(service->Output().find("cannot lock"), std::string::npos) << service->Output();
    EXPECT_FALSE(std::filesystem::exists(elsewhere.File("victim")));
}

TEST_F(ServiceTest, ABadSettingsLineCostsOnlyItselfAndIsLogged) {
    // Line 8, in a second [MQTT] block: the broker address above must still be used.
    Installation installation(broker.Port(), "[MQTT]\noops this line has no equals\n");
    auto service = startService(installation);
    ASSERT_TRUE(sawServiceStart()) << service->Output();
    stopCleanly(*service);
    const std::string log = installation.Log();
    const auto at = log.find("iniファイル不正行を無視します file=" + installation.Path() +
                             "/ini/kor_money.ini line=8 err=");
    ASSERT_NE(at, std::string::npos) << log;
    const auto lineStart = log.rfind('\n', at);
    EXPECT_EQ(log.compare(lineStart == std::string::npos ? 0 : lineStart + 1, 8, "[ERROR] "), 0);
}

// A port typo must not put the service on another installation's broker (port 1883): it
// does not start, and says where the bad value is, on standard error and in the log.
TEST(Settings, AnUnusablePortStopsTheStartWithItsFileAndLine) {
    for (const std::string port : {"abc", "70000"}) {
        SCOPED_TRACE(port);
        // Line 8, in a second [MQTT] block that overrides the first.
        Installation installation(1883, "[MQTT]\nPort=" + port + "\n");
        ServiceProcess service(installation.Path(), installation.Path() + "/out.txt");
        EXPECT_EQ(service.WaitExit(10s), 78) << service.Output();
        const std::string where =
            installation.Path() + "/ini/kor_money.ini:8: [MQTT] Port=" + port + ": is ";
        EXPECT_NE(service.Output().find("kormy: " + where), std::string::npos) << service.Output();
        EXPECT_NE(service.Output().find("not starting"), std::string::npos) << service.Output();
        const std::string log = installation.Log();
        EXPECT_NE(log.find("[ERROR] "), std::string::npos) << log;
        EXPECT_NE(log.find(where), std::string::npos) << log;
        EXPECT_EQ(log.find("config {"), std::string::npos) << log;
    }
}

// A loopback port whose listener never accepts and whose queue is full: the kernel drops
// every further SYN, so a connect hangs as it does towards an address nothing answers.
class DeafListener {
  public:
    DeafListener() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_, 0) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
        for (int i = 0; i < kFillers; ++i) {
            const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            ::connect(filler, reinterpret_cast<sockaddr*>(&address), length);
            fillers_.push_back(filler);
        }
    }
    ~DeafListener() {
        for (int filler : fillers_) ::close(filler);
        if (listener_ >= 0) ::close(listener_);
    }
    DeafListener(const DeafListener&) = delete;
    DeafListener& operator=(const DeafListener&) = delete;
    int Port() const { return port_; }

  private:
    static constexpr int kFillers = 3;  // more than a backlog of 0 admits
    int listener_ = -1;
    int port_ = 0;
    std::vector<int> fillers_;
};

// SIGTERM must end the process with 0 within its budget (under 10 s) whatever the broker
// does: systemd counts anything else as a failed stop. Twenty stops in parallel, at
// staggered moments of the connect attempts: half towards an address of the documentation
// range, half towards a port that never answers.
TEST(Stop, SigtermExitsZeroWhileTheBrokerIsUnreachable) {
    constexpr int kStops = 20;
    constexpr auto kStagger = 137ms;  // spreads the signals over the 1 s connect retry
    DeafListener deaf;
    ASSERT_GT(deaf.Port(), 0);
    std::vector<std::unique_ptr<Installation>> installations;
    std::vector<std::unique_ptr<ServiceProcess>> services;
    for (int i = 0; i < kStops; ++i) {
        installations.push_back(
            i % 2 == 0 ? std::make_unique<Installation>(1883, "[MQTT]\nServer=192.0.2.1\n")
                       : std::make_unique<Installation>(deaf.Port()));
        services.push_back(std::make_unique<ServiceProcess>(
            installations.back()->Path(), installations.back()->Path() + "/out.txt"));
    }
    for (int i = 0; i < kStops; ++i)
        ASSERT_TRUE(services[i]->WaitForOutput("statusService = true", 10s))
            << services[i]->Output();
    std::vector<std::thread> stops;
    std::vector<std::optional<int>> codes(kStops);
    std::vector<std::chrono::milliseconds> took(kStops);
    for (int i = 0; i < kStops; ++i) {
        stops.emplace_back([&, i] {
            std::this_thread::sleep_for(kStagger * (i % 8));
            const auto start = std::chrono::steady_clock::now();
            services[i]->Signal(SIGTERM);
            codes[i] = services[i]->WaitExit(15s);
            took[i] = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - start);
        });
    }
    for (auto& stop : stops) stop.join();
    for (int i = 0; i < kStops; ++i) {
        EXPECT_EQ(codes[i], 0) << "stop " << i << " after " << took[i].count() << " ms\n"
                               << services[i]->Output();
        EXPECT_LT(took[i], 10s) << "stop " << i;
    }
}

// A broker that keeps the connections open but answers nothing (here: stopped) acknowledges
// no unsubscribe: each step of the stop waits only its own short part of the budget.
TEST_F(ServiceTest, SigtermWhileTheBrokerHangsExitsZeroWithinTheBudget) {
    Installation installation(broker.Port());
    auto service = startService(installation);
    ASSERT_TRUE(sawServiceStart()) << service->Output();
    broker.Freeze();
    const auto start = std::chrono::steady_clock::now();
    service->Signal(SIGTERM);
    EXPECT_EQ(service->WaitExit(15s), 0) << service->Output();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
    broker.Thaw();
}

TEST_F(ServiceTest, SigtermWhileWaitingForTheBrokerEndsTheProcess) {
    broker.Stop();
    Installation installation(broker.Port());
    auto service = startService(installation);
    ASSERT_TRUE(service->WaitForOutput("statusService = true", 10s)) << service->Output();
    EXPECT_FALSE(service->WaitExit(500ms).has_value());  // still waiting for the broker

    stopCleanly(*service);
}

TEST_F(ServiceTest, ConnectsOnceTheBrokerComesUp) {
    broker.Stop();
    Installation installation(broker.Port());
    auto service = startService(installation);
    ASSERT_TRUE(service->WaitForOutput("statusService = true", 10s));

    ASSERT_TRUE(broker.Start());
    TestMqttClient lateObserver(broker.Host(), broker.Port());
    ASSERT_TRUE(lateObserver.Subscribe("#"));
    EXPECT_TRUE(lateObserver.WaitFor(
        [](auto& m) { return testing_support::IsSyslogEvent(m, "KRMY0001"); }, 15s));

    stopCleanly(*service);
}

}  // namespace

namespace {

TEST_F(ServiceTest, AnswersTheCashStatusQuery) {
    Installation installation(broker.Port());
    auto service = startService(installation);
    ASSERT_TRUE(sawServiceStart());

    ASSERT_TRUE(observer.Publish("/kor/selvo/money/request_status_cash", "this is not JSON"));
    EXPECT_TRUE(observer.WaitFor(
        [](auto& m) { return testing_support::IsSyslogEvent(m, "KRMY111"); }, 10s));

    ASSERT_TRUE(
        observer.Publish("/kor/selvo/money/request_status_cash",
                         R"({"requestInfo":{"processId":"P","pcId":"C","requestId":"R"}})"));
    TestMqttClient::Message result;
    ASSERT_TRUE(observer.WaitForTopic("/kor/selvo/money/result_status_cash", 10s, &result));
    EXPECT_EQ(result.body.rfind(R"({"requestInfo":{"processId":"P","pcId":"C","requestId":"R"},)"
                                R"("result":true,"cashControlId":"","statusReady":true,)",
                                0),
              0u)
        << result.body;
    const auto body = nlohmann::ordered_json::parse(result.body);
    std::vector<std::string> keys;
    for (const auto& item : body.items()) keys.push_back(item.key());
    const std::vector<std::string> expected = {
        "requestInfo",         "result",        "cashControlId",      "statusReady",
        "statusMode",          "statusLine",    "statusError",        "statusCover",
        "statusAction",        "statusInsert",  "statusExit",         "statusRjbox",
        "billStatusTbl",       "coinStatusTbl", "billResidueInfoTbl", "coinResidueInfoTbl",
        "deviceStatusInfoTbl", "warningInfoTbl"};
    EXPECT_EQ(keys, expected);
    // The simulated unit answered the start-up's status request with its covers closed.
    EXPECT_EQ(body["statusCover"], true) << result.body;
    // The status the engine stored when it started.
    EXPECT_EQ(body["warningInfoTbl"], nlohmann::ordered_json::parse("[0,0,0,0,0,0,0,0,0,0]"));

    // The undecodable request got no answer: exactly one result crossed the broker.
    int results = 0;
    for (const auto& m : observer.Messages())
        if (m.topic == "/kor/selvo/money/result_status_cash") ++results;
    EXPECT_EQ(results, 1);

    stopCleanly(*service);
}

}  // namespace

namespace {

TEST_F(ServiceTest, SurvivesHostileBodiesAndKeepsAnswering) {
    Installation installation(broker.Port());
    auto service = startService(installation);
    ASSERT_TRUE(sawServiceStart());

    const std::string topic = "/kor/selvo/money/request_status_cash";
    const std::vector<std::string> bodies = {
        "",
        std::string(2 * 1024 * 1024, '{'),                    // above 1 MiB
        std::string(200000, '[') + std::string(200000, ']'),  // deep nesting
        // Shift-JIS from a legacy terminal: answered, the bad bytes replaced
        "{\"requestInfo\":{\"processId\":\"P\",\"pcId\":\"\x83\x65\",\"requestId\":\"legacy\"}}",
        std::string("\0\x01\x02{", 4),
        R"({"requestInfo":{"processId":1e999}})",
        R"({"requestInfo":"x","cashControlId":[1,2,3]})",
    };
    for (const auto& body : bodies) ASSERT_TRUE(observer.Publish(topic, body));
    // None of them stops the service: it answers the next good request.
    ASSERT_TRUE(observer.Publish(
        topic, R"({"requestInfo":{"processId":"P","pcId":"C","requestId":"after"}})"));
    TestMqttClient::Message result;
    EXPECT_TRUE(observer.WaitFor(
        [](auto& m) {
            return m.topic == "/kor/selvo/money/result_status_cash" &&
                   m.body.find("\"requestId\":\"after\"") != std::string::npos;
        },
        15s, &result));
    EXPECT_FALSE(service->WaitExit(100ms).has_value());
    TestMqttClient::Message legacy;
    ASSERT_TRUE(observer.WaitFor(
        [](auto& m) {
            return m.topic == "/kor/selvo/money/result_status_cash" &&
                   m.body.find("\"requestId\":\"legacy\"") != std::string::npos;
        },
        10s, &legacy));
    EXPECT_NE(legacy.body.find("\"pcId\":\"\xEF\xBF\xBD"
                               "e\""),
              std::string::npos)
        << legacy.body;

    stopCleanly(*service);
    EXPECT_NE(installation.Log().find("[ERROR] "), std::string::npos);
}

}  // namespace

namespace {

constexpr const char* kStatusCashTopic = "/kor/selvo/money/request_status_cash";
constexpr const char* kStatusCashResult = "/kor/selvo/money/result_status_cash";

// A status query whose requestId is `requestIdJson`, already in JSON string form.
std::string statusCashRequest(const std::string& requestIdJson, const std::string& extra = "") {
    return R"({"requestInfo":{"processId":"P","pcId":"C","requestId":")" + requestIdJson + "\"}" +
           extra + "}";
}

uintmax_t logFolderBytes(const Installation& installation) {
    uintmax_t total = 0;
    for (const auto& entry : std::filesystem::directory_iterator(installation.Path() + "/log"))
        if (entry.is_regular_file()) total += entry.file_size();
    return total;
}

// The [Send] line is written after the publication, so it may trail the result a little.
bool waitForLog(const Installation& installation, const std::string& text,
                std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        if (installation.Log().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

std::string sendLineOf(const std::string& requestId) {
    return std::string("[Send](MQTT)") + kStatusCashResult +
           R"(,{"requestInfo":{"processId":"P","pcId":"C","requestId":")" + requestId + "\"}";
}

TEST_F(ServiceTest, ValuesFromTheWireCannotForgeLogLines) {
    Installation installation(broker.Port());
    auto service = startService(installation);
    ASSERT_TRUE(sawServiceStart());

    // A raw line break in a body that is no JSON, then an escaped one inside a good request.
    ASSERT_TRUE(observer.Publish(kStatusCashTopic, "x\n[ERROR] 2026/01/01 forged raw\r\n"));
    ASSERT_TRUE(observer.Publish(kStatusCashTopic,
                                 statusCashRequest(R"(\n[ERROR] 2026/01/01 forged\u001b[2J)")));
    ASSERT_TRUE(observer.WaitFor(
        [](auto& m) {
            return m.topic == kStatusCashResult && m.body.find("forged") != std::string::npos;
        },
        10s));
    stopCleanly(*service);

    const std::string log = installation.Log();
    EXPECT_EQ(log.find("\n[ERROR] 2026/01/01"), std::string::npos) << log;
    EXPECT_EQ(log.find('\x1b'), std::string::npos);
    // The decoded request id is still there, escaped.
    EXPECT_NE(log.find("- RequestID \\n[ERROR] 2026/01/01 forged\\x1b[2J\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("x\\n[ERROR] 2026/01/01 forged raw\\r\\n\n"), std::string::npos) << log;
}

TEST_F(ServiceTest, LargeBodyAddsOnlyACutCopyToTheLog) {
    Installation installation(broker.Port());
    auto service = startService(installation);
    ASSERT_TRUE(sawServiceStart());
    // Once a first answer is logged the start-up lines are behind us.
    ASSERT_TRUE(observer.Publish(kStatusCashTopic, statusCashRequest("warm-up")));
    ASSERT_TRUE(waitForLog(installation, sendLineOf("warm-up"), 10s));
    const uintmax_t before = logFolderBytes(installation);

    const std::string head = statusCashRequest("big", R"(,"pad":")");
    const std::size_t size = 1024 * 1024 - 16;
    const std::string body =
        head.substr(0, head.size() - 1) + std::string(size - head.size() - 1, 'x') + "\"}";
    ASSERT_EQ(body.size(), size);
    ASSERT_TRUE(observer.Publish(kStatusCashTopic, body));
    ASSERT_TRUE(waitForLog(installation, sendLineOf("big"), 10s));

    EXPECT_LE(logFolderBytes(installation) - before, 40u * 1024);
    EXPECT_NE(installation.Log().find("...(cut, " + std::to_string(size) + " bytes)"),
              std::string::npos);
    stopCleanly(*service);
}

}  // namespace
