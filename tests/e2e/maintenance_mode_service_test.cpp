/*
 * Sends maintenance mode requests to the service process over a broker and checks each one in
 * several places: the result, the system log event, and the settings file the service rewrites.
 * Each test first writes an installation with its own leftover values, then starts the service on
 * it, sends requests one at a time, and stops it. Results and tables are compared as text, so key
 * order and spacing count. The simulated peers supply the cash on hand that the tables are
 * expected to hold.
 */
#include <fmt/core.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "pkg/file/ini_file.h"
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

constexpr const char* kRequestTopic = "/kor/selvo/money/request_maintenance_mode";
constexpr const char* kResultTopic = "/kor/selvo/money/result_maintenance_mode";
// One zero for each entry of a count table, written without spaces as asIniArray does, because the
// comparison is on text.
const std::string kZeros = "[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]";
// These are looked up in the file letter by letter, so the spelling has to stay the same as the
// service writes it.
const char* const kAggregateKeys[] = {"BeforeAmountCountTbl", "BeforeReplenishCountTbl",
                                      "RepelenishCountTbl",   "BeforeCollectCountTbl",
                                      "CollectCountTbl",      "AfterAmountCountTbl",
                                      "SalesCollectCountTbl"};

// The id is pasted in unescaped, so it must not contain quotes or backslashes.
std::string header(const std::string& requestId) {
    return R"({"processId":"P","pcId":"C","requestId":")" + requestId + "\"}";
}

std::string request(const std::string& requestId, int mode, bool action) {
    return R"({"requestInfo":)" + header(requestId) + R"(,"mode":)" + std::to_string(mode) +
           R"(,"action":)" + (action ? "true" : "false") + "}";
}

std::string success(const std::string& requestId) {
    return R"({"requestInfo":)" + header(requestId) + R"(,"result":true})";
}

// An unknown mode and a body that does not decode get this same answer; only the requestId tells
// them apart.
std::string failure(const std::string& requestId) {
    return R"({"requestInfo":)" + header(requestId) +
           R"(,"result":false,"errorCode":"KORMY999","errorDetail":"内部エラー"})";
}

// A count table as the settings file holds it.
std::string asIniArray(const CountTbl26& table) {
    // A table starting 7, 0, 3 becomes "[7,0,3,0,...]", with all its entries written out, trailing
    // zeros included.
    std::string text = "[";
    for (std::size_t i = 0; i < table.size(); ++i)
        text += (i == 0 ? "" : ",") + std::to_string(table[i]);
    return text + "]";
}

// SetUp leaves the service out, because its settings differ from test to test and must be on disk
// before it starts.
class MaintenanceModeE2eTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(broker.Started());
        ASSERT_TRUE(observer.Subscribe("#"));
        // The start-up waits for the data service's answer.
        ASSERT_TRUE(peers.Start(broker.Host(), broker.Port()));
    }

    void start(const Installation& installation) {
        service =
            std::make_unique<ServiceProcess>(installation.Path(), installation.Path() + "/out.txt");
        ASSERT_TRUE(observer.WaitFor(
            [](auto& m) { return testing_support::IsSyslogEvent(m, "KRMY0001"); }, 10s))
            << service->Output();
    }

    // Publishes a request and returns its result ("" when none came). The system-log event
    // goes out on the same connection just before the result, so it has arrived by then.
    std::string send(const std::string& requestId, const std::string& body) {
        // EXPECT rather than ASSERT, which cannot be used in a function that returns a value.
        EXPECT_TRUE(observer.Publish(kRequestTopic, body));
        TestMqttClient::Message result;
        // The closing quote is part of the pattern, so "end" would not match an id that merely
        // begins with it. Ids must differ within a test, or an earlier result could be returned.
        const std::string id = "\"requestId\":\"" + requestId + "\"";
        observer.WaitFor(
            [&](auto& m) {
                return m.topic == kResultTopic && m.body.find(id) != std::string::npos;
            },
            10s, &result);
        return result.body;
    }

    // The observer is not cleared between requests, so the number is a running total: the second
    // success of a test is expected as 2, not 1.
    int events(const std::string& code) const {
        int count = 0;
        for (const auto& m : observer.Messages())
            count += testing_support::IsSyslogEvent(m, code) ? 1 : 0;
        return count;
    }

    // Loads the file anew on each call and so sees the latest write. The marker "<missing>" stands
    // for an unreadable file or an absent key, which keeps both apart from a key with an empty
    // value.
    static std::string value(const Installation& installation, const std::string& section,
                             const std::string& key) {
        const auto loaded = file::IniFile::Load(installation.Path() + "/ini/kor_money.ini");
        std::string text;
        if (!loaded.Ok() || !loaded.file.Get(section, key, text)) return "<missing>";
        return text;
    }

    // Called while the test's local installation still exists; the service is a fixture member and
    // would otherwise outlive it.
    void stopCleanly() {
        service->Signal(SIGTERM);
        EXPECT_EQ(service->WaitExit(15s), 0) << service->Output();
    }

    Broker broker;
    // Members are initialised in the order of their declaration, so the broker has to stay above
    // the observer that asks it for host and port.
    TestMqttClient observer{broker.Host(), broker.Port()};
    sim::PeerSimulator peers;
    std::unique_ptr<ServiceProcess> service;
};

TEST_F(MaintenanceModeE2eTest, ReplenishmentStartsAndEndsAndAnUnknownOperationChangesNothing) {
    // The 9s must be overwritten by the start and the sales table must survive it, so both begin
    // with values that are neither zero nor the stock.
    Installation installation(broker.Port(),
                              "[PROGRAM]\nMaintenanceModeStatus=4\n"
                              "[AggregateData_1]\nSalesCollectCountTbl=[7,0,3]\n"
                              "BeforeAmountCountTbl=[9,9,9]\n");
    start(installation);
    const std::string file = installation.Path() + "/ini/kor_money.ini";

    EXPECT_EQ(send("start", request("start", 1, true)), success("start"));
    EXPECT_EQ(events("KRMY126"), 1);
    // Starting mode 1 moves the stored status from 4 to 1; ending it below moves it on to 2.
    EXPECT_EQ(value(installation, "PROGRAM", "MaintenanceModeStatus"), "1");
    // The before tables are the cash on hand (restored from the data service at start-up,
    // which keeps the simulated unit's stock); the rest stay.
    EXPECT_EQ(value(installation, "AggregateData_1", "BeforeAmountCountTbl"),
              asIniArray(peers.Stock()));
    // The three values given come back padded with zeros to full length: the table is rewritten,
    // but its counts are kept.
    EXPECT_EQ(value(installation, "AggregateData_1", "SalesCollectCountTbl"),
              "[7,0,3,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]");

    // A copy of the whole file, so that after both refused requests a change to any key would
    // show.
    const std::string running = TempFolder::ReadFile(file);
    EXPECT_EQ(send("unknown", request("unknown", 5, true)), failure("unknown"));
    EXPECT_EQ(events("KRMY127"), 1);
    // A body that does not decode is answered too, with the header it carried.
    EXPECT_EQ(send("garbled", R"({"requestInfo":)" + header("garbled") + R"(,"mode":"one"})"),
              failure("garbled"));
    EXPECT_EQ(events("KRMY127"), 2);
    EXPECT_EQ(TempFolder::ReadFile(file), running);

    EXPECT_EQ(send("end", request("end", 1, false)), success("end"));
    EXPECT_EQ(events("KRMY126"), 2);
    EXPECT_EQ(value(installation, "PROGRAM", "MaintenanceModeStatus"), "2");
    // The end clears the sales table too, which the start had left alone.
    for (const char* key : kAggregateKeys)
        EXPECT_EQ(value(installation, "AggregateData_1", key), kZeros) << key;

    stopCleanly();
}

TEST_F(MaintenanceModeE2eTest, AFreshStartSeedsBothOperationsWithTheCashOnHand) {
    // Both sections begin with nonzero leftovers, since a table that was empty from the start
    // could not show that it was cleared.
    Installation installation(broker.Port(),
                              "[PROGRAM]\nMaintenanceModeStatus=2\n"
                              "[AggregateData_1]\nAfterAmountCountTbl=[1,2,3]\n"
                              "RepelenishCountTbl=[5]\n"
                              "[AggregateData_100]\nAfterAmountCountTbl=[4]\n"
                              "SalesCollectCountTbl=[6]\n");
    start(installation);

    EXPECT_EQ(send("fresh", request("fresh", 0, true)), success("fresh"));
    EXPECT_EQ(events("KRMY126"), 1);
    EXPECT_EQ(value(installation, "PROGRAM", "MaintenanceModeStatus"), "4");
    // The cash on hand, restored from the data service at start-up, seeds the before and
    // after tables; everything else is cleared.
    const CountTbl26 cash = peers.Stock();
    for (const char* section : {"AggregateData_1", "AggregateData_100"}) {
        // The copy into a std::string makes the comparisons below compare text; on plain char
        // pointers they would compare addresses.
        for (const std::string key : kAggregateKeys) {
            const bool seeded = key == "BeforeAmountCountTbl" || key == "AfterAmountCountTbl";
            EXPECT_EQ(value(installation, section, key), seeded ? asIniArray(cash) : kZeros)
                << section << " " << key;
        }
    }

    // The log is searched only after the process has ended, when nothing more can be written to
    // it.
    stopCleanly();
    // What the reports will print is in the log as of this request.
    const std::string printed =
        fmt::format(" [締め]処理後有高金種 [{} {} {}", cash[0], cash[1], cash[2]);
    // Only the first three counts are compared, and the bracket is left open because more follow:
    // a stock starting 5, 6, 7 is searched for as "[5 6 7".
    EXPECT_NE(installation.Log().find(printed), std::string::npos);
}

}  // namespace
