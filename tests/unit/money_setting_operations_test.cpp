/*
 * Drives the registration and the query of the money settings through a fake MQTT client, with an
 * engine that holds the settings and an ini file in a temporary folder. A registration travels
 * from the message into the engine, from there into the file, and ends in a result and a syslog
 * event. A query reads the engine and may stamp missing dates there, but leaves the file alone.
 * The tests therefore compare up to four places after a message: the published results, the
 * events, the engine's setting and the file's text.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "config/config.h"
#include "interfaces/operations/get_money_setting.h"
#include "interfaces/operations/register_money_setting.h"
#include "support/engine_fixture.h"
#include "support/fake_mqtt.h"
#include "support/temp_folder.h"
#include "usecases/ini_service.h"
#include "usecases/syslog_manager.h"

namespace {

using Json = nlohmann::json;

constexpr const char* kRegisterSettingTopic = "/kor/selvo/money/request_register_moneysetting";
constexpr const char* kRegisterSettingResult = "/kor/selvo/money/result_register_moneysetting";
constexpr const char* kGetSettingTopic = "/kor/selvo/money/request_get_moneysetting";
constexpr const char* kGetSettingResult = "/kor/selvo/money/result_get_moneysetting";

// The foreign section and the comment line are there to be found again: a registration may rewrite
// the setting keys but must leave the other lines as they are.
const std::string kMsSettingsFile =
    "[SYSTEM]\nMaxLength=4194304\n; kept as it is\n[MoneySetting]\nChangeReserveCount=\n";

Json msHeader(const std::string& requestId) {
    return {{"processId", "P"}, {"pcId", "C"}, {"requestId", requestId}};
}

// A stored setting of every part, each with a date of its own.
MoneySetting registeredBefore() {
    MoneySetting s;
    s.ChangeReserveCount.M1000Count = 10;
    s.ChangeReserveCount.LastRegistDate = "20240101";
    s.ChangeReserveCount.LastRegistTime = "101010070";
    s.ChangeShortageCount = DefaultChangeShortageCount();
    // This count and the CoinOverBox below differ from the defaults, so a test can tell whether a
    // part was kept or replaced.
    s.ChangeShortageCount.RegisterDataTbl[0].M100Count = 3;
    s.ChangeShortageCount.LastRegistDate = "20240202";
    s.ChangeShortageCount.LastRegistTime = "202020070";
    s.ExcessChangeCount = DefaultExcessChangeCount();
    s.ExcessChangeCount.RegisterDataTbl[1].CoinOverBox = 900;
    s.ExcessChangeCount.LastRegistDate = "20240303";
    s.ExcessChangeCount.LastRegistTime = "030303070";
    return s;
}

// Every test starts with the same state in the engine and with both operations listening. The file
// is written first, but it holds no counts, so the engine's setting differs from it until a
// registration is stored.
class MoneySettingOperationsTest : public EngineFixture {
  protected:
    MoneySettingOperationsTest() {
        folder.Write("kor_money.ini", kMsSettingsFile);
        engine.SetMoneySetting(registeredBefore());
        registerOp->Start();
        getOp->Start();
    }

    // Results come back in the order of publishing, so index 0 belongs to the first request
    // answered.
    std::vector<Json> results(const std::string& topic) const {
        std::vector<Json> out;
        for (const auto& m : mqtt.Published())
            if (m.topic == topic) out.push_back(Json::parse(m.body));
        return out;
    }
    // Counts by searching the raw text for the code in the requestId field. The match needs
    // compact JSON, since a space after the colon would make the count zero.
    int events(const std::string& code) const {
        int count = 0;
        for (const auto& m : mqtt.Published())
            if (m.topic == topics::kSyslogRequest &&
                m.body.find("\"requestId\":\"" + code + "\"") != std::string::npos)
                ++count;
        return count;
    }
    void registerBody(const Json& body) {
        ASSERT_TRUE(mqtt.Deliver(kRegisterSettingTopic, body.dump()));
    }
    // What the settings file holds, as the start-up would load it.
    MoneySetting loadedFromFile() const {
        // Reads the file from disk again instead of asking the engine, so an equal setting shows
        // that the written text survives the loader.
        return config::LoadConfiguration(folder.Path() + "/", "kor_money", {"10.0.0.1"})
            .Config.MoneySetting;
    }
    // The stock the unit last reported: `count` 1000-yen bills.
    void unitHolds1000Yen(int64_t count) {
        StatusAmount balance;
        balance.ExCountTbl[3] = count;
        store.UpdateStatusAmountData(ctx, balance);
    }

    // The order of these members matters: the operations are given the MQTT client, the syslog and
    // the ini service, so they are declared after them and destroyed before them.
    TempFolder folder;
    IniService iniFile{logger, folder.Path()};
    FakeMqtt mqtt;
    std::unique_ptr<SystemLogEvents> syslog = NewSyslogManager(mqtt);
    std::unique_ptr<RegisterMoneySettingOperation> registerOp =
        NewRequestRegisterMoneySetting(mqtt, logger, *syslog, engine, iniFile);
    std::unique_ptr<GetMoneySettingOperation> getOp =
        NewRequestGetMoneySetting(mqtt, logger, *syslog, engine);
};

TEST_F(MoneySettingOperationsTest, RegistrationReplacesOnlyTheCarriedPartAndPersistsAllThree) {
    // Taken before the request as a lower bound for the stamp. The dates are eight digits with the
    // year first, so comparing them as text follows the calendar, and "at least" still holds if
    // midnight passes in between.
    const lib::DateTimeText before = lib::GeDateTime();
    Json shortage = Json::parse(json::Encode(DefaultChangeShortageCount()));
    shortage["registerDataTbl"][1]["m1000Count"] = 4;
    shortage["lastRegistDate"] = "19990101";  // the service's own date wins
    // A null part counts as not carried, just like the missing changeReserveCount; both must keep
    // their old values and dates.
    registerBody({{"requestInfo", msHeader("R1")},
                  {"changeShortageCount", shortage},
                  {"excessChangeCount", nullptr}});

    const auto answers = results(kRegisterSettingResult);
    ASSERT_EQ(answers.size(), 1u);
    // The whole object is compared, so an additional key in the answer would fail the test too.
    EXPECT_EQ(answers[0], (Json{{"requestInfo", msHeader("R1")}, {"result", true}}));
    EXPECT_EQ(events("KRMY132"), 1);

    const MoneySetting now = engine.GetMoneySetting();
    const MoneySetting old = registeredBefore();
    EXPECT_EQ(now.ChangeReserveCount, old.ChangeReserveCount);
    EXPECT_EQ(now.ExcessChangeCount, old.ExcessChangeCount);
    EXPECT_EQ(now.ChangeShortageCount.RegisterDataTbl[1].M1000Count, 4);
    EXPECT_EQ(now.ChangeShortageCount.RegisterDataTbl[0].M100Count, 0);  // replaced whole
    EXPECT_GE(now.ChangeShortageCount.LastRegistDate, before.Date);
    EXPECT_NE(now.ChangeShortageCount.LastRegistDate, "19990101");
    EXPECT_EQ(now.ChangeShortageCount.LastRegistTime.size(), 9u);
    EXPECT_TRUE(now.ChangeShortageCount.LastRegistTime.ends_with("070"));

    EXPECT_EQ(loadedFromFile(), now);
    const std::string text = folder.Read("kor_money.ini");
    EXPECT_NE(text.find("; kept as it is\n"), std::string::npos);
    // The key, the encoded part and the line end are searched as one piece, which requires the
    // value to stand on a single line.
    EXPECT_NE(text.find("ChangeShortageCount=" + json::Encode(now.ChangeShortageCount) + "\n"),
              std::string::npos)
        << text;
}

// Four bodies with wrong types and one cut-off text make the five events. The third body matters
// most: its shortage part is valid and only the excess part is broken, so the message must be
// decoded completely before anything is applied.
TEST_F(MoneySettingOperationsTest, AnUndecodableRegistrationChangesNothingAndIsNotAnswered) {
    const Json shortage = Json::parse(json::Encode(DefaultChangeShortageCount()));
    Json countAsText = shortage;
    countAsText["registerDataTbl"][0]["m1000Count"] = "5";
    const Json bodies[] = {
        {{"requestInfo", msHeader("R")}, {"changeShortageCount", countAsText}},
        {{"requestInfo", msHeader("R")}, {"changeReserveCount", "[1,2]"}},
        {{"requestInfo", msHeader("R")},
         {"changeShortageCount", shortage},
         {"excessChangeCount", {{"registerDataTbl", 7}}}},
        {{"requestInfo", 5}, {"changeShortageCount", shortage}},
    };
    for (const Json& body : bodies) registerBody(body);
    ASSERT_TRUE(mqtt.Deliver(kRegisterSettingTopic, "{\"changeReserveCount\":{"));

    EXPECT_TRUE(results(kRegisterSettingResult).empty());
    EXPECT_EQ(events("KRMY133"), 5);
    EXPECT_EQ(engine.GetMoneySetting(), registeredBefore());
    EXPECT_EQ(folder.Read("kor_money.ini"), kMsSettingsFile);
}

// An empty date and time mark a part as never registered. Reserve and excess are cleared here and
// receive a stamp, while the shortage part keeps 20240202.
TEST_F(MoneySettingOperationsTest, QueryStampsOnlyUnregisteredPartsAndKeepsTheStamp) {
    MoneySetting fresh = registeredBefore();
    fresh.ChangeReserveCount.LastRegistDate.clear();
    fresh.ChangeReserveCount.LastRegistTime.clear();
    fresh.ExcessChangeCount.LastRegistDate.clear();
    fresh.ExcessChangeCount.LastRegistTime.clear();
    engine.SetMoneySetting(fresh);

    ASSERT_TRUE(mqtt.Deliver(kGetSettingTopic, Json{{"requestInfo", msHeader("G1")}}.dump()));
    ASSERT_TRUE(mqtt.Deliver(kGetSettingTopic, Json{{"requestInfo", msHeader("G2")}}.dump()));
    const auto answers = results(kGetSettingResult);
    ASSERT_EQ(answers.size(), 2u);
    const Json& first = answers[0];
    EXPECT_EQ(first["requestInfo"], msHeader("G1"));
    EXPECT_EQ(first["result"], true);
    EXPECT_EQ(first["changeShortageCount"]["lastRegistDate"], "20240202");
    const std::string date = first["changeReserveCount"]["lastRegistDate"];
    const std::string time = first["changeReserveCount"]["lastRegistTime"];
    EXPECT_EQ(date.size(), 8u);
    EXPECT_TRUE(time.ends_with("070"));
    EXPECT_EQ(first["excessChangeCount"]["lastRegistDate"], date);
    EXPECT_EQ(first["excessChangeCount"]["registerDataTbl"][1]["coinOverBox"], 900);
    // The stamp is the engine's own now: the second query shows the same.
    for (const char* part : {"changeReserveCount", "changeShortageCount", "excessChangeCount"})
        EXPECT_EQ(answers[1][part], first[part]) << part;
    EXPECT_EQ(events("KRMY134"), 2);
    EXPECT_EQ(folder.Read("kor_money.ini"), kMsSettingsFile);  // until the next registration

    // Valid JSON that is not an object gets no answer, so the number of results stays at two and
    // only the failure event is added.
    ASSERT_TRUE(mqtt.Deliver(kGetSettingTopic, "[1]"));
    EXPECT_EQ(results(kGetSettingResult).size(), 2u);
    EXPECT_EQ(events("KRMY135"), 1);
}

// The stock stays at five 1000-yen bills and only the limit moves: five is below six, which sets
// the shortage error, and a limit of zero clears it. No new report from the unit is needed for
// either change.
TEST_F(MoneySettingOperationsTest, RegistrationJudgesTheCashStatusAgain) {
    unitHolds1000Yen(5);
    Json shortage = Json::parse(json::Encode(DefaultChangeShortageCount()));
    shortage["registerDataTbl"][1]["m1000Count"] = 6;
    registerBody({{"requestInfo", msHeader("R1")}, {"changeShortageCount", shortage}});
    EXPECT_FALSE(cash.Last().StatusError);
    EXPECT_EQ(cash.Last().ErrorCode, "KRMYE021");  // 1000-yen shortage error

    shortage["registerDataTbl"][1]["m1000Count"] = 0;
    registerBody({{"requestInfo", msHeader("R2")}, {"changeShortageCount", shortage}});
    EXPECT_TRUE(cash.Last().StatusError);
    EXPECT_EQ(cash.Last().ErrorCode, "");
}

// New limits must not wipe a fault the unit or a request reported; the unit levels follow.
TEST_F(MoneySettingOperationsTest, RegistrationKeepsAnErrorThatIsNoLimitError) {
    // The stock of five against a limit of six would raise the shortage error by itself, so
    // finding KRMYE042 afterwards shows that the earlier error was kept.
    unitHolds1000Yen(5);
    engine.SetErrorFromRequest(ctx, false, "KRMYE042", "通信失敗");
    Json shortage = Json::parse(json::Encode(DefaultChangeShortageCount()));
    shortage["registerDataTbl"][1]["m1000Count"] = 6;
    registerBody({{"requestInfo", msHeader("R1")}, {"changeShortageCount", shortage}});
    const StatusCash status = store.GetStatusCashData(ctx);
    EXPECT_FALSE(status.StatusError);
    EXPECT_EQ(status.ErrorCode, "KRMYE042");
    EXPECT_EQ(status.BillStatusTbl.StatusAmountCount, 1);
}

// Records every write and notes when two overlap; each write takes a while.
class SlowSettingsWriter : public SettingsWriter {
  public:
    // Single-key writes are ignored; only the grouped write below is timed and recorded.
    void UpdateIni(const KorContext&, const std::string&, const std::string&,
                   const std::string&) override {}
    void MultipleUpdateIni(const KorContext&, const SectionKeyValue& values) override {
        // fetch_add returns the value before the increment, so the first writer sees 0. A second
        // one entering while the first still sleeps sees 1 and sets the flag, which is never
        // cleared again.
        if (inFlight.fetch_add(1) != 0) overlapped = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        {
            // The lock covers only the assignment. Held over the whole write, it would line the
            // writers up itself, although the overlap check comes before it.
            std::lock_guard lock(mutex);
            last = values;
        }
        inFlight.fetch_sub(1);
    }

    std::atomic<int> inFlight{0};
    std::atomic<bool> overlapped{false};
    std::mutex mutex;
    SectionKeyValue last;
};

// Three threads send 40 registrations each, and each thread carries a different part. If a
// registration read the setting, changed its part and stored it without excluding the others, it
// could put back an older copy of their parts, and a final count could end below 40.
TEST_F(MoneySettingOperationsTest, OverlappingRegistrationsApplyOneAfterTheOther) {
    SlowSettingsWriter slow;
    auto op = NewRequestRegisterMoneySetting(mqtt, logger, *syslog, engine, slow);
    constexpr int kRounds = 40;
    const auto registerMany = [&](const char* part, const char* key) {
        Json body = Json::parse(json::Encode(registeredBefore()));
        Json request{{"requestInfo", msHeader("R")}, {part, body[part]}};
        for (int i = 1; i <= kRounds; ++i) {
            // The reserve part holds its counts directly, while the other two keep them in the
            // entries of registerDataTbl.
            if (std::string(part) == "changeReserveCount")
                request[part][key] = i;
            else
                request[part]["registerDataTbl"][0][key] = i;
            mqtt.Deliver(op->RequestTopic(), request.dump());
        }
    };
    // The fixture's own operation handles the same requests and would write to the real file, so
    // it is stopped before the one with the slow writer starts.
    registerOp->Stop();
    op->Start();
    std::thread reserve(registerMany, "changeReserveCount", "m10Count");
    std::thread shortage(registerMany, "changeShortageCount", "m50Count");
    std::thread excess(registerMany, "excessChangeCount", "m5Count");
    reserve.join();
    shortage.join();
    excess.join();

    EXPECT_FALSE(slow.overlapped);
    const MoneySetting now = engine.GetMoneySetting();
    EXPECT_EQ(now.ChangeReserveCount.M10Count, kRounds);
    EXPECT_EQ(now.ChangeShortageCount.RegisterDataTbl[0].M50Count, kRounds);
    EXPECT_EQ(now.ExcessChangeCount.RegisterDataTbl[0].M5Count, kRounds);
    std::lock_guard lock(slow.mutex);
    // Values written last must equal the engine's final setting. This fails if the engine is
    // updated in one order and the file written in another.
    EXPECT_EQ(slow.last, MoneySettingIniValues(now));  // the file holds the last change whole
}

}  // namespace
