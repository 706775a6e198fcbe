/*
 * Pins the text forms that three configuration parsers accept, using tables of input and expected
 * result. Integers and booleans report unreadable text as an empty optional, whereas a count list
 * still yields its 26-slot table and reports unreadable items through a separate counter.
 */
#include "config/value_forms.h"

#include <gtest/gtest.h>

#include <limits>

using config::ParseBool;
using config::ParseCountList;
using config::ParseInteger;

// After an optional sign the prefix picks the base: 010 is octal 8, 0b101 is 5 and 0o17 is 15.
// Both ends of int64_t must parse, and one past the maximum gives nullopt instead of wrapping.
TEST(ValueForms, Integers) {
    const std::pair<const char*, std::optional<int64_t>> cases[] = {
        {"0", 0},
        {"42", 42},
        {"+42", 42},
        {"-5", -5},
        {"010", 8},
        {"-010", -8},
        {"0x1F", 31},
        {"0X1f", 31},
        {"0b101", 5},
        {"0o17", 15},
        {"-0x10", -16},
        {"9223372036854775807", std::numeric_limits<int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
        {"9223372036854775808", std::nullopt},
        {"0x10000000000000000", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"0x", std::nullopt},
        {"08", std::nullopt},
        {"0b2", std::nullopt},
        {"12a", std::nullopt},
        {" 12", std::nullopt},
        {"1.5", std::nullopt},
        {"--1", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(ParseInteger(text), expected) << text;
}

TEST(ValueForms, Booleans) {
    for (const char* t :
         {"1", "t", "T", "true", "TRUE", "True", "YES", "yes", "Yes", "y", "ON", "on", "On"})
        EXPECT_EQ(ParseBool(t), true) << t;
    for (const char* f :
         {"0", "f", "F", "false", "FALSE", "False", "NO", "no", "No", "n", "OFF", "off", "Off"})
        EXPECT_EQ(ParseBool(f), false) << f;
    // Case is not simply folded: t and T are both true, but Y, N and mixed forms such as tRUE are
    // rejected.
    for (const char* bad : {"", "Y", "N", "tRUE", "2", "yes ", "oN", "enabled"})
        EXPECT_EQ(ParseBool(bad), std::nullopt) << bad;
}

// An unreadable item leaves 0 in its own slot so that later items keep their positions: [1,2,x,4]
// gives 1, 2, 0, 4 and a count of 1. The outer characters need not be brackets, as x7,8y gives 7
// and 8.
TEST(ValueForms, CountLists) {
    using Table = std::array<int64_t, 26>;
    Table full{};
    std::string all = "[";
    // The text lists 1 to 30 but the table ends at 26; the four surplus items are dropped without
    // counting as unreadable.
    for (int i = 0; i < 30; ++i) {
        if (i < 26) full[i] = i + 1;
        all += std::to_string(i + 1) + (i < 29 ? "," : "]");
    }
    const struct {
        std::string text;
        Table expected;
        std::size_t unreadable;
    } cases[] = {
        {"[1,2,x,4]", {1, 2, 0, 4}, 1},
        {"[0,5,-2]", {0, 5, -2}, 0},
        {"[1, 2]", {1, 0}, 1},
        {"[1,,3]", {1, 0, 3}, 1},
        {"[]", {}, 0},
        {"[", {}, 0},
        {"", {}, 0},
        {"x7,8y", {7, 8}, 0},
        {"[99999999999999999999,1]", {0, 1}, 1},
        {all, full, 0},
    };
    for (const auto& c : cases) {
        // Starts at a value no row expects, so a parser that leaves the counter unwritten fails
        // even on the rows that expect 0.
        std::size_t unreadable = 99;
        EXPECT_EQ(ParseCountList(c.text, &unreadable), c.expected) << c.text;
        EXPECT_EQ(unreadable, c.unreadable) << c.text;
    }
}
