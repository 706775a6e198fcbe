// Settings writes that fail or are cut short by a kill, end to end: the real service keeps
// (or gets back) a whole settings file and the same safe.

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "pkg/file/ini_file.h"
#include "support/service_fixture.h"
#include "support/temp_folder.h"

namespace {

using namespace std::chrono_literals;
using testing_support::ServiceFixture;
using Json = nlohmann::json;

class SettingsWriteE2eTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(f.Ready()) << f.Error();
        start();
    }
    void start() {
        ASSERT_TRUE(f.StartService());
        ASSERT_TRUE(f.WaitServiceReady()) << f.Diagnostics();
        ASSERT_TRUE(f.Sim().WaitIdle(10s)) << f.Diagnostics();
    }
    std::string settingsPath() { return f.GetInstallation().Path() + "/ini/kor_money.ini"; }
    std::string settingsText() { return TempFolder::ReadFile(settingsPath()); }
    Json safeInfo() {
        const auto answer = f.Request("get_safeinfo", Json::object());
        EXPECT_TRUE(answer && answer->value("result", false)) << f.Diagnostics();
        return answer ? (*answer)["infoSafe"] : Json();
    }
    // A shortage setting whose 1000-yen error limit is `limit`.
    static Json shortage(int limit) {
        Json level1{{"alertLevel", 1}, {"m1000Count", 0}};
        Json level2{{"alertLevel", 2}, {"m1000Count", limit}};
        return Json{{"registerDataTbl", Json::array({level1, level2})}};
    }
    // The 1000-yen limit the settings file holds; -1 when the file is not whole.
    int storedLimit() {
        const auto loaded = file::IniFile::Load(settingsPath());
        std::string maxLength, text;
        if (!loaded.Ok() || !loaded.file.Get("SYSTEM", "MaxLength", maxLength)) return -1;
        if (!loaded.file.Get("MoneySetting", "ChangeShortageCount", text)) return 0;
        const Json stored = Json::parse(text, nullptr, false);
        if (stored.is_discarded()) return -1;
        return stored["registerDataTbl"][1].value("m1000Count", -1);
    }

    ServiceFixture f;
};

// The write fails (a folder stands where the new file is written): logged, the service goes
// on answering, and the file keeps its old bytes until a later write can go through.
TEST_F(SettingsWriteE2eTest, AFailedWriteIsLoggedAndLeavesTheOldFile) {
    const std::string before = settingsText();
    std::filesystem::create_directory(settingsPath() + ".tmp");
    const auto registered =
        f.Request("register_moneysetting", Json{{"changeShortageCount", shortage(7)}});
    ASSERT_TRUE(registered) << f.Diagnostics();
    EXPECT_TRUE(testing_support::Eventually([&] {
        return f.GetInstallation().Log().find("iniファイル書き込み失敗") != std::string::npos;
    })) << f.Diagnostics();
    EXPECT_EQ(settingsText(), before);
    const auto status = f.Request("status_cash", Json::object());
    EXPECT_TRUE(status && status->value("result", false)) << f.Diagnostics();

    std::filesystem::remove(settingsPath() + ".tmp");
    ASSERT_TRUE(f.Request("register_moneysetting", Json{{"changeShortageCount", shortage(8)}}));
    EXPECT_EQ(storedLimit(), 8) << settingsText();
}

// Killed while registrations are being written, again and again at other moments: every
// time the file is whole and holds one of the registered values, and the restarted service
// reports the same safe, judged by the limit the file holds.
TEST_F(SettingsWriteE2eTest, AServiceKilledDuringWritesRestartsWithAWholeFileAndTheSameSafe) {
    const Json safeBefore = safeInfo();
    int limit = 100;
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        for (int i = 0; i < 20; ++i) {
            Json body{{"requestInfo", f.NewHeader()}, {"changeShortageCount", shortage(++limit)}};
            ASSERT_TRUE(f.Observer().Publish(
                std::string(ServiceFixture::kMoneyPrefix) + "request_register_moneysetting",
                body.dump()));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + 15 * round));
        f.Service().Signal(SIGKILL);
        ASSERT_TRUE(f.Service().WaitExit(10s));

        // Nothing registered yet (0), or one whole registration of those sent.
        const int stored = storedLimit();
        EXPECT_TRUE(stored == 0 || (stored > 100 && stored <= limit)) << settingsText();

        start();
        if (HasFatalFailure()) return;
        const Json safe = safeInfo();
        EXPECT_EQ(safe["sortInfotbl"], safeBefore["sortInfotbl"]);
        // The stock of 1000-yen notes (100) judged against the limit the file holds.
        EXPECT_EQ(safe["currentStatusTbl"][3], stored > 100 ? 2 : 0) << safe["currentStatusTbl"];
    }
}

}  // namespace
