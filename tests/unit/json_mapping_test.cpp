/*
 * Decodes JSON text into small structs, encodes them back and prints them, and compares each
 * outcome with a fixed expectation. The structs list their members in a Fields template, and that
 * one listing drives decoding, encoding and printing alike. Decoding is judged at three depths:
 * whether the text was a JSON object, whether the values fitted their members, and what the struct
 * holds afterwards. A value that does not fit makes the result fail but does not stop the other
 * members from being filled.
 */
#include "domain/json_mapping.h"

#include <gtest/gtest.h>

#include <chrono>

#include "domain/request_info.h"
#include "support/timing.h"

namespace {

// The visitor type is left open, so the one Fields template works for whichever visitor the
// mapping passes in. As an element of Sample::Items it also exercises a mapped struct inside a
// vector inside an optional.
struct Inner {
    int64_t Count = 0;
    template <class V>
    void Fields(V& v) {
        v("count", Count);
    }
};

struct Sample {
    ::RequestInfo RequestInfo;  // qualified: the member shares the type's name
    bool Result = false;
    int64_t Amount = 0;
    std::string Text;
    std::array<int64_t, 3> Table{};
    std::optional<bool> StatusResult;
    std::optional<std::vector<Inner>> Items;
    std::vector<int64_t> Plain;

    template <class V>
    void Fields(V& v) {
        // The order of these calls is the key order the encoding test compares against, so moving
        // a line changes the encoded text.
        v("requestInfo", RequestInfo);
        v("result", Result);
        v("amount", Amount, json::OmitEmpty);
        v("text", Text, json::OmitEmpty);
        v("table", Table);
        // Emptiness here means an unset optional, not a false value: with StatusResult = false the
        // key is still written as "statusResult":false.
        v("statusResult", StatusResult, json::OmitEmpty);
        // Without OmitEmpty an unset optional is written as null, while the empty vector below it
        // becomes [].
        v("items", Items);
        v("plain", Plain);
    }
};

struct DecodeCase {
    const char* name;
    const char* body;
    // False also for valid JSON that is not an object, such as [1,2]. When parsed is true and ok
    // is false, the text was readable but at least one value did not fit its member.
    bool parsed;
    bool ok;
    int64_t amount;
    std::array<int64_t, 3> table;
};

TEST(JsonMapping, DecodesFieldByField) {
    // Take {"amount":1.5,"table":[1,2,3]}: it parses, Ok() is false, amount stays 0 and the table
    // is still filled. Inside an array the same rule holds per entry, so [1,"x",3] gives {1, 0,
    // 3}. The integer limit is exact: 9223372036854775808 is one above the largest int64_t and is
    // refused rather than wrapped or rounded.
    const DecodeCase cases[] = {
        {"empty object", "{}", true, true, 0, {0, 0, 0}},
        {"all good", R"({"amount":5,"table":[1,2,3]})", true, true, 5, {1, 2, 3}},
        {"null keeps zero", R"({"amount":null,"table":null})", true, true, 0, {0, 0, 0}},
        {"short table padded", R"({"table":[7]})", true, true, 0, {7, 0, 0}},
        {"long table cut", R"({"table":[1,2,3,4,5]})", true, true, 0, {1, 2, 3}},
        {"unknown keys ignored", R"({"other":1,"amount":2})", true, true, 2, {0, 0, 0}},
        {"case-insensitive key", R"({"AMOUNT":9})", true, true, 9, {0, 0, 0}},
        {"exact key wins", R"({"AMOUNT":9,"amount":4})", true, true, 4, {0, 0, 0}},
        {"duplicate: last wins", R"({"amount":1,"amount":2})", true, true, 2, {0, 0, 0}},
        {"escaped key", R"({"am\u006funt":6})", true, true, 6, {0, 0, 0}},
        {"nested values skipped", R"({"x":{"amount":1,"y":[{"amount":2}]},"amount":3})", true,
         true, 3, {0, 0, 0}},
        {"1.5 is no integer", R"({"amount":1.5,"table":[1,2,3]})", true, false, 0, {1, 2, 3}},
        {"1e3 is no integer", R"({"amount":1e3})", true, false, 0, {0, 0, 0}},
        {"beyond 64 bits", R"({"amount":18446744073709551616})", true, false, 0, {0, 0, 0}},
        {"above int64", R"({"amount":9223372036854775808})", true, false, 0, {0, 0, 0}},
        {"string for integer", R"({"amount":"5","table":[4]})", true, false, 0, {4, 0, 0}},
        {"bad table entry", R"({"table":[1,"x",3]})", true, false, 0, {1, 0, 3}},
        {"not JSON", "amount=5", false, false, 0, {0, 0, 0}},
        {"trailing garbage", R"({"amount":5} x)", false, false, 0, {0, 0, 0}},
        {"empty body", "", false, false, 0, {0, 0, 0}},
        {"array body", "[1,2]", false, false, 0, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        // A new Sample starts with zeros, so an expected 0 shows that nothing was stored, not that
        // an earlier case left it there.
        Sample s;
        const auto r = json::Decode(c.body, s);
        EXPECT_EQ(r.parsed, c.parsed) << c.name;
        EXPECT_EQ(r.Ok(), c.ok) << c.name << ": " << r.error;
        EXPECT_EQ(s.Amount, c.amount) << c.name;
        EXPECT_EQ(s.Table, c.table) << c.name;
    }
}

TEST(JsonMapping, InvalidUtf8IsReplacedBeforeParsing) {
    struct Case {
        const char* name;
        std::string body;
        bool ok;
        std::string pcId;
    };
    // U+FFFD, the replacement character, as its three UTF-8 bytes.
    const std::string r = "\xEF\xBF\xBD";
    // Replacement works on ill-formed sequences, not on whole characters. 0x83 cannot start a
    // character, so it is replaced alone and the following 0x65 survives as "e". The five bytes C0
    // AF ED A0 80 give five replacements, but E3 81, a correct start that was cut short, gives
    // one. Outside a string the replacement is not JSON syntax, so the parse fails.
    const Case cases[] = {
        {"Shift-JIS in a string", "{\"requestInfo\":{\"pcId\":\"\x83\x65\"}}", true, r + "e"},
        {"overlong and surrogate", "{\"requestInfo\":{\"pcId\":\"\xC0\xAF\xED\xA0\x80\"}}", true,
         r + r + r + r + r},
        {"cut at the end of a string", "{\"requestInfo\":{\"pcId\":\"a\xE3\x81\"}}", true, "a" + r},
        {"valid text untouched", "{\"requestInfo\":{\"pcId\":\"端末\"}}", true, "端末"},
        {"bad byte outside a string", "{\"requestInfo\":{}}\xFF", false, ""},
    };
    for (const auto& c : cases) {
        Sample s;
        EXPECT_EQ(json::Decode(c.body, s).Ok(), c.ok) << c.name;
        EXPECT_EQ(s.RequestInfo.PcId, c.pcId) << c.name;
    }
}

TEST(JsonMapping, BodyWithManyKeysDecodesQuickly) {
    std::string body = "{";
    // Distinct keys make duplicate handling expensive if it is done badly: comparing each of 90000
    // keys with all earlier ones would take about four billion comparisons. The body comes to
    // roughly 1.16 million bytes.
    for (int i = 0; i < 90000; ++i) body += "\"key" + std::to_string(i) + "\":1,";
    body += "\"amount\":7,\"amount\":8}";
    ASSERT_GT(body.size(), 900000u);

    Sample s;
    const auto start = std::chrono::steady_clock::now();
    const auto r = json::Decode(body, s);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(r.Ok()) << r.error;
    EXPECT_EQ(s.Amount, 8);  // the last duplicate still wins
    EXPECT_LT(elapsed, testing_support::SpeedLimit(std::chrono::milliseconds(1000)));
}

TEST(JsonMapping, WrongTypesAreSkippedAndTheRestDecoded) {
    Sample s;
    // Two values have the wrong type here, pcId and result. The members before and after the bad
    // pcId must still be filled, and the error must name it by its dotted path from the outer
    // object.
    const auto r = json::Decode(
        R"({"requestInfo":{"processId":"P","pcId":7,"requestId":"R"},"result":1,"text":"t"})", s);
    EXPECT_FALSE(r.Ok());
    EXPECT_NE(r.error.find("requestInfo.pcId"), std::string::npos) << r.error;
    EXPECT_EQ(s.RequestInfo.ProcessId, "P");
    EXPECT_EQ(s.RequestInfo.PcId, "");
    EXPECT_EQ(s.RequestInfo.RequestId, "R");
    EXPECT_FALSE(s.Result);  // 0/1 is no boolean
    EXPECT_EQ(s.Text, "t");
}

TEST(JsonMapping, OptionalPartsKeepNullApartFromEmpty) {
    Sample s;
    ASSERT_TRUE(json::Decode(R"({"statusResult":true,"items":[]})", s).Ok());
    EXPECT_EQ(s.StatusResult, true);
    ASSERT_TRUE(s.Items.has_value());
    EXPECT_TRUE(s.Items->empty());

    // The same Sample is used again on purpose: null has to clear the values stored by the first
    // decode, not just leave them alone.
    ASSERT_TRUE(json::Decode(R"({"statusResult":null,"items":null})", s).Ok());
    EXPECT_FALSE(s.StatusResult.has_value());
    EXPECT_FALSE(s.Items.has_value());
}

TEST(JsonMapping, EncodesInDeclaredOrderAndLeavesOutEmpty) {
    Sample s;
    s.RequestInfo = {"P", "C", "R"};
    // Amount, Text and StatusResult are empty and marked OmitEmpty, so their keys are absent. The
    // false result and the zero table carry no such mark and are written.
    EXPECT_EQ(json::Encode(s),
              R"({"requestInfo":{"processId":"P","pcId":"C","requestId":"R"},"result":false,)"
              R"("table":[0,0,0],"items":null,"plain":[]})");

    s.Result = true;
    s.Amount = -12;
    s.Text = "日本";
    s.StatusResult = false;
    s.Items = std::vector<Inner>{{3}};
    s.Plain = {1};
    EXPECT_EQ(json::Encode(s),
              R"({"requestInfo":{"processId":"P","pcId":"C","requestId":"R"},"result":true,)"
              R"("amount":-12,"text":"日本","table":[0,0,0],"statusResult":false,)"
              R"("items":[{"count":3}],"plain":[1]})");
}

TEST(JsonMapping, EncodingNeverThrowsOnInvalidUtf8) {
    Sample s;
    s.Text = "a\xff";
    // 0xFF cannot occur in UTF-8. Only the text before it is compared, which leaves open what the
    // encoder writes in its place.
    EXPECT_NE(json::Encode(s).find("\"text\":\"a"), std::string::npos);
}

TEST(JsonMapping, DeeplyNestedInputIsRejectedQuietly) {
    Sample s;
    // A parser that recurses once per bracket could exhaust the stack at this depth. Decode has to
    // come back with a failure instead.
    const std::string deep =
        "{\"items\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
    EXPECT_FALSE(json::Decode(deep, s).Ok());
}

TEST(JsonMapping, PrintsLikeGo) {
    Sample s;
    s.RequestInfo = {"P", "C", "R"};
    s.Table = {1, 2, 3};
    // Printing uses the C++ member names, not the JSON keys, and ignores OmitEmpty. The empty Text
    // leaves nothing between its colon and the separating space.
    EXPECT_EQ(json::GoString(s),
              "{RequestInfo:{ProcessId:P PcId:C RequestId:R} Result:false Amount:0 Text: "
              "Table:[1 2 3] StatusResult:<nil> Items:<nil> Plain:[]}");
}

TEST(JsonMapping, PrintsWireTextWithControlCharactersEscaped) {
    // A raw line feed in a received value would let it start what looks like a new log line, so it
    // has to come out as a backslash and an n.
    const RequestInfo info{"P\x1b[2J", "C", "R\n[ERROR] 2026/01/01 forged"};
    EXPECT_EQ(json::GoString(info),
              "{ProcessId:P\\x1b[2J PcId:C RequestId:R\\n[ERROR] 2026/01/01 forged}");
}

TEST(ResultEnvelope, LeavesOutEmptyErrorTexts) {
    ResultEnvelope r;
    r.RequestInfo = {"P", "C", "R"};
    r.Result = true;
    // Both error texts are still empty and their keys are absent. The second half fills them in
    // the same object and expects them at the end.
    EXPECT_EQ(json::Encode(r),
              R"({"requestInfo":{"processId":"P","pcId":"C","requestId":"R"},"result":true})");
    r.ErrorCode = "KORMY999";
    r.ErrorDetail = "内部エラー";
    EXPECT_EQ(json::Encode(r),
              R"({"requestInfo":{"processId":"P","pcId":"C","requestId":"R"},)"
              R"("result":true,"errorCode":"KORMY999","errorDetail":"内部エラー"})");
}

}  // namespace
