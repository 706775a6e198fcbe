/*
 * Sends JSON requests to the maintenance mode handler over a fake MQTT client and checks what
 * comes back: the result message, the syslog event, the log lines and the changes in the real
 * managers behind it. The deliver helper isolates the messages one request caused, so several
 * requests can follow each other in a test. Cases cover a normal start and end, an unknown mode
 * during a running operation, bodies that cannot be decoded, and unsubscribing.
 */
#include "interfaces/operations/maintenance_mode.h"

#include <gtest/gtest.h>

#include "support/fake_logger.h"
#include "support/fake_mqtt.h"
#include "support/settings_folder.h"
#include "usecases/syslog_manager.h"

namespace {

constexpr const char* kRequestTopic = "/kor/selvo/money/request_maintenance_mode";
constexpr const char* kResultTopic = "/kor/selvo/money/result_maintenance_mode";
// Results are compared as text, so key order and the absence of spaces matter here.
constexpr const char* kHeader = R"({"processId":"P","pcId":"C","requestId":"R"})";

// Assembled as text so that the header in the request is character for character the one expected
// in the answer.
std::string body(int64_t mode, bool action) {
    return std::string(R"({"requestInfo":)") + kHeader + R"(,"mode":)" + std::to_string(mode) +
           R"(,"action":)" + (action ? "true" : "false") + "}";
}

const std::string kSuccess = std::string(R"({"requestInfo":)") + kHeader + R"(,"result":true})";
// The same code and text are expected for a refused mode and for a body that cannot be decoded;
// only the header may differ.
const std::string kFailure =
    std::string(R"({"requestInfo":)") + kHeader +
    R"(,"result":false,"errorCode":"KORMY999","errorDetail":"内部エラー"})";

// Only index 5 is set, which makes the count the sixth number when the table is printed in the
// log.
SortInfoTbl cashOnHand(int64_t count) {
    SortInfoTbl record;
    record.ExCountTbl[5] = count;
    return record;
}

class MaintenanceModeHandlerTest : public ::testing::Test {
  protected:
    // The handler and all it depends on are built by the member initializers before this body
    // runs. Start makes the subscription that deliver relies on.
    MaintenanceModeHandlerTest() { handler->Start(); }

    // The result of one request, and the events it raised.
    std::string deliver(const std::string& request) {
        // Messages from earlier requests stay in the fake's list, so remembering its length lets
        // the loop look at new ones only.
        const std::size_t before = mqtt.Published().size();
        EXPECT_TRUE(mqtt.Deliver(kRequestTopic, request));
        // Stays empty when nothing was published on the result topic. The answer is read straight
        // after Deliver returns, so the handler has to publish before then.
        std::string result;
        events.clear();
        const auto published = mqtt.Published();
        for (std::size_t i = before; i < published.size(); ++i) {
            if (published[i].topic == kResultTopic) result = published[i].body;
            if (published[i].topic == topics::kSyslogRequest) {
                // The event code is read from the requestId field of the syslog message. The
                // searched text is 13 characters long, so at + 13 is the first character of the
                // value, and a code such as KRMY126 takes the next 7.
                const auto at = published[i].body.find("\"requestId\":\"");
                events.push_back(published[i].body.substr(at + 13, 7));
            }
        }
        return result;
    }

    // Declaration order is construction order: each object stands below those it is given. The
    // handler follows all its dependencies and is therefore destroyed before them.
    SettingsFolder settings;
    config::Configuration config = settings.Load();
    FakeLogger logger;
    FakeMqtt mqtt;
    IniService ini{logger, settings.Path()};
    SafeInfoManager safe{logger, ini, config};
    AggregateManager aggregates{logger, config, safe, ini};
    MaintenanceModeManager maintenance{logger, config, aggregates, safe, ini};
    std::unique_ptr<SystemLogEvents> syslog = NewSyslogManager(mqtt);
    std::unique_ptr<ErrorTable> errors = NewErrorManager();
    std::unique_ptr<MaintenanceModeOperation> handler =
        NewRequestMaintenanceMode(mqtt, logger, *syslog, *errors, aggregates, safe, maintenance);
    // Codes raised by the latest deliver call only; each call clears the list first.
    std::vector<std::string> events;
    KorContext ctx;
};

TEST_F(MaintenanceModeHandlerTest, StartAndEndAnswerSuccessWithEvent47) {
    safe.UpdateAllLogicalCashAvailable(ctx, cashOnHand(3));
    EXPECT_EQ(deliver(body(1, true)), kSuccess);
    EXPECT_EQ(events, std::vector<std::string>{"KRMY126"});
    // The count of 3 set before the request shows that the start took its snapshot from the safe.
    EXPECT_EQ(aggregates.GetAggregateSafeInfo(ctx, 1).Info.BeforeAmountCountTbl[5], 3);
    EXPECT_TRUE(logger.Contains("START:要求受信 request_maintenance_mode 保守業務モード要求"));
    EXPECT_TRUE(logger.Contains("】- RequestID R"));
    EXPECT_TRUE(logger.Contains("[DEBUG] 保守モード操作時点保持データ"));
    EXPECT_TRUE(logger.Contains("[DEBUG] [補充]処理前有高金種 [0 0 0 0 0 3 0"));

    EXPECT_EQ(deliver(body(1, false)), kSuccess);
    // The end raises the same event code as the start.
    EXPECT_EQ(events, std::vector<std::string>{"KRMY126"});
    EXPECT_EQ(settings.Value("PROGRAM", "MaintenanceModeStatus"), "2");
    EXPECT_EQ(aggregates.GetAggregateSafeInfo(ctx, 1).Info, AggregateSafeInfo{});
}

TEST_F(MaintenanceModeHandlerTest, AnUnknownOperationLeavesTheRunningOneUntouched) {
    safe.UpdateAllLogicalCashAvailable(ctx, cashOnHand(3));
    ASSERT_EQ(deliver(body(1, true)), kSuccess);
    // CountTbl26{9} puts 9 at index 0 and zeros elsewhere. With it the record holds more than the
    // start's snapshot, so a clear or a fresh snapshot would both be noticed.
    aggregates.UpdateAggregateCountTbl(ctx, 1, kAggregateSalesCollect, CountTbl26{9});
    const AggregateSafeInfo running = aggregates.GetAggregateSafeInfo(ctx, 1).Info;
    // The safe moves on: a second snapshot would show in the before tables.
    safe.UpdateAllLogicalCashAvailable(ctx, cashOnHand(50));
    // The whole file is kept as text, so a change to any setting would show, not just one to the
    // maintenance status.
    const std::string file = settings.Text();

    EXPECT_EQ(deliver(body(5, true)), kFailure);
    EXPECT_EQ(events, std::vector<std::string>{"KRMY127"});
    EXPECT_TRUE(logger.Contains("[ERROR] maintenanceMode 失敗"));
    EXPECT_EQ(aggregates.GetAggregateSafeInfo(ctx, 1).Info, running);
    EXPECT_EQ(maintenance.GetMode(ctx), 1);
    EXPECT_EQ(maintenance.GetMaintenanceMode(ctx), 1);
    EXPECT_EQ(settings.Text(), file);

    // Its end has nothing to clear: success, and the running operation keeps its tables.
    EXPECT_EQ(deliver(body(5, false)), kSuccess);
    // The manager refuses mode 5 for an end as well, yet the handler answers this end with
    // success; only an unknown start is reported as a failure.
    EXPECT_EQ(events, std::vector<std::string>{"KRMY126"});
    EXPECT_EQ(aggregates.GetAggregateSafeInfo(ctx, 1).Info, running);
    EXPECT_EQ(settings.Text(), file);
}

TEST_F(MaintenanceModeHandlerTest, UndecodableBodiesGetAFailureWithTheHeaderAsFarAsDecoded) {
    struct Case {
        std::string body;
        std::string header;
    };
    // The first three bodies yield no header at all, so the answer carries empty ids. In the last
    // two the header is readable and is echoed, while a string "1" for mode or a number 1 for
    // action is rejected instead of being converted.
    const Case cases[] = {
        {"not json", R"({"processId":"","pcId":"","requestId":""})"},
        {"", R"({"processId":"","pcId":"","requestId":""})"},
        {"[1]", R"({"processId":"","pcId":"","requestId":""})"},
        {std::string(R"({"requestInfo":)") + kHeader + R"(,"mode":"1","action":true})", kHeader},
        {std::string(R"({"requestInfo":)") + kHeader + R"(,"mode":1,"action":1})", kHeader},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(deliver(c.body),
                  R"({"requestInfo":)" + c.header +
                      R"(,"result":false,"errorCode":"KORMY999","errorDetail":"内部エラー"})")
            << c.body;
        EXPECT_EQ(events, std::vector<std::string>{"KRMY127"}) << c.body;
    }
    EXPECT_TRUE(logger.Contains("[ERROR] maintenanceMode request json.Unmarshal:"));
    // State 0 and a key that is still missing from the file show that no undecodable request got
    // as far as changing the state.
    EXPECT_EQ(maintenance.GetMaintenanceMode(ctx), 0);
    EXPECT_EQ(settings.Value("PROGRAM", "MaintenanceModeStatus"), "<missing>");
    // The closing log line is written on the failure path too.
    EXPECT_TRUE(logger.Contains("END:要求受信 request_maintenance_mode 保守業務モード要求"));
}

TEST_F(MaintenanceModeHandlerTest, StopUnsubscribes) {
    EXPECT_TRUE(mqtt.IsSubscribed(kRequestTopic));
    handler->ControlService(false);
    EXPECT_FALSE(mqtt.IsSubscribed(kRequestTopic));
}

}  // namespace
