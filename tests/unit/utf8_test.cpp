/*
 * Checks UTF-8 validation and repair against one table of byte strings. A row pairs an input with
 * its repaired text and serves both functions, because an input counts as valid exactly when
 * repair should leave it unchanged.
 */
#include "pkg/lib/utf8.h"

#include <gtest/gtest.h>

namespace {

const std::string kFffd = "\xEF\xBF\xBD";

// A maximal subpart is the longest run that could still begin a well-formed sequence. E3 81 cut
// off by "a" therefore gives one replacement, while E0 80 AF gives three: 80 cannot follow E0, so
// each byte is replaced alone.
TEST(Utf8, ReplacesEachMaximalSubpartOnce) {
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
    };
    const std::string r = kFffd;
    const Case cases[] = {
        {"ascii", "abc", "abc"},
        {"NUL is valid", std::string("a\0b", 3), std::string("a\0b", 3)},
        {"two and three bytes", "\xC3\xA9\xE6\x97\xA5", "\xC3\xA9\xE6\x97\xA5"},
        {"four bytes", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"U+10FFFF", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"Shift-JIS te", "\x83\x65", r + "e"},
        {"ff fe", "\xFF\xFE", r + r},
        {"stray continuation", "a\x80z", "a" + r + "z"},
        {"overlong two bytes", "\xC0\xAF", r + r},
        {"overlong three bytes", "\xE0\x80\xAF", r + r + r},
        {"overlong four bytes", "\xF0\x8F\xBF\xBF", r + r + r + r},
        {"surrogate", "\xED\xA0\x80", r + r + r},
        {"above U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
        {"F5 lead", "\xF5\x80", r + r},
        {"cut three bytes at end", "x\xE3\x81", "x" + r},
        {"cut three bytes before ascii",
         "\xE3\x81"
         "a",
         r + "a"},
        {"cut four bytes before ascii",
         "\xF0\x9F\x98"
         "x",
         r + "x"},
        {"cut sequence before a good one", "\xE3\xE3\x81\x82", r + "\xE3\x81\x82"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lib::IsValidUtf8(c.input), c.input == c.expected) << c.name;
        EXPECT_EQ(lib::ReplaceInvalidUtf8(c.input), c.expected) << c.name;
    }
}

}  // namespace
