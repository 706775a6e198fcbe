/*
 * Holds ReadRequestHeader to the behaviour of the general JSON decoder. Each sample body goes
 * through both, and the results must agree, including on which bodies are rejected. A second test
 * puts the header behind a very long list of keys and limits the reading time.
 */
#include "domain/request_header.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/timing.h"

namespace {

// The header reader must decide exactly as a full decode of the header record would.
std::optional<RequestInfo> byFullDecode(const std::string& body) {
    RequestInfoOnly header;
    // An empty optional means the decode failed. A body that decodes without a header still
    // returns a record, with its fields at their defaults, so the two outcomes stay distinct.
    if (!json::Decode(body, header).Ok()) return std::nullopt;
    return header.RequestInfo;
}

TEST(RequestHeaderTest, ReadsTheHeaderAsTheDecoderDoes) {
    // No expected values are written down: the decoder supplies them. The bodies cover key case,
    // duplicate keys, null, nested look-alikes, wrong types, trailing text and invalid UTF-8,
    // where a hand-written reader could easily differ.
    const std::vector<std::string> bodies = {
        R"({"requestInfo":{"processId":"p","pcId":"c","requestId":"r"},"result":true})",
        R"({"result":true,"requestInfo":{"requestId":"last"}})",
        R"({"REQUESTINFO":{"PROCESSID":"p","requestid":"r"}})",
        R"({"requestinfo":{"processId":"loose"},"requestInfo":{"processId":"exact"}})",
        R"({"requestInfo":{"processId":"first"},"requestInfo":{"processId":"second"}})",
        R"({"requestInfo":{"processId":"a","processId":"b"}})",
        R"({"requestInfo":null})",
        R"({"requestInfo":{"processId":null,"requestId":"r"}})",
        R"({"other":{"requestInfo":{"processId":"nested"}}})",
        R"({"requestInfo":{"extra":{"processId":"deeper"}},"x":[1,{"a":2}]})",
        "{}",
        R"({"requestInfo":{"processId":1}})",
        R"({"requestInfo":{"processId":["p"]}})",
        R"({"requestInfo":{"processId":{"p":1}}})",
        R"({"requestInfo":[]})",
        R"({"requestInfo":"text"})",
        "[1,2]",
        "\"text\"",
        "not json",
        R"({"requestInfo":{"processId":"p"}} trailing)",
        "",
        "{\"requestInfo\":{\"processId\":\"\x83\x65\"}}",  // legacy bytes become U+FFFD
    };
    for (const auto& body : bodies) {
        EXPECT_EQ(ReadRequestHeader(body), byFullDecode(body)) << body;
    }
}

TEST(RequestHeaderTest, AMegabyteOfKeysIsReadInLinearTime) {
    std::string body = "{";
    // The keys are all different and fill about 979,000 bytes before the header, so the reader
    // must pass every one. Comparing each key with all earlier ones would take about four billion
    // steps and miss the limit.
    for (int i = 0; i < 90000; ++i) body += "\"k" + std::to_string(i) + "\":1,";
    body += R"("requestInfo":{"processId":"p","pcId":"","requestId":"r"}})";
    const auto start = std::chrono::steady_clock::now();
    const auto header = ReadRequestHeader(body);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(header->RequestId, "r");
    EXPECT_LT(took, testing_support::SpeedLimit(std::chrono::milliseconds(500)));
}

}  // namespace
