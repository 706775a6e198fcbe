// The money settings and the safe information query end to end: the real service, a real
// broker and the simulated peers.

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>

#include "pkg/file/ini_file.h"
#include "support/service_fixture.h"
#include "support/timing.h"

namespace {

using namespace std::chrono_literals;
using testing_support::ServiceFixture;
using Json = nlohmann::json;

// Today in Japan time, the service's only local time, as yyyymmdd.
std::string japanToday() {
    // Shifting the clock by nine hours and formatting the result as UTC gives Japan wall time
    // whatever time zone the test machine uses: 16:30 UTC becomes 01:30 of the next day, so the
    // next day's date is returned.
    const std::time_t t =
        std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() + 9h);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[16];
    std::strftime(text, sizeof text, "%Y%m%d", &tm);
    return text;
}

// Runs each test against a freshly started service. The two helpers look at the same settings from
// two sides: getSetting() asks the running service, stored() reads what has reached the disk.
class MoneySettingE2eTest : public ::testing::Test {
  protected:
    // The order matters: the fixture has to be ready before the service is started, and the
    // service has to be ready before it is asked anything. A failed ASSERT here makes gtest skip
    // the test body.
    void SetUp() override {
        ASSERT_TRUE(f.Ready()) << f.Error();
        ASSERT_TRUE(f.StartService());
        ASSERT_TRUE(f.WaitServiceReady()) << f.Diagnostics();
    }
    // Without an answer this records a failure and returns a null Json instead of ending the test,
    // because ASSERT cannot be used in a function that returns a value.
    Json getSetting() {
        const auto answer = f.Request("get_moneysetting", Json::object());
        EXPECT_TRUE(answer) << f.Diagnostics();
        return answer ? *answer : Json();
    }
    // Loads the file anew on every call, so it sees the present contents. An unreadable file and
    // an absent key both give "<missing>", which is not valid JSON and therefore matches no
    // expected value.
    std::string stored(const std::string& key) {
        const auto loaded = file::IniFile::Load(f.GetInstallation().Path() + "/ini/kor_money.ini");
        std::string text;
        if (!loaded.Ok() || !loaded.file.Get("MoneySetting", key, text)) return "<missing>";
        return text;
    }

    ServiceFixture f;
};

TEST_F(MoneySettingE2eTest, SafeInfoHoldsFourteenEntriesAndTheReplenishmentNet) {
    auto answer = f.Request("get_safeinfo", Json::object());
    ASSERT_TRUE(answer) << f.Diagnostics();
    EXPECT_EQ((*answer)["result"], true);
    const int types[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 90, 91, 92};
    // A reference into *answer, not a copy. If a key were absent, the lookup would give null with
    // size 0, and the size check below would stop the test before any entry is indexed.
    const Json& sorts = (*answer)["infoSafe"]["sortInfotbl"];
    ASSERT_EQ(sorts.size(), 14u) << answer->dump();
    for (std::size_t i = 0; i < 14; ++i) EXPECT_EQ(sorts[i]["sortType"], types[i]) << i;
    // Index 11 is the entry with sortType 90, the first after the run 0 to 10. It starts at zero,
    // so whatever it shows later comes from the replenishment below.
    EXPECT_EQ(sorts[11]["amount"], 0);

    // The replenishment takes two requests. This one has an empty cashControlId and statusMode 1;
    // its reply carries the id that the second one must send back with statusMode 2, after the
    // money has gone in.
    const auto started = f.Request("money_add_replenish", Json{{"cashControlId", ""},
                                                               {"modeOperation", 1},
                                                               {"countClear", true},
                                                               {"targetDevice", 0},
                                                               {"statusMode", 1}});
    ASSERT_TRUE(started && started->value("result", false)) << f.Diagnostics();
    ASSERT_TRUE(f.Sim().InsertMoney({0, 0, 0, 5}));
    const auto confirmed = f.Request("money_add_replenish",
                                     Json{{"cashControlId", started->value("cashControlId", "")},
                                          {"modeOperation", 1},
                                          {"countClear", true},
                                          {"targetDevice", 0},
                                          {"statusMode", 2}});
    ASSERT_TRUE(confirmed && confirmed->value("result", false)) << f.Diagnostics();
    ASSERT_TRUE(f.WaitNotice("notice_amount")) << f.Diagnostics();

    // Assigning to answer replaces the tree that sorts refers to, so sorts must not be read from
    // here on.
    answer = f.Request("get_safeinfo", Json::object());
    ASSERT_TRUE(answer) << f.Diagnostics();
    const Json& net = (*answer)["infoSafe"]["sortInfotbl"][11];
    EXPECT_EQ(net["sortType"], 90);
    // Replenished money counts negative: five 1000-yen bills in slot 3 give a count of -5 and an
    // amount of -5 * 1000 = -5000.
    EXPECT_EQ(net["amount"], -5000) << answer->dump();
    EXPECT_EQ(net["countTbl"][3], -5);
}

TEST_F(MoneySettingE2eTest, SettingsAreStampedRegisteredPersistedAndJudged) {
    // Nothing ever registered: the default alert levels, stamped now, the same stamp twice.
    const Json first = getSetting();
    EXPECT_EQ(first["result"], true);
    for (const char* part : {"changeShortageCount", "excessChangeCount"}) {
        EXPECT_EQ(first[part]["registerDataTbl"][0]["alertLevel"], 1) << part;
        EXPECT_EQ(first[part]["registerDataTbl"][1]["alertLevel"], 2) << part;
    }
    for (const char* part : {"changeReserveCount", "changeShortageCount", "excessChangeCount"}) {
        EXPECT_EQ(first[part]["lastRegistDate"], japanToday()) << part;
        const std::string time = first[part]["lastRegistTime"];
        EXPECT_EQ(time.size(), 9u);
        EXPECT_TRUE(time.ends_with("070")) << time;
    }
    const Json second = getSetting();
    for (const char* part : {"changeReserveCount", "changeShortageCount", "excessChangeCount"})
        EXPECT_EQ(second[part], first[part]) << part;

    // Only the shortage part, with an error limit for 1000-yen bills above the stock.
    Json shortage = first["changeShortageCount"];
    // Entry 1 is the one with alertLevel 2. Taking the limit from the simulated stock makes the
    // shortage certain: a stock of 20 gives a limit of 21.
    shortage["registerDataTbl"][1]["m1000Count"] = f.Sim().Stock()[3] + 1;
    // Cleared before the request goes out, so that an earlier status notice is not taken for the
    // one this registration causes.
    f.Observer().Clear();
    const auto registered =
        f.Request("register_moneysetting", Json{{"changeShortageCount", shortage}});
    ASSERT_TRUE(registered) << f.Diagnostics();
    // The expected object borrows requestInfo from the reply itself, so the comparison proves that
    // the reply holds just these two members and that result is true.
    EXPECT_EQ(*registered, (Json{{"requestInfo", (*registered)["requestInfo"]}, {"result", true}}));
    const auto status = f.WaitNotice(
        "notice_status_cash", [](const Json& n) { return n.value("errorCode", "") == "KRMYE021"; });
    ASSERT_TRUE(status) << f.Diagnostics();
    EXPECT_EQ((*status)["statusError"], false);

    const Json after = getSetting();
    // The parts that were not sent must come back unchanged, stamps included. For the shortage
    // part only the table is compared, which leaves open whether its stamp moved.
    EXPECT_EQ(after["changeReserveCount"], first["changeReserveCount"]);
    EXPECT_EQ(after["excessChangeCount"], first["excessChangeCount"]);
    EXPECT_EQ(after["changeShortageCount"]["registerDataTbl"], shortage["registerDataTbl"]);
    // In the settings file as one-line JSON values.
    const std::pair<const char*, const char*> iniKeys[] = {
        {"changeReserveCount", "ChangeReserveCount"},
        {"changeShortageCount", "ChangeShortageCount"},
        {"excessChangeCount", "ExcessChangeCount"}};
    for (const auto& [part, key] : iniKeys) {
        const std::string text = stored(key);
        // With exceptions switched off, text that does not parse gives a discarded value, which
        // equals no part. The check then fails and prints the raw text instead of throwing.
        EXPECT_EQ(Json::parse(text, nullptr, false), after[part]) << text;
    }

    // The old process has to end, with exit code 0, before the new one starts. What the second run
    // answers can then only come from what the first one stored.
    f.Service().Signal(SIGTERM);
    ASSERT_EQ(f.Service().WaitExit(15s), 0) << f.Diagnostics();
    ASSERT_TRUE(f.StartService());
    ASSERT_TRUE(f.WaitServiceReady()) << f.Diagnostics();
    const Json restarted = getSetting();
    for (const char* part : {"changeReserveCount", "changeShortageCount", "excessChangeCount"})
        EXPECT_EQ(restarted[part], after[part]) << part;
}

// The three queries follow the service state like every other client operation.
TEST_F(MoneySettingE2eTest, AStoppedServiceAnswersNoneOfTheThree) {
    // control_service has to be answered in both states, or the service could not be switched on
    // again below. A reply without result counts as a refusal.
    const auto control = [&](bool run) {
        const auto answer = f.Request("control_service", Json{{"statusService", run}});
        return answer && answer->value("result", false);
    };
    ASSERT_TRUE(control(false)) << f.Diagnostics();
    // The default of true keeps a notice without statusService from passing as "stopped"; the wait
    // for the restart below uses false for the same reason.
    ASSERT_TRUE(f.WaitNotice("notice_status_service",
                             [](const Json& n) { return !n.value("statusService", true); }));
    f.Observer().Clear();
    const std::string operations[] = {"get_safeinfo", "register_moneysetting", "get_moneysetting"};
    for (const std::string& operation : operations) {
        // Published directly, because Request would wait for an answer and here none may come.
        ASSERT_TRUE(
            f.Observer().Publish(std::string(ServiceFixture::kMoneyPrefix) + "request_" + operation,
                                 Json{{"requestInfo", f.NewHeader()}}.dump()));
    }
    // The passing case uses up the full 1.5 seconds; a single result for one of the three
    // operations ends the wait early and fails the test.
    EXPECT_FALSE(testing_support::Eventually(
        [&] {
            for (const auto& m : f.Observer().Messages())
                for (const std::string& operation : operations)
                    if (m.topic ==
                        std::string(ServiceFixture::kMoneyPrefix) + "result_" + operation)
                        return true;
            return false;
        },
        1500ms));

    ASSERT_TRUE(control(true)) << f.Diagnostics();
    ASSERT_TRUE(f.WaitNotice("notice_status_service",
                             [](const Json& n) { return n.value("statusService", false); }));
    // The counter-check: the same operations are answered once the service runs, so the silence
    // above came from the stop. Only the arrival of an answer is checked, not its result.
    for (const std::string& operation : operations)
        EXPECT_TRUE(f.Request(operation, Json::object())) << operation;
}

}  // namespace
