/*
 * Writes small settings files into a temporary folder, loads them with LoadConfiguration, and
 * checks both the values and the messages that come back. Messages arrive in three lists: Errors
 * for files or lines that cannot be read, Refusals for values that must not be guessed at, and
 * Warnings for a missing file or a value replaced by a default. expectDefaults is the shared
 * baseline for missing, unreadable, empty and example files. The other tests change a key or two
 * and look at the fields concerned, and the last ones cover the choice of folder, the environment
 * variable and the printed form.
 */
#include "config/config.h"

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "support/temp_folder.h"

using config::Configuration;
using config::LoadConfiguration;
using config::LoadedSettings;

namespace {

// Stands in for the machine's own addresses, so that PcId does not depend on where the test runs.
// The first entry is the one used when the settings name no address.
const std::vector<std::string> kLocal = {"10.0.0.5", "192.168.1.9"};

// An empty terminal text means that kor_controller.ini is not written at all, which is different
// from writing an empty file. The folder is local to this call, so a test that compares paths in
// messages has to make its own.
LoadedSettings loadText(const std::string& settings, const std::string& terminal = "") {
    TempFolder folder;
    folder.Write("kor_money.ini", settings);
    if (!terminal.empty()) folder.Write("kor_controller.ini", terminal);
    return LoadConfiguration(folder.Path(), "kor_money", kLocal);
}

// The numbers are spelled out here instead of being taken from a default Configuration, so a
// changed default fails until this list is changed too. It expects kLocal as the address list.
void expectDefaults(const Configuration& c) {
    EXPECT_EQ(c.MqttConf.TCP, "localhost");
    EXPECT_EQ(c.MqttConf.Port, 1883);
    EXPECT_EQ(c.SystemConf.MaxLength, 4194304);
    EXPECT_EQ(c.SystemConf.MaxRotation, 16);
    EXPECT_EQ(c.SystemConf.StartUpStatus, 0);
    EXPECT_FALSE(c.SystemConf.LogStopDebug);
    // The process number is written as at least eight hex digits with leading zeros: process 1234
    // gives 000004d2.
    EXPECT_EQ(c.ReqInfo.ProcessID, fmt::format("{:08x}", static_cast<unsigned>(::getpid())));
    EXPECT_EQ(c.ReqInfo.PcId, "10.0.0.5");
    EXPECT_FALSE(c.ProInfo.SupplyReceipt);
    EXPECT_EQ(c.ProInfo.SalesCompleteCount, 0);
    // The size is asserted first because at() throws for a missing key. A failed ASSERT leaves
    // only this helper; the calling test goes on with its own checks.
    ASSERT_EQ(c.AggregateData.size(), 2u);
    EXPECT_EQ(c.AggregateData.at(1), AggregateSafeInfo{});
    EXPECT_EQ(c.AggregateData.at(100), AggregateSafeInfo{});
    EXPECT_EQ(c.MoneySetting.ChangeReserveCount, ChangeReserveCount{});
    // These two tables have defaults of their own, from functions, while the reserve above starts
    // blank.
    EXPECT_EQ(c.MoneySetting.ChangeShortageCount, DefaultChangeShortageCount());
    EXPECT_EQ(c.MoneySetting.ExcessChangeCount, DefaultExcessChangeCount());
    // The two overflow flags have opposite defaults, so neither can be checked by the same rule as
    // the other.
    EXPECT_TRUE(c.OverFlowBoxType.CoinOverFlowBoxType);
    EXPECT_FALSE(c.OverFlowBoxType.BillOverFlowBoxType);
    EXPECT_EQ(c.TermNo, 1);
}

}  // namespace

TEST(Config, MissingFileGivesEveryDefaultAndAWarning) {
    TempFolder folder;
    const LoadedSettings loaded = LoadConfiguration(folder.Path(), "kor_money", kLocal);
    expectDefaults(loaded.Config);
    // The folder comes back with a closing slash even though it was passed in without one.
    EXPECT_EQ(loaded.SettingsFolder, folder.Path() + "/");
    ASSERT_EQ(loaded.Warnings.size(), 1u);
    EXPECT_NE(loaded.Warnings[0].find(folder.File("kor_money.ini")), std::string::npos);
    // Loading only reads: it must not leave a new settings file behind.
    EXPECT_FALSE(std::filesystem::exists(folder.File("kor_money.ini")));
}

// A file that exists but cannot be read is an error, where a missing one is only a warning. In
// both cases the service still gets a full set of defaults.
TEST(Config, UnreadableSettingsFilesGiveEveryDefaultAndAnError) {
    struct Case {
        const char* name;
        std::function<void(const TempFolder&)> make;
        const char* error;
    };
    // The UTF-16 text needs its length of 8 spelled out, because it contains zero bytes and would
    // otherwise end at the first of them.
    const Case cases[] = {
        {"UTF-16", [](auto& f) { f.Write("kor_money.ini", std::string("\xFF\xFE[\0S\0]\0", 8)); },
         "UTF-16"},
        // Before the loader refused it, a FIFO hung the process before its first log line.
        {"FIFO", [](auto& f) { ASSERT_EQ(::mkfifo(f.File("kor_money.ini").c_str(), 0600), 0); },
         "not a regular file"},
        {"folder", [](auto& f) { std::filesystem::create_directory(f.File("kor_money.ini")); },
         "not a regular file"},
        {"over 1 MiB",
         [](auto& f) {
             // The x run alone is 1048576 bytes, so the lines before it push the file over the
             // limit. They hold a good Server value, and expectDefaults then proves that nothing
             // from the start of a too large file is used.
             f.Write("kor_money.ini", "[MQTT]\nServer=big\n;" + std::string(1024 * 1024, 'x'));
         },
         "larger than 1048576 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        c.make(folder);
        const LoadedSettings loaded = LoadConfiguration(folder.Path(), "kor_money", kLocal);
        expectDefaults(loaded.Config);
        EXPECT_TRUE(loaded.Warnings.empty());
        ASSERT_EQ(loaded.Errors.size(), 1u);
        EXPECT_NE(loaded.Errors[0].find("iniファイル取得失敗 既定値で動作します file=" +
                                        folder.File("kor_money.ini")),
                  std::string::npos)
            << loaded.Errors[0];
        EXPECT_NE(loaded.Errors[0].find(c.error), std::string::npos) << loaded.Errors[0];
    }
}

// A line that cannot be parsed is reported by number and skipped, and the lines after it still
// count.
TEST(Config, BadLinesCostOnlyThemselves) {
    // The line numbers are kept as text because they are pasted into the expected message; their
    // count is also the expected number of errors.
    struct Case {
        std::string settings;
        std::vector<std::string> lineNumbers;
        std::function<void(const Configuration&)> check;
    };
    const Case cases[] = {
        {"[MQTT]\noops this line has no equals\nServer=broker.test\nPort=1884\n"
         "[SYSTEM]\nMaxLength=1024\n",
         {"2"},
         [](auto& c) {
             EXPECT_EQ(c.MqttConf.TCP, "broker.test");
             EXPECT_EQ(c.MqttConf.Port, 1884);
             EXPECT_EQ(c.SystemConf.MaxLength, 1024);
         }},
        {TempFolder::ReadFile(KORMY_FIXTURES_DIR "/settings_truncated.ini"),
         {"10"},
         [](auto& c) {
             EXPECT_EQ(c.MqttConf.TCP, "broker.local");
             EXPECT_EQ(c.SystemConf.MaxRotation, 3);
             EXPECT_EQ(c.ProInfo.SalesCompleteCount, 0);
         }},
        // The keys under a broken header are not taken for the section before it.
        {"[AggregateData_1]\nCollectCountTbl=[1]\n[AggregateData_100\nCollectCountTbl=[9]\n"
         "=7\n",
         {"3", "5"},
         [](auto& c) {
             EXPECT_EQ(c.AggregateData.at(1).CollectCountTbl[0], 1);
             EXPECT_EQ(c.AggregateData.at(100).CollectCountTbl[0], 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        TempFolder folder;
        folder.Write("kor_money.ini", c.settings);
        const LoadedSettings loaded = LoadConfiguration(folder.Path(), "kor_money", kLocal);
        c.check(loaded.Config);
        // Asserted, since the loop below indexes Errors by the same positions.
        ASSERT_EQ(loaded.Errors.size(), c.lineNumbers.size());
        for (std::size_t i = 0; i < c.lineNumbers.size(); ++i) {
            // The " err=" after the number closes it off, so line=1 cannot pass for line=10.
            EXPECT_NE(loaded.Errors[i].find(
                          "iniファイル不正行を無視します file=" + folder.File("kor_money.ini") +
                          " line=" + c.lineNumbers[i] + " err="),
                      std::string::npos)
                << loaded.Errors[i];
        }
    }
}

// The number of reported lines is capped, so a file of another kind cannot flood the log. Of 100
// bad lines, 16 are reported one by one and a final entry counts the other 84.
TEST(Config, ManyBadLinesAreSummarised) {
    std::string settings = "[MQTT]\nServer=broker.test\n";
    for (int i = 0; i < 100; ++i) settings += "junk\n";
    const LoadedSettings loaded = loadText(settings);
    EXPECT_EQ(loaded.Config.MqttConf.TCP, "broker.test");
    ASSERT_EQ(loaded.Errors.size(), file::IniFile::kMaxReportedLines + 1);
    EXPECT_NE(loaded.Errors.back().find("他84行を無視します"), std::string::npos)
        << loaded.Errors.back();
}

// An empty file is a valid one: it gives the same values as a missing file but no warning.
TEST(Config, EmptyFileGivesEveryDefaultWithoutWarning) {
    TempFolder folder;
    folder.Write("kor_money.ini", "");
    const LoadedSettings loaded = LoadConfiguration(folder.Path(), "kor_money", kLocal);
    expectDefaults(loaded.Config);
    EXPECT_TRUE(loaded.Warnings.empty());
}

// The byte order mark must not become part of the first line, and the carriage return must not
// stick to values, where it would spoil the server name and make the numbers unreadable.
TEST(Config, CrlfFileWithByteOrderMark) {
    TempFolder folder;
    folder.Write("kor_money.ini",
                 TempFolder::ReadFile(KORMY_FIXTURES_DIR "/settings_crlf_bom.ini"));
    const Configuration c = LoadConfiguration(folder.Path(), "kor_money", kLocal).Config;
    EXPECT_EQ(c.MqttConf.TCP, "broker.local");
    EXPECT_EQ(c.MqttConf.Port, 1884);
    EXPECT_EQ(c.SystemConf.MaxLength, 1024);
    EXPECT_EQ(c.SystemConf.MaxRotation, 3);
    EXPECT_TRUE(c.SystemConf.LogStopDebug);
    EXPECT_EQ(c.ReqInfo.PcId, "10.1.2.3");
    EXPECT_EQ(c.ProInfo.SalesCompleteCount, 7);
}

// Shows what each key does to its field, with the default taken when a value is empty or unusable.
// An empty ChangeShortageCount takes DefaultChangeShortageCount(), but text that is not JSON gives
// the blank ChangeShortageCount{}.
TEST(Config, KeysAndTheirDefaults) {
    struct Case {
        std::string settings;
        std::function<void(const Configuration&)> check;
    };
    const Case cases[] = {
        {"[SYSTEM]\nMaxLength=0\n", [](auto& c) { EXPECT_EQ(c.SystemConf.MaxLength, 4194304); }},
        {"[SYSTEM]\nMaxLength=-5\n", [](auto& c) { EXPECT_EQ(c.SystemConf.MaxLength, 4194304); }},
        {"[SYSTEM]\nMaxLength=0x400\n", [](auto& c) { EXPECT_EQ(c.SystemConf.MaxLength, 1024); }},
        {"[SYSTEM]\nMaxRotation=-1\n", [](auto& c) { EXPECT_EQ(c.SystemConf.MaxRotation, 16); }},
        {"[SYSTEM]\nMaxRotation=0\n", [](auto& c) { EXPECT_EQ(c.SystemConf.MaxRotation, 0); }},
        {"[SYSTEM]\nStartupStatus=010\n",
         [](auto& c) { EXPECT_EQ(c.SystemConf.StartUpStatus, 8); }},
        {"[SYSTEM]\nLogStopTrace=yes\nLogStopInfo=maybe\nLogStopFatal=T\n",
         [](auto& c) {
             // "yes" and "T" both count as true. "maybe" is no boolean and LogStopSequence is not
             // in the file, so both fall back to false.
             EXPECT_TRUE(c.SystemConf.LogStopTrace);
             EXPECT_FALSE(c.SystemConf.LogStopInfo);
             EXPECT_TRUE(c.SystemConf.LogStopFatal);
             EXPECT_FALSE(c.SystemConf.LogStopSequence);
         }},
        {"[MQTT]\nServer=\nPort=\n",
         [](auto& c) {
             // A key with nothing after the equals sign acts as if it were absent; it does not set
             // an empty server name.
             EXPECT_EQ(c.MqttConf.TCP, "localhost");
             EXPECT_EQ(c.MqttConf.Port, 1883);
         }},
        {"[MQTT]\nPort=65535\n", [](auto& c) { EXPECT_EQ(c.MqttConf.Port, 65535); }},
        {"[mqtt]\nServer=elsewhere\n", [](auto& c) { EXPECT_EQ(c.MqttConf.TCP, "localhost"); }},
        {"[PROGRAM]\nIpAddrTbl=, 10.9.8.7 ,10.1.1.1\n",
         [](auto& c) { EXPECT_EQ(c.ReqInfo.PcId, "10.9.8.7"); }},
        {"[PROGRAM]\nIpAddrTbl=,,\n", [](auto& c) { EXPECT_EQ(c.ReqInfo.PcId, "10.0.0.5"); }},
        {"[PROGRAM]\nSuplly_Recipt=1\nSalesCompleteCount=12\nCollectCount=3\n"
         "MaintenanceModeStatus=4\n",
         [](auto& c) {
             // Suplly_Recipt is the exact spelling the loader reads, as are Repelenish and
             // ORVERFLOWBOXTYPE below. Changing one of them would make existing settings files
             // lose the value.
             EXPECT_TRUE(c.ProInfo.SupplyReceipt);
             EXPECT_EQ(c.ProInfo.SalesCompleteCount, 12);
             EXPECT_EQ(c.ProInfo.CollectCount, 3);
             EXPECT_EQ(c.ProInfo.MaintenanceModeStatus, 4);
         }},
        {"[AggregateData_1]\nBeforeAmountCountTbl=[1,2,x,4]\nRepelenishCountTbl=[5]\n"
         "[AggregateData_100]\nSalesCollectCountTbl=[0,0,7]\n",
         [](auto& c) {
             // The x counts 0 but keeps its place, so the 4 stays at index 3 and does not slide to
             // index 2. Places after the end of the list are 0.
             std::array<int64_t, 26> table{1, 2, 0, 4};
             EXPECT_EQ(c.AggregateData.at(1).BeforeAmountCountTbl, table);
             EXPECT_EQ(c.AggregateData.at(1).ReplenishCountTbl[0], 5);
             EXPECT_EQ(c.AggregateData.at(100).SalesCollectCountTbl[2], 7);
             EXPECT_EQ(c.AggregateData.at(100).BeforeAmountCountTbl, (std::array<int64_t, 26>{}));
         }},
        {"[ORVERFLOWBOXTYPE]\nCoinOverFlowBox=off\nBillOverFlowBox=on\n",
         [](auto& c) {
             EXPECT_FALSE(c.OverFlowBoxType.CoinOverFlowBoxType);
             EXPECT_TRUE(c.OverFlowBoxType.BillOverFlowBoxType);
         }},
        {"[ORVERFLOWBOXTYPE]\nCoinOverFlowBox=x\nBillOverFlowBox=\n",
         [](auto& c) {
             // An unusable or empty flag goes back to its own default, true for coins and false
             // for bills, and not to a common false.
             EXPECT_TRUE(c.OverFlowBoxType.CoinOverFlowBoxType);
             EXPECT_FALSE(c.OverFlowBoxType.BillOverFlowBoxType);
         }},
        {"[MoneySetting]\nChangeShortageCount=\nExcessChangeCount="
         R"({"lastRegistDate":"20240524","registerDataTbl":[{"alertLevel":1,"m500Count":40,"coinOverBox":9}]})"
         "\n",
         [](auto& c) {
             // The empty value leaves the shortage table at its defaults, whatever the
             // neighbouring key holds.
             EXPECT_EQ(c.MoneySetting.ChangeShortageCount, DefaultChangeShortageCount());
             const ExcessChangeCount& excess = c.MoneySetting.ExcessChangeCount;
             EXPECT_EQ(excess.LastRegistDate, "20240524");
             // JSON that is given replaces the default table. It names only the first entry here,
             // so the second one is blank.
             EXPECT_EQ(excess.RegisterDataTbl[0].M500Count, 40);
             EXPECT_EQ(excess.RegisterDataTbl[0].CoinOverBox, 9);
             EXPECT_EQ(excess.RegisterDataTbl[1], ExRegisterDataTbl{});
         }},
        {"[MoneySetting]\nChangeReserveCount={\"m1000Count\":20,\"s1Count\":5}\n"
         "ChangeShortageCount={\"registerDataTbl\":[{\"alertLevel\":1},{\"alertLevel\":2},"
         "{\"alertLevel\":3}]}\n",
         [](auto& c) {
             EXPECT_EQ(c.MoneySetting.ChangeReserveCount.M1000Count, 20);
             // Index 15 is the last spare place, where s1Count lands when the named counts are
             // laid out as 26.
             EXPECT_EQ(c.MoneySetting.ChangeReserveCount.ExCountTbl()[15], 5);
             EXPECT_EQ(c.MoneySetting.ChangeShortageCount.RegisterDataTbl[1].AlertLevel, 2);
             EXPECT_EQ(c.MoneySetting.ExcessChangeCount, DefaultExcessChangeCount());
         }},
        {"[MoneySetting]\nChangeShortageCount=not json\n",
         [](auto& c) { EXPECT_EQ(c.MoneySetting.ChangeShortageCount, ChangeShortageCount{}); }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.settings);
        test.check(loadText(test.settings).Config);
    }
}

// A value that is there but cannot be used is never passed over silently: refused where a
// guess would mislead the service, else a warning names the default that stands in.
TEST(Config, BadValuesAreRefusedOrWarnedWithFileAndLine) {
    // Refused values are listed in Refusals and Warned ones in Warnings. A case must land in
    // exactly one of the two.
    enum class Outcome { Refused, Warned };
    struct Case {
        std::string settings;  // after a first comment line, so the key is on line 3
        std::string terminal;  // kor_controller.ini, the key on line 2 when given
        Outcome outcome;
        std::string message;  // after "<path>:"
    };
    // The port, the start-up status, the counters, the maintenance mode and TermId are refused,
    // because a default could pass for a real setting. Size and rotation limits, flags and table
    // entries are warned about and replaced. TermId stops one below the largest 64-bit number
    // because the terminal number is TermId + 1, which would overflow.
    const Case cases[] = {
        {"[MQTT]\nPort=18839x\n", "", Outcome::Refused,
         "kor_money.ini:3: [MQTT] Port=18839x: is not an integer"},
        {"[MQTT]\nPort=abc\n", "", Outcome::Refused, "kor_money.ini:3: [MQTT] Port=abc: is not"},
        {"[MQTT]\nPort=70000\n", "", Outcome::Refused,
         "kor_money.ini:3: [MQTT] Port=70000: is out of range (1 to 65535)"},
        {"[MQTT]\nPort=-1\n", "", Outcome::Refused, "Port=-1: is out of range (1 to 65535)"},
        {"[MQTT]\nPort=0\n", "", Outcome::Refused, "Port=0: is out of range"},
        {"[MQTT]\nPort=1883 1884\n", "", Outcome::Refused, "Port=1883 1884: is not an integer"},
        // Escaped: the value must not write a line or a colour of its own into the log.
        {"[MQTT]\nPort=\x1b[2J\n", "", Outcome::Refused, "Port=\\x1b[2J: is not an integer"},
        {"[SYSTEM]\nStartupStatus=1x\n", "", Outcome::Refused,
         "kor_money.ini:3: [SYSTEM] StartupStatus=1x: is not an integer"},
        {"[PROGRAM]\nSalesCompleteCount=-3\n", "", Outcome::Refused,
         "[PROGRAM] SalesCompleteCount=-3: is out of range (0 to 9223372036854775807)"},
        {"[PROGRAM]\nCollectCount=ten\n", "", Outcome::Refused,
         "[PROGRAM] CollectCount=ten: is not an integer"},
        {"[PROGRAM]\nMaintenanceModeStatus=5\n", "", Outcome::Refused,
         "[PROGRAM] MaintenanceModeStatus=5: is out of range (0 to 4)"},
        {"", "[TERMINFO]\nTermId=abc\n", Outcome::Refused,
         "kor_controller.ini:2: [TERMINFO] TermId=abc: is not an integer"},
        {"", "[TERMINFO]\nTermId=-1\n", Outcome::Refused, "TermId=-1: is out of range"},
        {"", "[TERMINFO]\nTermId=9223372036854775807\n", Outcome::Refused,
         "TermId=9223372036854775807: is out of range (0 to 9223372036854775806)"},
        {"[SYSTEM]\nMaxLength=0\n", "", Outcome::Warned,
         "kor_money.ini:3: [SYSTEM] MaxLength=0: is out of range (1 to 9223372036854775807); "
         "the default 4194304 is used"},
        {"[SYSTEM]\nMaxLength=4M\n", "", Outcome::Warned,
         "MaxLength=4M: is not an integer; the default 4194304 is used"},
        {"[SYSTEM]\nMaxRotation=-1\n", "", Outcome::Warned,
         "[SYSTEM] MaxRotation=-1: is out of range (0 to 9223372036854775807); the default 16 "
         "is used"},
        {"[SYSTEM]\nLogStopInfo=maybe\n", "", Outcome::Warned,
         "[SYSTEM] LogStopInfo=maybe: is not a boolean (1/0, true/false, yes/no, on/off); the "
         "default 0 is used"},
        {"[ORVERFLOWBOXTYPE]\nCoinOverFlowBox=x\n", "", Outcome::Warned,
         "CoinOverFlowBox=x: is not a boolean (1/0, true/false, yes/no, on/off); the default 1 "
         "is used"},
        {"[AggregateData_1]\nBeforeAmountCountTbl=[1,2,x,4]\n", "", Outcome::Warned,
         "[AggregateData_1] BeforeAmountCountTbl=[1,2,x,4]: entries that are not integers "
         "count 0 (1 of them)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings + c.terminal);
        TempFolder folder;
        folder.Write("kor_money.ini", "; note\n" + c.settings);
        if (!c.terminal.empty()) folder.Write("kor_controller.ini", c.terminal);
        const LoadedSettings loaded = LoadConfiguration(folder.Path(), "kor_money", kLocal);
        // The same case also checks the opposite list, so a value that is both refused and warned
        // about fails.
        const auto& reported = c.outcome == Outcome::Refused ? loaded.Refusals : loaded.Warnings;
        const auto& other = c.outcome == Outcome::Refused ? loaded.Warnings : loaded.Refusals;
        // Asserted because reported[0] is read below; exactly one message also rules out a
        // repeated report.
        ASSERT_EQ(reported.size(), 1u);
        EXPECT_TRUE(other.empty()) << other.front();
        // The message begins with the full path, so it leads straight to the file to edit.
        EXPECT_TRUE(reported[0].starts_with(folder.Path() + "/")) << reported[0];
        EXPECT_NE(reported[0].find(c.message), std::string::npos) << reported[0];
        EXPECT_EQ(reported[0].find('\x1b'), std::string::npos) << reported[0];
    }
}

// Good values, and keys left empty, pass without a word.
TEST(Config, UsableValuesRaiseNothing) {
    // Takes values at the edge of what is allowed: port 1, rotation 0, the largest 64-bit counter
    // and TermId 0. StartupStatus and table entries may be negative, unlike the counters, and an
    // empty key or an empty list is no reason for a message.
    const LoadedSettings loaded = loadText(
        "[MQTT]\nPort=1\n[SYSTEM]\nMaxLength=0x400\nMaxRotation=0\nStartupStatus=-1\n"
        "LogStopInfo=\n[PROGRAM]\nSalesCompleteCount=9223372036854775807\nCollectCount=\n"
        "MaintenanceModeStatus=0\n[AggregateData_1]\nCollectCountTbl=[]\n"
        "SalesCollectCountTbl=[-1,0,3]\n",
        "[TERMINFO]\nTermId=0\n");
    EXPECT_TRUE(loaded.Refusals.empty()) << loaded.Refusals.front();
    EXPECT_TRUE(loaded.Warnings.empty()) << loaded.Warnings.front();
    EXPECT_EQ(loaded.Config.MqttConf.Port, 1);
    EXPECT_EQ(loaded.Config.SystemConf.StartUpStatus, -1);
}

// The terminal number is TermId + 1, so 4 gives 5 and 0x10 gives 17. Without a usable TermId it is
// 1, the same as for TermId 0.
TEST(Config, TerminalNumber) {
    const std::pair<std::string, int64_t> cases[] = {
        {"[TERMINFO]\nTermId=4\n", 5},
        {"[TERMINFO]\nTermId=0x10\n", 17},
        {"[OTHER]\nTermId=4\n", 1},
        {"[TERMINFO\n", 1},
    };
    for (const auto& [terminal, termNo] : cases) {
        const LoadedSettings loaded = loadText("", terminal);
        EXPECT_EQ(loaded.Config.TermNo, termNo) << terminal;
        // A key in another section or under a broken header counts as absent, not as a bad value,
        // so it is not refused.
        EXPECT_TRUE(loaded.Refusals.empty()) << terminal;
    }

    TempFolder folder;
    // Opening a FIFO for reading waits for a writer, so the terminal file needs the same check for
    // a regular file as the main one.
    ASSERT_EQ(::mkfifo(folder.File("kor_controller.ini").c_str(), 0600), 0);
    const LoadedSettings fromFifo = LoadConfiguration(folder.Path(), "kor_money", kLocal);
    EXPECT_EQ(fromFifo.Config.TermNo, 1);
    // back() on an empty list is undefined, hence the assert before it.
    ASSERT_FALSE(fromFifo.Errors.empty());
    EXPECT_NE(fromFifo.Errors.back().find("not a regular file"), std::string::npos);

    // The bad line stands between the header and its key, and TermId is still found in its
    // section.
    const LoadedSettings withBadLine = loadText("", "[TERMINFO]\nbad\nTermId=4\n");
    EXPECT_EQ(withBadLine.Config.TermNo, 5);
    ASSERT_EQ(withBadLine.Errors.size(), 1u);
    EXPECT_NE(withBadLine.Errors[0].find("kor_controller.ini line=2 "), std::string::npos);
}

// The first folder is used when it has an ini subfolder; otherwise, or when it is empty, the
// second one is taken. The result ends in exactly one slash, whether or not the input had one,
// because file names are appended to it.
TEST(Config, SettingsFolder) {
    TempFolder install;
    std::filesystem::create_directory(install.File("ini"));
    TempFolder bare;
    EXPECT_EQ(config::SettingsFolder(install.Path(), "/opt/kormy"), install.Path() + "/ini/");
    EXPECT_EQ(config::SettingsFolder(install.Path() + "/", "/opt/kormy"), install.Path() + "/ini/");
    EXPECT_EQ(config::SettingsFolder(bare.Path(), "/opt/kormy"), "/opt/kormy/");
    EXPECT_EQ(config::SettingsFolder("", "/opt/kormy/"), "/opt/kormy/");
}

// Runs the whole start-up path: NORVAPATH names the install folder, its ini subfolder is chosen,
// and both files are read from there.
TEST(Config, InitializeReadsFromNorvaPath) {
    TempFolder install;
    std::filesystem::create_directory(install.File("ini"));
    install.Write("ini/kor_money.ini", "[MQTT]\nServer=broker.test\n");
    install.Write("ini/kor_controller.ini", "[TERMINFO]\nTermId=2\n");
    ::setenv("NORVAPATH", install.Path().c_str(), 1);
    // The variable must be set before this call and is removed straight after it, so that later
    // tests in the same process do not read this folder.
    const LoadedSettings loaded = config::Initialize("kor_money");
    ::unsetenv("NORVAPATH");
    EXPECT_EQ(loaded.SettingsFolder, install.Path() + "/ini/");
    EXPECT_EQ(loaded.Config.MqttConf.TCP, "broker.test");
    EXPECT_EQ(loaded.Config.TermNo, 3);
    // No address list can be passed in here, so the value depends on the machine and can only be
    // checked for not being empty.
    EXPECT_FALSE(loaded.Config.ReqInfo.PcId.empty());
    EXPECT_TRUE(loaded.Warnings.empty());
}

// The form is Go's "%+v": {Name:value ...} for structs, map[key:value] for maps and [a b] for
// lists, separated by blanks.
TEST(Config, PrintsLikeGo) {
    TempFolder folder;
    const std::string text =
        json::GoString(LoadConfiguration(folder.Path(), "kor_money", kLocal).Config);
    // The text is checked in pieces because the process number in the middle differs from run to
    // run.
    EXPECT_TRUE(
        text.starts_with("{MqttConf:{TCP:localhost Port:1883} SystemConf:{MaxLength:4194304 "
                         "MaxRotation:16 StartUpStatus:0 LogStopInfo:false"))
        << text;
    EXPECT_NE(text.find(" ReqInfo:{ProcessID:"), std::string::npos);
    // Key 1 must come first: Go prints map entries in key order, so 100 follows it.
    EXPECT_NE(text.find(" AggregateData:map[1:{BeforeAmountCountTbl:[0 0 "), std::string::npos);
    EXPECT_NE(text.find("RegisterDataTbl:[{AlertLevel:1 M10000Count:0 "), std::string::npos);
    EXPECT_TRUE(text.ends_with(
        " TermNo:1 OverFlowBoxType:{CoinOverFlowBoxType:true BillOverFlowBoxType:false}}"))
        << text;
}

// The example settings file shipped for installations reads exactly as the defaults, with
// nothing skipped, warned or in error.
TEST(ConfigTest, TheExampleSettingsFileIsTheDefaults) {
    // Whoever changes a default must change the example file and expectDefaults along with it, or
    // this test fails. The macro holds the source folder and is joined to the path at compile
    // time.
    const LoadedSettings loaded =
        loadText(TempFolder::ReadFile(KORMY_SOURCE_DIR "/docs/kor_money.ini.example"));
    expectDefaults(loaded.Config);
    EXPECT_TRUE(loaded.Warnings.empty());
    EXPECT_TRUE(loaded.Errors.empty()) << loaded.Errors.front();
}
