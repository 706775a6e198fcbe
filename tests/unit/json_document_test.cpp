/*
 * Tests a JSON parser that stores a document as a flat sequence of nodes addressed by index. Parse
 * accepts or refuses a whole text; the tests then begin at kRoot and step through the indexes to
 * check kinds, numbers, unescaped strings and nesting. The accepted language is strict JSON, apart
 * from a leading byte order mark and a NUL that ends the text.
 */
#include "domain/json_document.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using json::Document;

TEST(JsonDocument, AcceptsStandardJsonOnly) {
    struct Case {
        std::string text;
        bool accepted;
    };
    // Strings with a NUL carry their length, since a plain literal would stop at it. A NUL after
    // the value ends the text, whatever follows, but inside the value it is an error. A number too
    // large for a double is refused, while one too small becomes zero; a zero mantissa is fine
    // with any exponent.
    const Case cases[] = {
        {"{}", true},
        {" \t\r\n[ ] \n", true},
        {R"({"a" : [1, -2, 0, -0, 3.5e-1, 1E+2, true, false, null, "x", {}, [[]]]})", true},
        {"\xEF\xBB\xBF{}", true},         // a byte-order mark at the start
        {std::string("{} \0", 4), true},  // a C string's terminator sent along
        {std::string("{}\0x", 4), true},  // ... ends the text
        {std::string("{\0}", 3), false},
        {R"("\u00e9\ud83d\ude00\/\b\f\n\r\t\"\\")", true},
        {"", false},
        {"   ", false},
        {"{", false},
        {R"({"a"})", false},
        {R"({"a":})", false},
        {R"({"a":1,})", false},
        {R"({a:1})", false},
        {"{'a':1}", false},
        {"[1,]", false},
        {"[1 2]", false},
        {"[1]]", false},
        {"{} {}", false},
        {"{}\xEF\xBB\xBF", false},
        {"01", false},
        {"1.", false},
        {".5", false},
        {"-", false},
        {"+1", false},
        {"1e", false},
        {"NaN", false},
        {"tru", false},
        {"nulls", false},
        {R"("abc)", false},
        {"\"a\x01\"", false},  // control characters must be escaped
        {R"("\x")", false},
        {R"("\u12")", false},
        {R"("\ud800")", false},  // half a surrogate pair
        {R"("\udc00")", false},
        {R"("\ud800\u0041")", false},
        {"1e308", true},
        {"1e309", false},  // beyond a double, as nlohmann's parser refuses it
        {"-1.5e400", false},
        {std::string(400, '9'), false},
        {"1e-400", true},  // too small: zero
        {"0e999999999999", true},
    };
    for (const auto& c : cases) {
        Document document;
        EXPECT_EQ(document.Parse(c.text), c.accepted) << c.text;
    }
}

TEST(JsonDocument, ReadsNumbersAsTheirKind) {
    // The value field that does not belong to the kind must read 0, and for Float both must.
    struct Case {
        const char* text;
        Document::Kind kind;
        uint64_t unsignedValue;
        int64_t signedValue;
    };
    // The spelling decides the kind: a minus sign makes an integer Signed, even -0, and a fraction
    // or exponent makes it Float, even 1.0. Integers beyond 64 bits, such as 18446744073709551616,
    // become Float instead of wrapping.
    const Case cases[] = {
        {"0", Document::Kind::Unsigned, 0, 0},
        {"18446744073709551615", Document::Kind::Unsigned, UINT64_MAX, 0},
        {"18446744073709551616", Document::Kind::Float, 0, 0},  // beyond 64 bits
        {"-1", Document::Kind::Signed, 0, -1},
        {"-0", Document::Kind::Signed, 0, 0},
        {"-9223372036854775808", Document::Kind::Signed, 0, INT64_MIN},
        {"-9223372036854775809", Document::Kind::Float, 0, 0},
        {"1.0", Document::Kind::Float, 0, 0},
        {"1e3", Document::Kind::Float, 0, 0},
    };
    for (const auto& c : cases) {
        Document document;
        ASSERT_TRUE(document.Parse(c.text)) << c.text;
        const Document::Node& node = document.At(Document::kRoot);
        EXPECT_EQ(node.kind, c.kind) << c.text;
        EXPECT_EQ(node.unsignedValue, c.unsignedValue) << c.text;
        EXPECT_EQ(node.signedValue, c.signedValue) << c.text;
    }
}

TEST(JsonDocument, UnescapesStrings) {
    Document document;
    // The raw string passes the backslashes on to the parser instead of the compiler.
    ASSERT_TRUE(document.Parse(
        R"(["plain", "a\"b\\c\/d\b\f\n\r\t", "\u0041\u00e9\u20ac\ud83d\ude00", "\u0000"])"));
    uint32_t element = Document::First(Document::kRoot);
    EXPECT_EQ(document.At(element).text, "plain");
    element = document.After(element);
    EXPECT_EQ(document.At(element).text, "a\"b\\c/d\b\f\n\r\t");
    element = document.After(element);
    // The text is UTF-8: one byte for A, two for U+00E9, three for U+20AC, and four for the
    // surrogate pair, which joins into U+1F600.
    EXPECT_EQ(document.At(element).text, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    element = document.After(element);
    // An escaped NUL is part of the string and does not end it.
    EXPECT_EQ(document.At(element).text, std::string(1, '\0'));
}

TEST(JsonDocument, WalksMembersAndElementsPastNestedValues) {
    Document document;
    ASSERT_TRUE(document.Parse(R"({"first":{"x":[1,[2,3],{"y":4}]},"second":[],"third":"t"})"));
    const Document::Node& root = document.At(Document::kRoot);
    ASSERT_EQ(root.kind, Document::Kind::Object);
    ASSERT_EQ(root.count, 3u);

    // First and Value need no document, because a first child and a member's value have a fixed
    // place after their parent. After and NextMember do need it, since they must know how long a
    // nested value is.
    uint32_t member = Document::First(Document::kRoot);
    EXPECT_EQ(document.At(member).text, "first");
    const uint32_t first = Document::Value(member);
    EXPECT_EQ(document.At(first).kind, Document::Kind::Object);
    const uint32_t x = Document::Value(Document::First(first));
    // The count covers direct children only: 1, the inner array and the object.
    EXPECT_EQ(document.At(x).count, 3u);
    const uint32_t inner = document.After(Document::First(x));
    EXPECT_EQ(document.At(inner).count, 2u);
    // Stepping on from [2,3] must land on the object, not on the 2 inside the array.
    EXPECT_EQ(document.At(document.After(inner)).kind, Document::Kind::Object);

    // Skips the member's whole value with all that is nested in it, not just its name.
    member = document.NextMember(member);
    EXPECT_EQ(document.At(member).text, "second");
    EXPECT_EQ(document.At(Document::Value(member)).count, 0u);

    member = document.NextMember(member);
    EXPECT_EQ(document.At(member).text, "third");
    EXPECT_EQ(document.At(Document::Value(member)).text, "t");
}

TEST(JsonDocument, DeepNestingCostsNoStack) {
    // A parser that called itself for each of the 200000 levels would be likely to run out of
    // stack.
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    Document document;
    EXPECT_TRUE(document.Parse(deep));
    // One bracket too many is still noticed at this depth, and the same document can be parsed
    // into again.
    EXPECT_FALSE(document.Parse(deep + "]"));
}

}  // namespace
