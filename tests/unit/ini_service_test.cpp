/*
 * Tests the service that changes counters in kor_money.ini while the rest of the file stays
 * untouched. Each update reads the file, checks that it is usable, changes the keys and replaces
 * the file by way of a temporary one beside it; START and END trace lines frame a successful
 * update, and failures are logged. The later tests hook into the steps of the write to inject
 * faults or kill the process, and then look at what is on the disk. The last one runs updates from
 * several threads at once.
 */
#include "usecases/ini_service.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "support/fake_logger.h"
#include "support/temp_folder.h"

namespace {

// A byte order mark, CRLF line ends, trailing blanks, a blank line and two comment styles: details
// that a rewrite from parsed values would lose.
const std::string kSettings =
    "\xEF\xBB\xBF; terminal settings\r\n"
    "[SYSTEM]\r\n"
    "MaxLength = 4194304  \r\n"
    "\r\n"
    "# counters\r\n"
    "[PROGRAM]\r\n"
    "SalesCompleteCount=7\r\n"
    "CollectCount=2\r\n";

class IniServiceTest : public ::testing::Test {
  protected:
    // The trailing slash is deliberate: the path the service reports must come out without it.
    IniServiceTest() : service(logger, folder.Path() + "/") {}

    std::string settings() const { return folder.Read("kor_money.ini"); }
    // This matches a part of a line, so tests can give just the start of a message whose end
    // varies.
    bool errorLogged(std::string_view text) const {
        return logger.Contains("[ERROR] 【" + key + "】- " + std::string(text));
    }

    TempFolder folder;
    FakeLogger logger;
    IniService service;
    // Must stay above key, whose initializer reads it.
    KorContext ctx;
    std::string key = ctx.GetUniqueKey();
};

}  // namespace

TEST_F(IniServiceTest, UpdateKeepsEverythingElseByteForByte) {
    folder.Write("kor_money.ini", kSettings);
    EXPECT_EQ(service.FileName(), folder.File("kor_money.ini"));
    EXPECT_EQ(service.FilePath(), folder.Path());
    service.UpdateIni(ctx, "PROGRAM", "SalesCompleteCount", "8");
    std::string expected = kSettings;
    // The 20 characters are the old key, equals sign and one-digit value.
    expected.replace(expected.find("SalesCompleteCount=7"), 20, "SalesCompleteCount=8");
    EXPECT_EQ(settings(), expected);
    const std::vector<std::string> lines = logger.Lines();
    // Exactly two lines: a clean update logs its start and end and nothing between.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "[TRACE] 【" + key +
                            "】START:NewIniService UpdateIni section=PROGRAM, "
                            "key=SalesCompleteCount, data=8");
    EXPECT_EQ(lines[1], "[TRACE] 【" + key + "】END:NewIniService UpdateIni");
}

TEST_F(IniServiceTest, MultipleUpdateWritesAllPairsAtOnce) {
    folder.Write("kor_money.ini", kSettings);
    // The keys of the new section are passed in reverse order, but are written and logged sorted
    // by name.
    service.MultipleUpdateIni(
        ctx, {{"AggregateData_1", {{"CollectCountTbl", "[1,2]"}, {"AfterAmountCountTbl", "[3]"}}},
              {"PROGRAM", {{"CollectCount", "3"}}}});
    std::string expected = kSettings;
    expected.replace(expected.find("CollectCount=2"), 14, "CollectCount=3");
    EXPECT_EQ(settings(), expected +
                              "[AggregateData_1]\r\nAfterAmountCountTbl=[3]\r\n"
                              "CollectCountTbl=[1,2]\r\n");
    EXPECT_TRUE(logger.Contains(
        "[TRACE] 【" + key +
        "】START:NewIniService MultipleUpdateIni sectionKeyValue=map[AggregateData_1:map["
        "AfterAmountCountTbl:[3] CollectCountTbl:[1,2]] PROGRAM:map[CollectCount:3]]"));
    EXPECT_TRUE(logger.Contains("[TRACE] 【" + key + "】END:NewIniService MultipleUpdateIni"));
}

TEST_F(IniServiceTest, DamagedFilesAreNeverWritten) {
    struct Case {
        std::string content;
        std::string error;
    };
    // The file must have a non-empty MaxLength in SYSTEM before it is written. The first three
    // cases have none, an empty one, and one in the wrong section; the last is UTF-16, with its
    // length given to keep the NULs.
    const Case cases[] = {
        {"[SYSTEM]\nMaxRotation=3\n[PROGRAM]\nCollectCount=1\n",
         "iniファイルデータ存在チェックデータが空の為、停止しました。"},
        {"[SYSTEM]\nMaxLength=\n", "iniファイルデータ存在チェックデータが空の為、停止しました。"},
        {"[PROGRAM]\nMaxLength=1\n", "iniファイルデータ存在チェックデータが空の為、停止しました。"},
        {std::string("\xFF\xFE[\0S\0]\0", 8), "iniファイル取得失敗 err=UTF-16"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.content);
        folder.Write("kor_money.ini", test.content);
        service.UpdateIni(ctx, "PROGRAM", "CollectCount", "9");
        EXPECT_EQ(settings(), test.content);
        EXPECT_TRUE(errorLogged(test.error));
    }
    // A refused update stops before its END line.
    EXPECT_FALSE(logger.Contains("END:NewIniService"));
}

TEST_F(IniServiceTest, BadLinesAreReportedAndWrittenBackAsTheyAre) {
    const std::string bad = "[MQTT]\r\noops this line has no equals\r\n";
    // Dropping the first three bytes removes the byte order mark, which is valid only at the very
    // start of a file.
    folder.Write("kor_money.ini", bad + kSettings.substr(3));
    service.UpdateIni(ctx, "PROGRAM", "CollectCount", "3");
    std::string expected = bad + kSettings.substr(3);
    expected.replace(expected.find("CollectCount=2"), 14, "CollectCount=3");
    EXPECT_EQ(settings(), expected);
    // The reason after err= is left open; the file and the line number are fixed.
    EXPECT_TRUE(errorLogged("iniファイル不正行を無視します file=" + folder.File("kor_money.ini") +
                            " line=2 err="));
    EXPECT_TRUE(logger.Contains("END:NewIniService UpdateIni"));
}

TEST_F(IniServiceTest, NonRegularFilesAreRefusedWithoutBlocking) {
    // The update has to return although nobody writes to the FIFO; a plain blocking open would
    // hang the test.
    ASSERT_EQ(::mkfifo(folder.File("kor_money.ini").c_str(), 0600), 0);
    service.UpdateIni(ctx, "PROGRAM", "CollectCount", "9");
    EXPECT_TRUE(errorLogged("iniファイル取得失敗 err=refused " + folder.File("kor_money.ini") +
                            ": not a regular file"));
    std::filesystem::remove(folder.File("kor_money.ini"));

    std::filesystem::create_directory(folder.File("kor_money.ini"));
    service.UpdateIni(ctx, "PROGRAM", "CollectCount", "9");
    // The folder must not have been replaced by a file either.
    EXPECT_TRUE(std::filesystem::is_directory(folder.File("kor_money.ini")));
    int refusals = 0;
    for (const auto& line : logger.Lines())
        if (line.find("not a regular file") != std::string::npos) ++refusals;
    EXPECT_EQ(refusals, 2);
    EXPECT_FALSE(logger.Contains("END:NewIniService"));
}

TEST_F(IniServiceTest, MissingFileIsNotCreated) {
    service.UpdateIni(ctx, "PROGRAM", "CollectCount", "9");
    EXPECT_FALSE(std::filesystem::exists(folder.File("kor_money.ini")));
    EXPECT_TRUE(errorLogged("iniファイルが存在しない為、書き込みません"));
}

TEST_F(IniServiceTest, FailedWriteLeavesTheOldFile) {
    folder.Write("kor_money.ini", kSettings);
    // A folder in the place of the temporary file makes the write fail before the real file is
    // touched.
    std::filesystem::create_directory(folder.File("kor_money.ini.tmp"));
    service.UpdateIni(ctx, "PROGRAM", "CollectCount", "9");
    EXPECT_EQ(settings(), kSettings);
    EXPECT_TRUE(errorLogged("iniファイル書き込み失敗 err="));

    service.UpdateIni(ctx, "PROGRAM", "CollectCount", "9\n[SYSTEM]");
    EXPECT_EQ(settings(), kSettings);
}

namespace {

using SaveStep = file::IniFile::SaveStep;
// Listed in the order the write runs through them. Both tests below loop over this array, so a new
// step is covered only once it is added here.
const SaveStep kEverySaveStep[] = {SaveStep::CreateTemporary, SaveStep::WriteTemporary,
                                   SaveStep::SyncTemporary, SaveStep::ReplaceFile,
                                   SaveStep::SyncFolder};

// The settings as they must look after an update; the new count may be longer than the one digit
// it replaces.
std::string withCollectCount(const std::string& count) {
    std::string text = kSettings;
    text.replace(text.find("CollectCount=2"), 14, "CollectCount=" + count);
    return text;
}

}  // namespace

// An I/O fault at any step of the write: logged, the file wholly old (wholly new once the
// rename is done), nothing left beside it, and the next write goes through.
TEST_F(IniServiceTest, AFaultAtAnyStepOfTheWriteLeavesAWholeFileAndTheNextWriteWorks) {
    for (const SaveStep step : kEverySaveStep) {
        SCOPED_TRACE(static_cast<int>(step));
        folder.Write("kor_money.ini", kSettings);
        // The service's hook reads this flag by reference, so the same service can fail first and
        // work later.
        bool faulty = true;
        // A logger for each step, so that an error logged at an earlier step cannot satisfy the
        // check.
        FakeLogger stepLogger;
        // A text returned from the hook makes that step fail with it; an empty one lets the write
        // go on.
        IniService faultyService(stepLogger, folder.Path(), [&](SaveStep at) {
            return faulty && at == step ? std::string("injected fault") : std::string();
        });
        faultyService.UpdateIni(ctx, "PROGRAM", "CollectCount", "9");
        EXPECT_TRUE(
            stepLogger.Contains("[ERROR] 【" + key + "】- iniファイル書き込み失敗 err=injected fault"));
        // Syncing the folder comes after the rename, so a fault there is still logged as a failed
        // write although the new content is in place.
        const bool renamed = step == SaveStep::SyncFolder;
        EXPECT_EQ(settings(), renamed ? withCollectCount("9") : kSettings);
        EXPECT_FALSE(std::filesystem::exists(folder.File("kor_money.ini.tmp")));

        faulty = false;
        faultyService.UpdateIni(ctx, "PROGRAM", "CollectCount", "10");
        EXPECT_EQ(settings(), withCollectCount("10"));
    }
}

// The process killed at any step of the write: the file is wholly old or wholly new, and a
// writer started afterwards is not hindered by what the dead one left behind.
TEST_F(IniServiceTest, AWriterKilledAtAnyStepLeavesTheOldOrTheNewFile) {
    for (const SaveStep step : kEverySaveStep) {
        SCOPED_TRACE(static_cast<int>(step));
        folder.Write("kor_money.ini", kSettings);
        // The child shares the folder on disk but has its own memory, so killing it leaves the
        // test's service intact.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            FakeLogger quiet;
            IniService dying(quiet, folder.Path(), [step](SaveStep at) {
                // SIGKILL cannot be caught, so no destructor or cleanup runs in the child, and a
                // temporary file may stay behind.
                if (at == step) ::kill(::getpid(), SIGKILL);
                return std::string();
            });
            dying.UpdateIni(KorContext(), "PROGRAM", "CollectCount", "9");
            ::_exit(0);  // only when the kill never came
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // If the hook was not reached at this step, the child exits with 0 and the test fails
        // here.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        const std::string text = settings();
        EXPECT_TRUE(text == kSettings || text == withCollectCount("9")) << text;
        // The hook runs before its step acts: killed at ReplaceFile the file is still old, killed
        // at SyncFolder it is already new.
        EXPECT_EQ(text == withCollectCount("9"), step == SaveStep::SyncFolder) << text;

        // The parent's service must cope with a leftover temporary file from the dead child.
        service.UpdateIni(ctx, "PROGRAM", "CollectCount", "10");
        EXPECT_EQ(settings(), withCollectCount("10"));
    }
}

TEST_F(IniServiceTest, ConcurrentUpdatesOfDifferentSectionsAllSurvive) {
    folder.Write("kor_money.ini", kSettings);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Every update reads and rewrites the whole file, so two that overlapped without a lock
        // could drop each other's section.
        threads.emplace_back([this, t] {
            for (int i = 0; i <= 10; ++i)
                service.UpdateIni(KorContext(), "S" + std::to_string(t), "k", std::to_string(i));
        });
    }
    for (auto& thread : threads) thread.join();
    const std::string text = settings();
    for (const auto& line : logger.Lines())
        if (line.rfind("[ERROR]", 0) == 0) ADD_FAILURE() << line;
    // Each thread writes 0 to 10 in order, so its section must exist and end at 10.
    for (int t = 0; t < 4; ++t)
        EXPECT_NE(text.find("[S" + std::to_string(t) + "]\r\nk=10\r\n"), std::string::npos) << text;
}
