/*
 * Tests an INI reader and writer that keeps the text it was given, so that an edit touches one
 * line and leaves the rest byte for byte. Parse yields a file object together with an error, the
 * skipped lines and their count; a bad line is reported and kept, while an unsuitable file is
 * refused whole. Get, LineOf and Set work on that object in memory, and Text shows the result.
 * Load and Save connect it to the disk, where the tests use FIFOs, links, folders and modes to
 * reach the edge cases.
 */
#include "pkg/file/ini_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <tuple>
#include <vector>

#include "support/temp_folder.h"

using file::IniFile;

namespace {

// Parses text that the test expects to be accepted; a refusal is recorded as a failure, but the
// test goes on.
IniFile parsed(std::string_view text) {
    IniFile::ParseResult result = IniFile::Parse(text);
    EXPECT_TRUE(result.Ok()) << result.error;
    // The move is needed to avoid a copy, because a member of a local is not moved on return by
    // itself.
    return std::move(result.file);
}

const std::string kCrlfBom = TempFolder::ReadFile(KORMY_FIXTURES_DIR "/settings_crlf_bom.ini");

}  // namespace

TEST(IniFile, UntouchedTextComesBackByteForByte) {
    // An empty fixture would make the round trip below pass without testing anything.
    ASSERT_FALSE(kCrlfBom.empty());
    EXPECT_EQ(parsed(kCrlfBom).Text(), kCrlfBom);
    // Trailing blanks, doubled empty lines, both comment signs and a last line without a newline
    // must all survive.
    const std::string noFinalNewline = "; c\n[A]\nk = v  \n\n# x\n[B]\nz=";
    EXPECT_EQ(parsed(noFinalNewline).Text(), noFinalNewline);
}

TEST(IniFile, GetIsCaseSensitiveAndTrims) {
    const IniFile ini = parsed(kCrlfBom);
    std::string value;
    EXPECT_TRUE(ini.Get("MQTT", "Server", value));
    EXPECT_EQ(value, "broker.local");
    EXPECT_TRUE(ini.Get("SYSTEM", "MaxRotation", value));
    EXPECT_EQ(value, "3");
    EXPECT_FALSE(ini.Get("MQTT", "server", value));
    EXPECT_FALSE(ini.Get("mqtt", "Server", value));
    // The key exists, but in another section: a lookup does not fall back to other sections.
    EXPECT_FALSE(ini.Get("SYSTEM", "Server", value));

    const IniFile other = parsed("top=1\n[S]\nempty=\nk=a=b\nk=last\n");
    // Keys above the first header belong to the section with the empty name.
    EXPECT_TRUE(other.Get("", "top", value));
    EXPECT_EQ(value, "1");
    // A key with nothing after the equals sign is found and gives an empty value, unlike a missing
    // key.
    EXPECT_TRUE(other.Get("S", "empty", value));
    EXPECT_EQ(value, "");
    EXPECT_TRUE(other.Get("S", "k", value));
    EXPECT_EQ(value, "last");
}

// The line a message points at is the one whose value was read: the last of a repeated key,
// counted after a byte order mark as an editor counts.
TEST(IniFile, LineOfNamesTheLineGetReads) {
    const IniFile ini = parsed("\xEF\xBB\xBFtop=1\r\n[S]\r\n; note\r\nk=a\r\nk=last\r\n");
    EXPECT_EQ(ini.LineOf("", "top"), 1u);
    EXPECT_EQ(ini.LineOf("S", "k"), 5u);
    // Line numbers start at 1, so 0 is free to mean not found. Section names are case-sensitive
    // here as well.
    EXPECT_EQ(ini.LineOf("S", "missing"), 0u);
    EXPECT_EQ(ini.LineOf("s", "k"), 0u);
}

TEST(IniFile, SetChangesOnlyItsOwnLine) {
    IniFile ini = parsed(kCrlfBom);
    ASSERT_TRUE(ini.Set("SYSTEM", "MaxRotation", "9"));
    std::string expected = kCrlfBom;
    // The 15 characters are the old "MaxRotation = 3"; the blanks around the equals sign must
    // outlive the change.
    expected.replace(expected.find("MaxRotation = 3"), 15, "MaxRotation = 9");
    EXPECT_EQ(ini.Text(), expected);
}

TEST(IniFile, SetAddsKeysAndSectionsWithTheFilesLineEnds) {
    IniFile ini = parsed("\xEF\xBB\xBF[A]\r\nk=1\r\n\r\n[B]\r\n");
    // A new key goes after the last key of its section and before the blank line that follows, not
    // directly above the next header.
    ASSERT_TRUE(ini.Set("A", "n", "2"));
    ASSERT_TRUE(ini.Set("B", "m", "3"));
    // An unknown section is added at the end, with the CRLF line ends of the rest of the text.
    ASSERT_TRUE(ini.Set("C", "x", "[1,2]"));
    EXPECT_EQ(ini.Text(), "\xEF\xBB\xBF[A]\r\nk=1\r\nn=2\r\n\r\n[B]\r\nm=3\r\n[C]\r\nx=[1,2]\r\n");

    // The last line has no newline, so one must be added first; otherwise the new header would be
    // glued to k=1.
    IniFile open = parsed("[A]\nk=1");
    ASSERT_TRUE(open.Set("B", "y", "v"));
    EXPECT_EQ(open.Text(), "[A]\nk=1\n[B]\ny=v\n");

    // With a section and key given twice, the last one is changed, the same one that Get reads.
    IniFile dup = parsed("[S]\nk=1\n[T]\n[S]\nk=2\n");
    ASSERT_TRUE(dup.Set("S", "k", "3"));
    EXPECT_EQ(dup.Text(), "[S]\nk=1\n[T]\n[S]\nk=3\n");
}

TEST(IniFile, SetRefusesWhatCannotBeOneLine) {
    const std::string text = "[S]\nk=1\n";
    IniFile ini = parsed(text);
    // A line break or NUL in a value, or a name that would read back as a header, a comment or a
    // different key, could not be parsed again as what was set. The explicit length keeps the NUL
    // inside the string.
    const std::tuple<const char*, const char*, std::string> bad[] = {
        {"S", "k", "1\n[X]"}, {"S", "k", "a\rb"}, {"S", "k", std::string("a\0b", 3)},
        {"S", "", "v"},       {"S", "a=b", "v"},  {"S", " k", "v"},
        {"S", "[k", "v"},     {"S", ";k", "v"},   {"S]x", "k", "v"},
        {"S\n", "k", "v"},
    };
    for (const auto& [section, key, value] : bad) {
        EXPECT_FALSE(ini.Set(section, key, value)) << section << "/" << key;
    }
    // Not one of the refused calls may leave a partial change behind.
    EXPECT_EQ(ini.Text(), text);
}

TEST(IniFile, BadLinesAreSkippedReportedAndKeptByteForByte) {
    // One text with the one-based numbers of the lines to be skipped, the section, key and value
    // triples that must still be readable, and the section and key pairs that must not be.
    struct Case {
        std::string text;
        std::vector<std::size_t> skipped;
        std::vector<std::tuple<const char*, const char*, const char*>> present;  // value
        std::vector<std::pair<const char*, const char*>> absent;
    };
    // The skipped lines are, in turn: no equals sign, no key, NUL bytes in the value, an unclosed
    // header, and a file cut off in the middle of a line. The length 15 in the third case keeps
    // the two NULs in the text.
    const Case cases[] = {
        {"[MQTT]\noops this line has no equals\nServer=broker\nPort=1884\n",
         {2},
         {{"MQTT", "Server", "broker"}, {"MQTT", "Port", "1884"}},
         {}},
        {"[S]\n = 5\nk=1\n", {2}, {{"S", "k", "1"}}, {}},
        {std::string("[S]\nk=10\0\0\nj=2\n", 15), {2}, {{"S", "j", "2"}}, {{"S", "k"}}},
        // The keys after a broken header belong to no known section.
        {"[A]\nk=1\n[SYSTEM\nMaxLength=5\n[MQTT]\nPort=2\n",
         {3},
         {{"A", "k", "1"}, {"MQTT", "Port", "2"}},
         {{"A", "MaxLength"}, {"SYSTEM", "MaxLength"}}},
        {TempFolder::ReadFile(KORMY_FIXTURES_DIR "/settings_truncated.ini"),
         {10},
         {{"MQTT", "Server", "broker.local"}, {"SYSTEM", "MaxRotation", "3"}},
         {{"PROGRAM", "SalesComple"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const IniFile::ParseResult result = IniFile::Parse(c.text);
        ASSERT_TRUE(result.Ok()) << result.error;
        std::vector<std::size_t> numbers;
        for (const auto& line : result.skipped) {
            numbers.push_back(line.number);
            EXPECT_FALSE(line.reason.empty());
        }
        EXPECT_EQ(numbers, c.skipped);
        // The count stands apart from the list because the list is capped; for these short texts
        // the two agree.
        EXPECT_EQ(result.skippedCount, c.skipped.size());
        EXPECT_EQ(result.file.Text(), c.text);
        std::string value;
        for (const auto& [section, key, expected] : c.present) {
            EXPECT_TRUE(result.file.Get(section, key, value)) << section << "/" << key;
            EXPECT_EQ(value, expected);
        }
        for (const auto& [section, key] : c.absent)
            EXPECT_FALSE(result.file.Get(section, key, value)) << section << "/" << key;
    }
    // A string view made from this literal ends at the first NUL, so Parse sees just FF FE and a
    // bracket: the byte order mark is enough for the refusal.
    EXPECT_FALSE(IniFile::Parse("\xFF\xFE[\0S\0]\0").Ok()) << "UTF-16 is refused whole";
}

TEST(IniFile, SetAfterABrokenHeaderAddsTheSectionAndKeepsTheBadLines) {
    const std::string text = "[A]\nk=1\n[B\nx=1\n";
    IniFile ini = parsed(text);
    // The line x=1 under the broken header belongs to no section, so B counts as absent and is
    // added at the end. The new key of A still goes above the broken header.
    ASSERT_TRUE(ini.Set("B", "x", "2"));
    ASSERT_TRUE(ini.Set("A", "n", "3"));
    EXPECT_EQ(ini.Text(), "[A]\nk=1\nn=3\n[B\nx=1\n[B]\nx=2\n");
    // Parsing the result again shows that the kept bad lines do not hide the new section.
    const IniFile::ParseResult again = IniFile::Parse(ini.Text());
    std::string value;
    EXPECT_TRUE(again.file.Get("B", "x", value));
    EXPECT_EQ(value, "2");
}

TEST(IniFile, ReportsOnlyTheFirstSkippedLinesButCountsAll) {
    std::string text = "[S]\n";
    for (int i = 0; i < 1000; ++i) text += "junk\n";
    const IniFile::ParseResult result = IniFile::Parse(text);
    ASSERT_TRUE(result.Ok());
    EXPECT_EQ(result.skipped.size(), IniFile::kMaxReportedLines);
    EXPECT_EQ(result.skipped.front().number, 2u);
    EXPECT_EQ(result.skippedCount, 1000u);
}

TEST(IniFile, LoadReadsOnlyRegularFilesUpToTheCap) {
    TempFolder folder;
    // Opening a FIFO for reading normally waits for a writer, so a loader that did this would hang
    // here.
    ASSERT_EQ(::mkfifo(folder.File("fifo.ini").c_str(), 0600), 0);
    std::filesystem::create_directory(folder.File("folder.ini"));
    // With the two lines before it, this comment line takes the file beyond the cap.
    const std::string comment = "; " + std::string(IniFile::kMaxFileSize, 'x') + "\n";
    folder.Write("large.ini", "[S]\nk=1\n" + comment);
    // Nine bytes before the filler and one newline after it make up the missing ten, so the file
    // is exactly kMaxFileSize long and must load.
    folder.Write("at_cap.ini", "[S]\nk=1\n;" + std::string(IniFile::kMaxFileSize - 10, 'x') + "\n");
    std::filesystem::create_symlink(folder.File("fifo.ini"), folder.File("link.ini"));

    struct Case {
        std::string path;
        const char* error;  // nullptr: loads
    };
    const Case cases[] = {
        {folder.File("fifo.ini"), "not a regular file"},
        {folder.File("link.ini"), "not a regular file"},
        {folder.File("folder.ini"), "not a regular file"},
        {"/dev/zero", "not a regular file"},
        {folder.File("large.ini"), "larger than 1048576 bytes"},
        {folder.File("at_cap.ini"), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const IniFile::ParseResult result = IniFile::Load(c.path);
        // A refused file exists, so it must not be reported as missing; callers can tell the two
        // apart.
        EXPECT_FALSE(result.missing);
        if (c.error == nullptr) {
            EXPECT_TRUE(result.Ok()) << result.error;
            continue;
        }
        EXPECT_NE(result.error.find(c.error), std::string::npos) << result.error;
        EXPECT_NE(result.error.find(c.path), std::string::npos) << result.error;
    }
    const IniFile::ParseResult missing = IniFile::Load(folder.File("missing.ini"));
    EXPECT_FALSE(missing.Ok());
    EXPECT_TRUE(missing.missing);
}

TEST(IniFile, SaveReplacesTheFileAndKeepsItsMode) {
    TempFolder folder;
    folder.Write("a.ini", "[S]\nk=1\n");
    // A mode unlike the usual defaults shows whether the replacement takes over the old file's
    // mode.
    ASSERT_EQ(::chmod(folder.File("a.ini").c_str(), 0640), 0);
    IniFile ini = parsed("[S]\nk=2\n");
    EXPECT_EQ(ini.Save(folder.File("a.ini")), "");
    EXPECT_EQ(folder.Read("a.ini"), "[S]\nk=2\n");
    struct stat st {};
    ASSERT_EQ(::stat(folder.File("a.ini").c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions with the setuid, setgid and
    // sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_FALSE(std::filesystem::exists(folder.File("a.ini.tmp")));
}

TEST(IniFile, SaveWritesThroughASymlink) {
    TempFolder folder;
    folder.Write("real.ini", "[S]\nk=1\n");
    std::filesystem::create_symlink(folder.File("real.ini"), folder.File("link.ini"));
    // Renaming onto the link's own path would turn the link into a regular file, so the save has
    // to act on the target.
    EXPECT_EQ(parsed("[S]\nk=2\n").Save(folder.File("link.ini")), "");
    EXPECT_TRUE(std::filesystem::is_symlink(folder.File("link.ini")));
    EXPECT_EQ(folder.Read("real.ini"), "[S]\nk=2\n");
}

TEST(IniFile, FailedSaveLeavesTheOldFile) {
    TempFolder folder;
    folder.Write("a.ini", "[S]\nk=1\n");
    // A folder where the temporary file goes makes the write fail, also for root.
    std::filesystem::create_directory(folder.File("a.ini.tmp"));
    EXPECT_NE(parsed("[S]\nk=2\n").Save(folder.File("a.ini")), "");
    EXPECT_EQ(folder.Read("a.ini"), "[S]\nk=1\n");

    // Without the folder there is no place for the temporary file either, and Save reports that as
    // an error text.
    EXPECT_NE(parsed("[S]\n").Save(folder.File("missing/a.ini")), "");
}
