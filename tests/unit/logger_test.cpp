/*
 * Runs the logger in a temporary folder and compares the files it leaves with the captured console
 * output. Log calls only hand lines over to a writer thread, so a test calls Flush, or destroys
 * the logger, before it reads a file or ends the capture. Lines go to the log folder, or to the
 * verify folder while system operation 1 is set, and each folder rotates its own file: the current
 * one becomes number 0 and older ones move up. The later tests disturb the surroundings with
 * broken streams, removed files, a size limit and busy cores.
 */
#include "infrastructure/logger.h"

#include <fcntl.h>
#include <sched.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Group 1 is the level, padded to five characters, and group 2 the message. The text before the
// message is 35 characters long, so a line takes 36 bytes plus its message; the size limits in the
// tests build on that.
const std::regex kLine(
    R"(^\[(DEBUG|TRACE|INFO |WARN |ERROR)\] \d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{6} (.*)$)");

std::string readFile(const fs::path& path) {
    // A file that cannot be opened reads as an empty string, so a missing log shows up as a wrong
    // number of lines, not as an error here.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const fs::path& path, const std::string& text) {
    // Replaces existing content and is closed at the end of the statement, so the text is in place
    // for the next step. It creates no folders, and a failure goes unreported.
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A line feed at the end adds no extra element, so "a\n" gives one line, while an empty line
    // in the middle is kept.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Threads of this process at the idle scheduling policy.
int idlePolicyThreads() {
    int count = 0;
    // Linux lists one entry per thread here, named by its thread ID, which is what
    // sched_getscheduler takes.
    for (const auto& task : fs::directory_iterator("/proc/self/task"))
        if (sched_getscheduler(std::stoi(task.path().filename().string())) == SCHED_IDLE) ++count;
    return count;
}

// Message text of a formatted line, or "<malformed>".
std::string messageOf(const std::string& line) {
    std::smatch match;
    // The whole line must match. Two lines run together may still pass, with the second one inside
    // the message, so tests compare the message text as well.
    return std::regex_match(line, match, kLine) ? match[2].str() : "<malformed>";
}

std::set<std::string> fileNames(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

class LoggerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kormy-logger-XXXXXX").string();
        // mkdtemp overwrites the X characters with the name it picked, so the pattern must be a
        // writable string and base_ can be set only afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        base_ = pattern;
    }
    void TearDown() override { fs::remove_all(base_); }

    // The suffix is attached without a separator: "0" gives kor_money.log0 and ".bak" gives
    // kor_money.log.bak.
    fs::path logFile(const std::string& suffix = "") const {
        return base_ / "log" / ("kor_money.log" + suffix);
    }
    fs::path verifyFile(const std::string& suffix = "") const {
        return base_ / "verify" / ("kor_money.log" + suffix);
    }
    std::vector<std::string> messages(const fs::path& path) const {
        std::vector<std::string> texts;
        for (const auto& line : splitLines(readFile(path))) texts.push_back(messageOf(line));
        return texts;
    }

    fs::path base_;
};

using Texts = std::vector<std::string>;

TEST_F(LoggerTest, LineFormatGoesToFileAndStandardOutput) {
    // One MiB is far more than these five lines need, so no rotation disturbs the comparison.
    Logger logger(base_.string(), 1 << 20, 16, {});
    testing::internal::CaptureStdout();
    logger.Info("Program Start.");
    logger.Warn("ends with a line feed\n");
    logger.Error("{} and {}", 1, "two");
    logger.Debug("【{}】START", "korMoney-000001");
    logger.Trace("");
    // Ending the capture with lines still pending would send them to the real console and make the
    // comparison depend on timing.
    logger.Flush();
    const std::string console = testing::internal::GetCapturedStdout();

    const std::string text = readFile(logFile());
    EXPECT_EQ(console, text);
    const auto lines = splitLines(text);
    ASSERT_EQ(lines.size(), 5u) << text;
    const char* const tags[] = {"[INFO ] ", "[WARN ] ", "[ERROR] ", "[DEBUG] ", "[TRACE] "};
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_TRUE(std::regex_match(lines[i], kLine)) << lines[i];
        // Eight characters cover the two brackets, the five-character level and the space after
        // them.
        EXPECT_EQ(lines[i].substr(0, 8), tags[i]);
    }
    EXPECT_EQ(messages(logFile()), (Texts{"Program Start.", "ends with a line feed", "1 and two",
                                          "【korMoney-000001】START", ""}));
    // No empty line may appear: the line feed in the warning is not doubled, and even the empty
    // trace message has its level and time in front.
    EXPECT_EQ(text.find("\n\n"), std::string::npos);
    EXPECT_EQ(text.back(), '\n');
}

TEST_F(LoggerTest, RotationKeepsMaxRotationFilesAndOnlyTouchesItsOwn) {
    Logger logger(base_.string(), 100, 3, {});
    // These writes need the log folder, so they rely on the Logger constructor having created it.
    writeFile(logFile("0"), "zero\n");
    writeFile(logFile("1"), "one\n");
    writeFile(logFile("2"), "two\n");
    // With three files kept, the valid numbers are 0 to 2. Number 7 is a leftover to be deleted,
    // while ".bak" and "01" do not follow the numbering and must be left alone.
    writeFile(logFile("7"), "stray\n");
    writeFile(logFile(".bak"), "backup\n");
    writeFile(logFile("01"), "not numbered by us\n");

    testing::internal::CaptureStdout();
    const std::string longText(120, 'a');
    logger.Info("{}", longText);  // size starts at 0: appended, then the file is over 100
    logger.Flush();
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(fs::exists(logFile("7")));
    EXPECT_NE(console.find("file deleted.:" + logFile("7").string() + "\n"), std::string::npos);
    // Nothing has been shifted yet. The stray file was removed although the first line caused no
    // rotation.
    EXPECT_EQ(readFile(logFile("2")), "two\n");

    testing::internal::CaptureStdout();
    // The file now holds 156 bytes, over the limit of 100, so it is rotated before this line is
    // written. The new file has 42 bytes when "third" arrives, which is therefore appended.
    logger.Info("second");
    logger.Info("third");  // below the limit again: appended
    logger.Flush();
    testing::internal::GetCapturedStdout();

    // One shift has taken place: "two" fell off the end, "one" moved from 1 to 2, "zero" from 0 to
    // 1, and the long line became number 0.
    EXPECT_EQ(readFile(logFile("2")), "one\n");
    EXPECT_EQ(readFile(logFile("1")), "zero\n");
    EXPECT_EQ(messages(logFile("0")), Texts{longText});
    EXPECT_EQ(messages(logFile()), (Texts{"second", "third"}));
    EXPECT_EQ(readFile(logFile(".bak")), "backup\n");
    EXPECT_EQ(readFile(logFile("01")), "not numbered by us\n");
    EXPECT_EQ(fileNames(base_ / "log"),
              (std::set<std::string>{"kor_money.log", "kor_money.log0", "kor_money.log1",
                                     "kor_money.log2", "kor_money.log.bak", "kor_money.log01"}));
}

TEST_F(LoggerTest, UnlimitedRotationShiftsEveryFileAndLosesNoneAcrossGaps) {
    // A maximum of 0 means that no file is dropped. The limit of 10 bytes is below the length of a
    // single line, so each line after the first causes a rotation.
    Logger logger(base_.string(), 10, 0, {});
    // The numbers 0, 2 and 5 leave gaps. A shift that stopped at the first free number would
    // overwrite or strand the files behind it.
    writeFile(logFile("0"), "old zero\n");
    writeFile(logFile("2"), "old two\n");
    writeFile(logFile("5"), "old five\n");
    writeFile(logFile(".bak"), "backup\n");

    testing::internal::CaptureStdout();
    for (int i = 0; i < 20; ++i) logger.Info("line {}", i);
    logger.Flush();
    testing::internal::GetCapturedStdout();

    // A multiset also counts repeats, so a line written twice fails the comparison just as a lost
    // one does.
    std::multiset<std::string> found;
    for (const auto& name : fileNames(base_ / "log")) {
        if (name == "kor_money.log.bak") continue;
        const auto lines = splitLines(readFile(base_ / "log" / name));
        ASSERT_EQ(lines.size(), 1u) << name;  // every line over the limit: one per file
        found.insert(lines[0].starts_with("old") ? lines[0] : messageOf(lines[0]));
    }
    std::multiset<std::string> expected{"old zero", "old two", "old five"};
    for (int i = 0; i < 20; ++i) expected.insert("line " + std::to_string(i));
    EXPECT_EQ(found, expected);
    EXPECT_EQ(messages(logFile()), Texts{"line 19"});
    EXPECT_EQ(messages(logFile("0")), Texts{"line 18"});
    // 19 rotations moved the old files up by 19 each.
    EXPECT_EQ(readFile(logFile("19")), "old zero\n");
    EXPECT_EQ(readFile(logFile("21")), "old two\n");
    EXPECT_EQ(readFile(logFile("24")), "old five\n");
    EXPECT_EQ(readFile(logFile(".bak")), "backup\n");
}

TEST_F(LoggerTest, LimitsDecideWhenToRotate) {
    struct Case {
        int64_t maxLength, maxRotation;
        // numberedFiles counts the rotated files without the current one, and linesInFile counts
        // the lines left in the current one after five calls.
        size_t numberedFiles, linesInFile;
    };
    const Case cases[] = {
        {-1, -1, 0, 5},  // both -1: never rotate
        {-1, 3, 0, 5},   // no size limit
        {0, 3, 3, 1},    // rotate before every line, keep three
        {0, 0, 4, 1},    // the first rotation finds no file yet
        {1 << 20, 3, 0, 5},
    };
    int index = 0;
    for (const auto& c : cases) {
        // This folder does not exist yet, so the Logger has to create it together with the log
        // folder inside.
        const fs::path base = base_ / std::to_string(index++);
        Logger logger(base.string(), c.maxLength, c.maxRotation, {});
        testing::internal::CaptureStdout();
        for (int i = 0; i < 5; ++i) logger.Info("line {} is long enough", i);
        logger.Flush();
        testing::internal::GetCapturedStdout();

        const auto names = fileNames(base / "log");
        EXPECT_EQ(names.size(), c.numberedFiles + 1) << c.maxLength << "/" << c.maxRotation;
        EXPECT_EQ(splitLines(readFile(base / "log" / "kor_money.log")).size(), c.linesInFile)
            << c.maxLength << "/" << c.maxRotation;
    }
}

TEST_F(LoggerTest, VerifyModeUsesItsOwnFolderFileAndSize) {
    Logger logger(base_.string(), 100, 3, {});
    testing::internal::CaptureStdout();
    logger.Info("n1");  // normal file stays small (38 bytes a line)

    logger.SetSystemOperation(1);
    // Checked without a Flush: the folder has to exist as soon as the switch returns, before a
    // line is written to it.
    EXPECT_TRUE(fs::is_directory(base_ / "verify"));
    logger.Info("v1 {}", std::string(100, 'v'));  // verify file over the limit

    logger.SetSystemOperation(0);
    // The verify file has 139 bytes by now and the normal one 38. If both shared one size, this
    // line would cause a rotation in the wrong folder.
    logger.Info("n2");  // judged by the normal file's own size: no rotation

    logger.SetSystemOperation(1);
    logger.Info("v2");  // the verify file rotates within the verify folder

    logger.SetSystemOperation(2);
    // The value 2 leads back to the normal folder. That file has 76 bytes before this line, still
    // under the limit of 100, so no numbered file appears there.
    logger.Info("n3");
    logger.Flush();
    testing::internal::GetCapturedStdout();

    EXPECT_EQ(messages(logFile()), (Texts{"n1", "n2", "n3"}));
    EXPECT_FALSE(fs::exists(logFile("0")));
    EXPECT_EQ(messages(verifyFile("0")), Texts{"v1 " + std::string(100, 'v')});
    EXPECT_EQ(messages(verifyFile()), Texts{"v2"});
}

TEST_F(LoggerTest, EachStopSwitchSilencesOnlyItsLevel) {
    struct Case {
        const char* name;
        LogStopSwitches stops;
        const char* silencedTag;  // nullptr: every level written
    };
    // The last case sets the switches that belong to none of the five levels written below, and
    // all five lines must still appear.
    const Case cases[] = {
        {"trace", {.Trace = true}, "[TRACE] "},
        {"debug", {.Debug = true}, "[DEBUG] "},
        {"info", {.Info = true}, "[INFO ] "},
        {"warn", {.Warn = true}, "[WARN ] "},
        {"error", {.Error = true}, "[ERROR] "},
        {"others", {.Mqtt = true, .Mutex = true, .Fatal = true, .Sequence = true}, nullptr},
    };
    for (const auto& c : cases) {
        const fs::path base = base_ / c.name;
        Logger logger(base.string(), 1 << 20, 16, c.stops);
        testing::internal::CaptureStdout();
        logger.Debug("d");
        logger.Trace("t");
        logger.Info("i");
        logger.Warn("w");
        logger.Error("e");
        logger.Flush();
        testing::internal::GetCapturedStdout();

        const auto lines = splitLines(readFile(base / "log" / "kor_money.log"));
        EXPECT_EQ(lines.size(), c.silencedTag ? 4u : 5u) << c.name;
        if (!c.silencedTag) continue;
        for (const auto& line : lines) EXPECT_FALSE(line.starts_with(c.silencedTag)) << c.name;
    }
    // A stopped level must also be reported as disabled, so a caller can ask before it builds a
    // costly message.
    Logger logger(base_.string(), 1 << 20, 16, {.Trace = true});
    EXPECT_FALSE(logger.IsEnabled(LogLevel::Trace));
    EXPECT_TRUE(logger.IsEnabled(LogLevel::Debug));
}

TEST_F(LoggerTest, ConcurrentWritersProduceWholeLinesOnly) {
    constexpr int kThreads = 8;
    constexpr int kLinesEach = 250;
    Logger logger(base_.string(), 4000, 0, {});  // rotates often, keeps everything

    testing::internal::CaptureStdout();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&logger, t] {
            // The changing length of the filler moves the line ends about, so that pieces of
            // different lines mixed together do not look right by chance.
            for (int i = 0; i < kLinesEach; ++i)
                logger.Info("thread {} line {} {}", t, i,
                            std::string(static_cast<size_t>(i % 40), 'x'));
        });
    for (auto& thread : threads) thread.join();
    logger.Flush();
    const std::string console = testing::internal::GetCapturedStdout();

    // Lines are collected from all files without regard to order, because the order between
    // threads is not fixed. Each must occur exactly as often as it was logged.
    std::multiset<std::string> inFiles;
    for (const auto& name : fileNames(base_ / "log"))
        for (const auto& line : splitLines(readFile(base_ / "log" / name)))
            inFiles.insert(messageOf(line));
    std::multiset<std::string> onConsole;
    for (const auto& line : splitLines(console)) onConsole.insert(messageOf(line));

    std::multiset<std::string> expected;
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kLinesEach; ++i)
            expected.insert(fmt::format("thread {} line {} {}", t, i,
                                        std::string(static_cast<size_t>(i % 40), 'x')));
    EXPECT_EQ(inFiles, expected);
    EXPECT_EQ(onConsole, expected);
    // Proof that rotation really happened during the writing: 2000 lines of at least 52 bytes make
    // over 100000 bytes, enough for about 25 files of 4000.
    EXPECT_GT(fileNames(base_ / "log").size(), 10u);
}

// The verification switch under load: every line logged before it is in the normal folder,
// every line after it in the verify folder, none lost or written twice.
TEST_F(LoggerTest, LinesFollowTheVerificationSwitchUnderLoad) {
    constexpr int kMarks = 400;
    Logger logger(base_.string(), 4000, 0, {});
    testing::internal::CaptureStdout();
    std::atomic<bool> done{false};
    std::vector<std::thread> noise;
    for (int t = 0; t < 3; ++t)
        noise.emplace_back([&logger, &done, t] {
            // These lines only create load and rotations. They may land in either folder and are
            // not checked.
            for (int i = 0; !done.load(); ++i) logger.Info("noise {} {}", t, i);
        });
    for (int i = 0; i < kMarks; ++i) {
        // The switch is made by the thread that logs the marks, so the order is certain: marks 0
        // to 199 come before it and 200 to 399 after it.
        if (i == kMarks / 2) logger.SetSystemOperation(1);
        logger.Info("mark {}", i);
    }
    done = true;
    // Joined before the Flush, so that no thread is still adding lines when the capture ends and
    // the folders are read.
    for (auto& thread : noise) thread.join();
    logger.Flush();
    testing::internal::GetCapturedStdout();

    // Searches the whole folder, since the marks are spread over the rotated files.
    const auto marksIn = [&](const fs::path& folder) {
        std::multiset<std::string> marks;
        for (const auto& name : fileNames(folder))
            for (const auto& line : splitLines(readFile(folder / name)))
                if (messageOf(line).starts_with("mark ")) marks.insert(messageOf(line));
        return marks;
    };
    std::multiset<std::string> before;
    std::multiset<std::string> after;
    for (int i = 0; i < kMarks; ++i)
        (i < kMarks / 2 ? before : after).insert(fmt::format("mark {}", i));
    EXPECT_EQ(marksIn(base_ / "log"), before);
    EXPECT_EQ(marksIn(base_ / "verify"), after);
}

TEST_F(LoggerTest, OpenFailureIsReportedOnStandardErrorAndLineStillOnConsole) {
    // A plain file with the folder's name makes it impossible to create the folder or open the log
    // in it.
    writeFile(base_ / "log", "a file where the folder should be\n");
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    // Built after both captures have begun, so that a report made by the constructor is caught
    // too.
    Logger logger(base_.string(), 1 << 20, 16, {});
    logger.Error("cannot be stored");
    logger.Flush();
    const std::string console = testing::internal::GetCapturedStdout();
    const std::string errors = testing::internal::GetCapturedStderr();

    EXPECT_EQ(messageOf(splitLines(console).at(0)), "cannot be stored");
    EXPECT_NE(errors.find("local log Open Error"), std::string::npos) << errors;
    // The report belongs on standard error only; on standard output it would mix with the log
    // lines.
    EXPECT_EQ(console.find("local log"), std::string::npos);
}

TEST_F(LoggerTest, BrokenStandardStreamsNeverThrowIntoTheCaller) {
    writeFile(base_ / "log", "a file where the folder should be\n");
    Logger logger(base_.string(), 1 << 20, 16, {});
    // A pipe nobody reads any more, as after a restart of the journal.
    int pipeEnds[2];
    // Once the reading end is closed, writing to the pipe fails with EPIPE.
    ASSERT_EQ(::pipe(pipeEnds), 0);
    ::close(pipeEnds[0]);
    // The default action of SIGPIPE would end the whole test program before the write could return
    // its error.
    const auto oldPipeAction = std::signal(SIGPIPE, SIG_IGN);
    // Text still buffered by stdio must leave through the old descriptor; otherwise it would be
    // lost in the broken pipe.
    std::fflush(stdout);
    const int savedOut = ::dup(STDOUT_FILENO);
    const int savedErr = ::dup(STDERR_FILENO);
    ::dup2(pipeEnds[1], STDOUT_FILENO);
    ::dup2(pipeEnds[1], STDERR_FILENO);

    // Kept in a flag and checked after the streams are restored, because a test failure reported
    // now would be written to the broken pipe.
    bool threw = false;
    try {
        for (int i = 0; i < 3; ++i) logger.Error("open fails, every report fails");
        logger.Flush();
    } catch (...) {
        threw = true;
    }

    ::dup2(savedOut, STDOUT_FILENO);
    ::dup2(savedErr, STDERR_FILENO);
    ::close(savedOut);
    ::close(savedErr);
    ::close(pipeEnds[1]);
    // The failed writes may have set the error flags of the streams, and these would stay set for
    // the tests that follow.
    std::clearerr(stdout);
    std::clearerr(stderr);
    std::signal(SIGPIPE, oldPipeAction);
    EXPECT_FALSE(threw);
}

TEST_F(LoggerTest, NewLoggerReadsTheBaseFolderFromNorvapath) {
    const char* saved = std::getenv("NORVAPATH");
    // Copied because setenv may invalidate the pointer returned by getenv.
    const std::string previous = saved ? saved : "";

    // An empty variable counts as not set and gives the current folder.
    setenv("NORVAPATH", "", 1);
    EXPECT_EQ(LogBaseFolder(), ".");
    setenv("NORVAPATH", base_.c_str(), 1);
    // Two limits and then nine stop switches. The second switch is the only one set, and the trace
    // line below is the one that must be absent.
    auto logger =
        NewLogger(1 << 20, 16, false, true, false, false, false, false, false, false, false);
    testing::internal::CaptureStdout();
    logger->Info("from {}", "NORVAPATH");
    logger->Trace("stopped");
    logger->Flush();
    testing::internal::GetCapturedStdout();

    // Restores the variable before the check. One that was not set is removed again, which is
    // different from being set to an empty string.
    if (saved) {
        setenv("NORVAPATH", previous.c_str(), 1);
    } else {
        unsetenv("NORVAPATH");
    }
    EXPECT_EQ(messages(logFile()), Texts{"from NORVAPATH"});
}

TEST_F(LoggerTest, FileDeletedFromOutsideIsCreatedAgain) {
    Logger logger(base_.string(), 1 << 20, 16, {});
    testing::internal::CaptureStdout();
    logger.Info("before");
    logger.Flush();
    // On Linux a removed file stays writable through an open descriptor, so a logger that did not
    // look at the path would go on writing without an error and the lines would be lost.
    fs::remove(logFile());
    // Noticed at the first line written a second or more after the last look.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    logger.Info("after");
    logger.Flush();
    testing::internal::GetCapturedStdout();

    ASSERT_TRUE(fs::exists(logFile()));
    // The new file holds only the later line, since "before" went away with the removed file.
    EXPECT_EQ(messages(logFile()), Texts{"after"});
}

TEST_F(LoggerTest, FileRenamedFromOutsideStopsReceivingLinesWithinASecond) {
    Logger logger(base_.string(), 1 << 20, 16, {});
    testing::internal::CaptureStdout();
    logger.Info("one");
    logger.Flush();
    // The open descriptor follows the renamed file, so lines keep going there until the logger
    // notices the change.
    fs::rename(logFile(), base_ / "log" / "rotated-by-someone");
    const auto renamedAt = std::chrono::steady_clock::now();
    // Lines keep coming for a while; within about a second they land in a new file.
    while (std::chrono::steady_clock::now() - renamedAt < std::chrono::milliseconds(1300)) {
        logger.Info("tick");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    logger.Info("two");
    logger.Flush();
    testing::internal::GetCapturedStdout();

    const Texts renamed = messages(base_ / "log" / "rotated-by-someone");
    ASSERT_FALSE(renamed.empty());
    EXPECT_EQ(renamed.front(), "one");
    // About 26 ticks are logged in 1300 ms. If the change were not noticed, the renamed file would
    // hold "one", all the ticks and "two", some 28 lines.
    EXPECT_LT(renamed.size(), 24u);  // about a second's worth of ticks at most
    ASSERT_TRUE(fs::exists(logFile()));
    EXPECT_EQ(messages(logFile()).back(), "two");
}

TEST_F(LoggerTest, LineAfterAFailedWriteStartsOnAFreshLine) {
    Logger logger(base_.string(), 1 << 20, 16, {});
    testing::internal::CaptureStdout();
    const std::string first(300, 'f');  // leaves room under the limit for the stderr report
    logger.Info("{}", first);
    logger.Flush();
    // The Flush before makes this size final: 300 characters plus 36, so 336 bytes. The limit
    // below is derived from it.
    const auto sizeBefore = fs::file_size(logFile());

    // A file-size limit cuts the next line in the middle, as a full disk would.
    const auto oldXfsz = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    // RLIMIT_FSIZE applies to each file this process writes, including the ones that hold the
    // captured output.
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit tight = saved;
    // Only the soft limit is lowered. The hard limit stays, so the old value can be set again
    // without special rights.
    tight.rlim_cur = sizeBefore + 40;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
    testing::internal::CaptureStderr();
    logger.Info("cut short {}", std::string(200, 'x'));
    // The line has to be written while the limit still holds, and its error report has to arrive
    // before the capture ends.
    logger.Flush();
    const std::string errors = testing::internal::GetCapturedStderr();
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    std::signal(SIGXFSZ, oldXfsz);

    logger.Info("whole again");
    logger.Flush();
    testing::internal::GetCapturedStdout();

    EXPECT_NE(errors.find("local log Write Error"), std::string::npos) << errors;
    const auto lines = splitLines(readFile(logFile()));
    // First line, fragment, new line. Without a line feed put in after the fragment, "whole again"
    // would be stuck to it and there would be only two.
    ASSERT_EQ(lines.size(), 3u) << readFile(logFile());
    EXPECT_EQ(messageOf(lines[0]), first);
    // The limit left room for 40 bytes: the 35 in front of the message and "cut s".
    EXPECT_EQ(lines[1].size(), 40u);  // the part that fitted
    EXPECT_EQ(messageOf(lines[2]), "whole again");
}

TEST_F(LoggerTest, ConsoleNobodyReadsNeverHoldsBackTheFile) {
    // No size limit and no rotation, so all lines stay in one file.
    Logger logger(base_.string(), -1, 0, {});
    int pipeEnds[2];
    // The reading end stays open but nobody reads from it. Once the pipe is full a write to it
    // blocks, unlike the closed pipe, where it fails.
    ASSERT_EQ(::pipe(pipeEnds), 0);
    std::fflush(stdout);
    const int savedOut = ::dup(STDOUT_FILENO);
    ::dup2(pipeEnds[1], STDOUT_FILENO);

    constexpr int kLines = 2000;  // far more than a pipe holds
    // Logging runs in a thread of its own, so a logger held up by the console shows as a timeout
    // here and not as a test that hangs.
    auto writer = std::async(std::launch::async, [&logger] {
        for (int i = 0; i < kLines; ++i) logger.Info("line {} {}", i, std::string(200, 'p'));
        logger.Flush();
    });
    const bool finished = writer.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    // Drain so that a writer stuck on the pipe can end either way.
    ::fcntl(pipeEnds[0], F_SETFL, O_NONBLOCK);
    char sink[65536];
    // Runs only after a timeout. Reading makes room in the pipe so that the writer can end; the
    // reads do not block, so the outer loop can look at the writer again once the pipe is empty.
    while (!finished && writer.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
        while (::read(pipeEnds[0], sink, sizeof sink) > 0) {
        }
    writer.wait();
    ::dup2(savedOut, STDOUT_FILENO);
    ::close(savedOut);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);

    // Checked after standard output has been restored, so a failure message reaches the console
    // and not the closed pipe.
    EXPECT_TRUE(finished);
    const auto lines = splitLines(readFile(logFile()));
    ASSERT_EQ(lines.size(), static_cast<size_t>(kLines));
    EXPECT_EQ(messageOf(lines.back()),
              fmt::format("line {} {}", kLines - 1, std::string(200, 'p')));
}

// The writer yields to every other thread, yet lines still reach the file while normal
// threads keep every core busy.
TEST_F(LoggerTest, WriterRunsAtIdlePolicyAndStillWritesWhileCoresAreBusy) {
    // Counted before the logger exists, so the checks depend on the change and not on what other
    // threads are doing.
    const int before = idlePolicyThreads();
    std::atomic<bool> busy{true};
    std::vector<std::thread> spinners;
    {
        Logger logger(base_.string(), -1, 0, {});
        // The writer sets its policy once it runs.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        // Ends after two seconds at the latest, so a policy that is never set leads to a failed
        // check and not to an endless loop.
        while (idlePolicyThreads() == before && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(idlePolicyThreads(), before + 1);
        testing::internal::CaptureStdout();
        // One spinning thread per core. hardware_concurrency may return 0 when the number is
        // unknown, so at least two are started.
        for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i)
            spinners.emplace_back([&busy] {
                while (busy.load(std::memory_order_relaxed)) {
                }
            });
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 1000; ++i) logger.Info("busy {}", i);
        logger.Flush();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        // Must come before the joins, because the spinning threads end only when they see this
        // flag.
        busy = false;
        for (auto& spinner : spinners) spinner.join();
        testing::internal::GetCapturedStdout();
    }
    // The logger was destroyed at the end of the block, so its writer thread must be gone as well.
    EXPECT_EQ(idlePolicyThreads(), before);
    const auto lines = splitLines(readFile(logFile()));
    ASSERT_EQ(lines.size(), 1000u);
    EXPECT_EQ(messageOf(lines.back()), "busy 999");
}

TEST_F(LoggerTest, EverythingBufferedIsWrittenBeforeTheWriterIsGone) {
    constexpr int kLines = 20000;
    testing::internal::CaptureStdout();
    {
        Logger logger(base_.string(), -1, 0, {});
        // No Flush follows, so the destructor alone has to bring all 20000 lines to the file.
        for (int i = 0; i < kLines; ++i) logger.Info("line {}", i);
    }
    testing::internal::GetCapturedStdout();
    const auto lines = splitLines(readFile(logFile()));
    ASSERT_EQ(lines.size(), static_cast<size_t>(kLines));
    // A sample of 21 lines, from 0 to 19940. Together with the exact count it shows that lines sit
    // at their own positions, without running the slow regular expression on all of them.
    for (int i = 0; i < kLines; i += 997) EXPECT_EQ(messageOf(lines[i]), fmt::format("line {}", i));
}

}  // namespace
