/*
 * Checks that text from outside is made printable on a single log line and that long bodies are
 * cut to a limit. Escaping comes first and cutting second, so the limit applies to what is
 * actually written.
 */
#include "pkg/lib/log_text.h"

#include <gtest/gtest.h>

#include "pkg/lib/utf8.h"

namespace {

TEST(LogText, EscapesControlCharactersAndKeepsText) {
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
    };
    // The raw string in the first case holds a backslash and an n, not a line feed, and stays as
    // it is. The explicit length 2 keeps the NUL in its string.
    const Case cases[] = {
        {"plain", R"({"a":"b\n"})", R"({"a":"b\n"})"},
        {"line feed", "a\n[ERROR] x", "a\\n[ERROR] x"},
        {"carriage return and tab", "a\r\tb", "a\\r\\tb"},
        {"escape sequence", "\x1b[2J\x1b]0;t\x07", "\\x1b[2J\\x1b]0;t\\x07"},
        {"NUL and DEL", std::string("\0\x7f", 2), "\\x00\\x7f"},
        {"Japanese", "現金入出金", "現金入出金"},
        {"no-break space kept", "\xC2\xA0", "\xC2\xA0"},
        {"C1 CSI and NEL",
         "\xC2\x9B"
         "1m\xC2\x85",
         "\\u009b1m\\u0085"},
        {"invalid bytes", "\x83\x65\xFF", "\\x83e\\xff"},
        {"cut sequence", "a\xE3\x81", "a\\xe3\\x81"},
    };
    for (const auto& c : cases) EXPECT_EQ(lib::Escaped(c.input), c.expected) << c.name;
}

TEST(LogText, BodyUpToTheLimitStaysWhole) {
    const std::string body(lib::kLogBodyLimit, 'a');
    EXPECT_EQ(lib::LogBody(body), body);
    EXPECT_EQ(lib::LogBody("{\"k\":1}\n"), "{\"k\":1}\\n");
}

TEST(LogText, LongBodyIsCutWithItsLengthNoted) {
    // One byte over the limit of 16384; the note gives the full length.
    const std::string body(lib::kLogBodyLimit + 1, 'a');
    EXPECT_EQ(lib::LogBody(body), std::string(lib::kLogBodyLimit, 'a') + "...(cut, 16385 bytes)");
}

TEST(LogText, CutIsMeasuredAfterEscapingAndNeverSplitsACharacter) {
    const std::string suffix = "...(cut, 1048576 bytes)";
    // Each escape byte grows to four characters, yet the note counts the bytes before escaping.
    const std::string controls(1024 * 1024, '\x1b');
    const std::string escaped = lib::LogBody(controls);
    ASSERT_TRUE(escaped.ends_with(suffix));
    EXPECT_LE(escaped.size(), lib::kLogBodyLimit + suffix.size());
    EXPECT_EQ(escaped.find('\x1b'), std::string::npos);

    std::string japanese;
    while (japanese.size() < 1024 * 1024) japanese += "あ";  // 3 bytes, not a divisor of 16 Ki
    const std::string cut = lib::LogBody(japanese);
    const std::string kept = cut.substr(0, cut.find("...(cut, "));
    EXPECT_LE(kept.size(), lib::kLogBodyLimit);
    // 16384 is 3 * 5461 + 1, so whole characters end at 16383.
    EXPECT_GT(kept.size(), lib::kLogBodyLimit - 3);
    EXPECT_TRUE(lib::IsValidUtf8(kept));
}

}  // namespace
