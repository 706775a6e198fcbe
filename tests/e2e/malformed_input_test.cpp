// Malformed and implausible bodies on every topic the service subscribes, end to end: the
// service stays up, keeps answering, books nothing, and each topic reacts as it should (a
// failure result, an error in the cash status, or nothing on the wire).

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "support/message_recorder.h"
#include "support/service_fixture.h"
#include "support/temp_folder.h"
#include "support/timing.h"

namespace {

using namespace std::chrono_literals;
using testing_support::ServiceFixture;
using Json = nlohmann::json;
using Message = testing_support::TestMqttClient::Message;

constexpr const char* kMoney = "/kor/selvo/money/";
constexpr const char* kCashctl = "/kor/helper/cashctl/";
constexpr const char* kSyslog = "/norva/function/syslog/request_log";
constexpr const char* kCashStatus = "/kor/selvo/money/notice_status_cash";
// Text that would start a log line of its own if a value reached the log unescaped.
constexpr const char* kForgedLine = "[ERROR] 2000/01/01 00:00:00 forged";
// Under ThreadSanitizer the service reads a large body some fifty times slower: there the
// largest bodies go to the first topic of each kind of reaction only, every other body still
// to every topic (the body limit and the reader are the same for all topics).
constexpr std::size_t kLargeBody = 64 * 1024;
constexpr bool kLargeBodiesOnEveryTopic = testing_support::kSlowBuildFactor < 50;

// What a topic does with a body it cannot use.
struct Reaction {
    enum Kind { Nothing, FailureResult, CashStatusError } kind = Nothing;
    std::string errorCode;  // CashStatusError: the code the cash status carries
};

std::optional<Reaction> expectedReaction(const std::string& topic) {
    static const std::map<std::string, std::string> cashctlErrors = {
        {"notice_in_status", "KRMYE001"},    {"notice_out_status", "KRMYE002"},
        {"notice_collect_status", "KRMYE003"}, {"notice_amount_status", "KRMYE004"},
        {"notice_status", "KRMYE005"},       {"result_in_start", "KRMYE007"},
        {"result_in_end", "KRMYE009"},       {"result_out_start", "KRMYE011"},
        {"result_collect_start", "KRMYE013"}, {"result_out_stop", "KRMYE015"},
        {"result_collect_stop", "KRMYE017"},
    };
    static const std::set<std::string> answeringRequests = {
        "request_scrutiny", "request_maintenance_mode", "request_print_report"};
    const std::string name = topic.substr(topic.rfind('/') + 1);
    if (topic.starts_with(kMoney) && name.starts_with("request_"))
        return answeringRequests.count(name) ? Reaction{Reaction::FailureResult, ""} : Reaction{};
    if (topic.starts_with(kCashctl)) {
        const auto error = cashctlErrors.find(name);
        if (error != cashctlErrors.end()) return Reaction{Reaction::CashStatusError, error->second};
        return Reaction{};  // the progress, balance, status, set-amount and scrutiny results
    }
    for (const char* peer : {"/kor/helper/dbdata/", "/kor/selvo/status/", "/norva/helper/print/",
                             "/kor/selvo/payment/"})
        if (topic.starts_with(peer)) return Reaction{};  // logged only
    return std::nullopt;
}

std::string resultTopicOf(const std::string& requestTopic) {
    std::string topic = requestTopic;
    topic.replace(topic.rfind("request_"), 8, "result_");
    return topic;
}

std::string repeated(const std::string& piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// Bodies that no topic can decode: each breaks the body as a whole or its header.
std::vector<std::pair<std::string, std::string>> brokenBodies() {
    static constexpr char kBadBytes[] = "{\"requestInfo\":\"\xff\xfe\xc3\x28\"\0}";
    const std::size_t kBodyLimit = 1024 * 1024;
    std::string nearLimit = "[0";
    while (nearLimit.size() + 3 < kBodyLimit - 8) nearLimit += ",0";
    nearLimit += "]";
    return {
        {"empty", ""},
        {"not JSON, with a raw line break", std::string("not json\n") + kForgedLine + "\x1b[2J"},
        {"cut short", R"({"requestInfo":{"processId":"p","pcId":)"},
        {"null", "null"},
        {"an array", R"([{"requestInfo":{"processId":"p","pcId":"c","requestId":"r"}}])"},
        {"a string", R"("request")"},
        {"a number", "12345"},
        {"header not an object", R"({"requestInfo":5})"},
        {"header of the wrong types", R"({"requestInfo":{"processId":7,"pcId":true,"requestId":[]}})"},
        {"header number beyond 64 bits",
         R"({"requestInfo":{"processId":"p","pcId":"c","requestId":123456789012345678901234567890}})"},
        {"huge escaped strings",
         R"({"requestInfo":{"processId":")" + repeated("A", 300000) + R"(\n)" + kForgedLine +
             R"(\u001b[2J","pcId":")" + repeated("\\u3042", 50000) + R"(","requestId":-1}})"},
        {"invalid UTF-8 and a NUL", std::string(kBadBytes, sizeof kBadBytes - 1)},
        {"deeply nested arrays", repeated("[", 200000) + repeated("]", 200000)},
        {"deeply nested header field",
         R"({"requestInfo":{"processId":)" + repeated(R"({"a":)", 100000) + "1" +
             repeated("}", 100002)},
        {"an array just under 1 MiB", nearLimit},
    };
}

class MalformedInputTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(f.Ready()) << f.Error();
        ASSERT_TRUE(f.StartService());
        ASSERT_TRUE(f.WaitServiceReady()) << f.Diagnostics();
        // Settled: the start-up balance exchange has reached the cash status.
        ASSERT_TRUE(f.Sim().WaitIdle(10s)) << f.Diagnostics();
        safeBefore = safeInfo();
        ASSERT_FALSE(safeBefore.is_null()) << f.Diagnostics();
        f.Observer().Clear();
    }

    Json safeInfo() {
        const auto answer = f.Request("get_safeinfo", Json::object());
        if (!answer || !answer->value("result", false)) return Json();
        return (*answer)["infoSafe"];
    }

    // Every topic the service subscribed, on both connections, once each.
    std::vector<std::string> subscribedTopics() {
        const std::string last = std::string(kMoney) + "request_get_service";
        std::vector<std::string> topics;
        testing_support::Eventually([&] {
            topics = testing_support::SubscribedTopics(f.GetInstallation().Log());
            return std::find(topics.begin(), topics.end(), last) != topics.end();
        });
        std::sort(topics.begin(), topics.end());
        topics.erase(std::unique(topics.begin(), topics.end()), topics.end());
        return topics;
    }

    // The service's messages so far (its own publications, not what the test sent on the
    // topics in `sent`), kept in `reactions`.
    void collect(const std::set<std::string>& sent) {
        for (Message& m : f.Observer().TakeMessages())
            if (!sent.count(m.topic)) reactions.push_back(std::move(m));
    }
    std::size_t count(const std::function<bool(const Message&)>& match) const {
        return std::count_if(reactions.begin(), reactions.end(), match);
    }
    std::size_t countOn(const std::string& topic) const {
        return count([&topic](const Message& m) { return m.topic == topic; });
    }
    std::size_t countCarrying(const std::string& code) const {
        return count([&code](const Message& m) { return carriesCode(m, code); });
    }
    static bool carriesCode(const Message& m, const std::string& code) {
        if (m.topic != kCashStatus) return false;
        const Json body = Json::parse(m.body, nullptr, false);
        return !body.is_discarded() && body.value("errorCode", "") == code;
    }

    // Alive, still answering the cash status, and the safe as it was.
    void expectServiceUnharmed() {
        EXPECT_FALSE(f.Service().WaitExit(0ms)) << "the service ended\n" << f.Diagnostics();
        const auto status = f.Request("status_cash", Json::object());
        EXPECT_TRUE(status && status->value("result", false)) << f.Diagnostics();
        EXPECT_EQ(safeInfo(), safeBefore) << "the safe changed";
    }

    // No log line was forged by a value from the wire, in any log file.
    void expectNoForgedLogLine() {
        const std::string folder = f.GetInstallation().Path() + "/log";
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            if (!entry.is_regular_file()) continue;
            const std::string text = TempFolder::ReadFile(entry.path().string());
            EXPECT_EQ(text.find(std::string("\n") + kForgedLine), std::string::npos)
                << entry.path();
            EXPECT_EQ(text.find('\x1b'), std::string::npos) << entry.path();
        }
    }

    ServiceFixture f;
    Json safeBefore;
    std::vector<Message> reactions;
};

TEST_F(MalformedInputTest, EveryTopicSurvivesBrokenBodiesAndReactsAsItsKindDemands) {
    const std::vector<std::string> topics = subscribedTopics();
    ASSERT_GT(topics.size(), 40u) << f.Diagnostics();
    std::map<std::string, Reaction> expected;
    for (const std::string& topic : topics) {
        const auto reaction = expectedReaction(topic);
        ASSERT_TRUE(reaction) << "no expected reaction for the subscribed topic " << topic;
        expected[topic] = *reaction;
    }
    const auto bodies = brokenBodies();
    const std::set<std::string> sent(topics.begin(), topics.end());
    std::set<Reaction::Kind> kindsGivenLargeBodies;
    std::set<std::string> givenLargeBodies;
    for (const std::string& topic : topics)
        if (kLargeBodiesOnEveryTopic || kindsGivenLargeBodies.insert(expected[topic].kind).second)
            givenLargeBodies.insert(topic);
    std::map<std::string, std::size_t> bodiesSent;
    for (const auto& [what, body] : bodies)
        for (const std::string& topic : topics) {
            if (body.size() > kLargeBody && !givenLargeBodies.count(topic)) continue;
            ASSERT_TRUE(f.Observer().Publish(topic, body)) << what << " on " << topic;
            ++bodiesSent[topic];
        }

    // The reactions that must come; then a margin in which nothing else may.
    auto allArrived = [&] {
        collect(sent);
        for (const auto& [topic, reaction] : expected) {
            if (reaction.kind == Reaction::FailureResult &&
                countOn(resultTopicOf(topic)) < bodiesSent[topic])
                return false;
            if (reaction.kind == Reaction::CashStatusError && countCarrying(reaction.errorCode) == 0)
                return false;
        }
        return true;
    };
    EXPECT_TRUE(testing_support::Eventually(allArrived, 60s));
    std::this_thread::sleep_for(2s);
    collect(sent);

    std::set<std::string> allowed = {kCashStatus, kSyslog};
    for (const auto& [topic, reaction] : expected) {
        if (reaction.kind == Reaction::FailureResult) {
            const std::string result = resultTopicOf(topic);
            allowed.insert(result);
            std::size_t failures = 0;
            for (const Message& m : reactions) {
                if (m.topic != result) continue;
                const Json body = Json::parse(m.body, nullptr, false);
                EXPECT_EQ(body.value("result", true), false) << m.body.substr(0, 300);
                EXPECT_EQ(body.value("errorCode", ""), "KORMY999") << m.body.substr(0, 300);
                ++failures;
            }
            EXPECT_EQ(failures, bodiesSent[topic]) << "one failure result per body on " << topic;
        }
        if (reaction.kind == Reaction::CashStatusError) {
            EXPECT_GT(countCarrying(reaction.errorCode), 0u)
                << reaction.errorCode << " never reached the cash status (" << topic << ")";
        }
    }
    for (const Message& m : reactions)
        EXPECT_TRUE(allowed.count(m.topic)) << "unexpected reaction on " << m.topic << ": "
                                            << m.body.substr(0, 300);

    expectServiceUnharmed();
    expectNoForgedLogLine();
}

// Bodies that decode but carry money no unit can hold, numbers beyond 64 bits, tables of the
// wrong length or another operation's cashControlId. Fired one at a time, so each error is
// seen to come from its own body.
TEST_F(MalformedInputTest, ImplausibleValuesAreRefusedAndBookNothing) {
    const std::string table10 = "[0,0,0,1,0,0,0,0,0,0]";
    const std::string table26 = "[0,0,0,1" + repeated(",0", 22) + "]";
    const std::string negative26 = "[0,0,0,-1" + repeated(",0", 22) + "]";
    const std::string beyond = "123456789012345678901234567890";
    // A plausible deposit of 1000 yen under an id the service never started.
    auto progress = [&](const std::string& id, const std::string& amount,
                        const std::string& counts10, const std::string& counts26,
                        int code) {
        return R"({"cashControlId":")" + id + R"(","coinStatusCode":)" + std::to_string(code) +
               R"(,"billStatusCode":)" + std::to_string(code) + R"(,"amount":)" + amount +
               R"(,"countTbl":)" + counts10 + R"(,"exCountTbl":)" + counts26 + "}";
    };
    auto balance = [&](const std::string& amount, const std::string& counts26,
                       const std::string& deposit) {
        return R"({"coinStatusCode":502,"billStatusCode":502,"amount":)" + amount +
               R"(,"countTbl":)" + table10 + R"(,"exCountTbl":)" + counts26 +
               R"(,"depositTbl":)" + deposit + "}";
    };
    const std::string foreignId = std::string("other-operation\\n") + kForgedLine;
    const std::string tooLong = "[" + repeated("1,", 40) + "1]";

    struct Case {
        std::string what, topicName, body, errorCode;
    };
    // Consecutive cases carry different codes: the cash status is published when it changes.
    const std::vector<Case> refused = {
        {"a negative deposit", "notice_in_status",
         progress("x", "1000", table10, negative26, 103), "KRMYE001"},
        {"a negative payout", "notice_out_status",
         progress("x", "1000", table10, negative26, 204), "KRMYE002"},
        {"a negative collection", "notice_collect_status",
         progress("x", "1000", table10, negative26, 303), "KRMYE003"},
        {"a negative deposit table", "notice_amount_status",
         balance("1000", table26, "[0,0,0,-1,0,0,0,0,0,0]"), "KRMYE004"},
        {"a deposit amount beyond 64 bits", "notice_in_status",
         progress("x", beyond, table10, table26, 103), "KRMYE001"},
        {"a payout count beyond 64 bits", "notice_out_status",
         progress("x", "1000", "[0,0,0," + beyond + ",0,0,0,0,0,0]", table26, 204), "KRMYE002"},
        {"a collection count beyond 64 bits", "notice_collect_status",
         progress("x", "1000", table10, "[" + beyond + "]", 303), "KRMYE003"},
        {"a balance that is not its counts", "notice_amount_status",
         balance("999999", table26, table10), "KRMYE004"},
        {"a unit status count beyond 64 bits", "notice_status",
         R"({"coinStatusCode":)" + beyond + "}", "KRMYE005"},
        {"a balance amount beyond 64 bits", "notice_amount_status",
         balance(beyond, table26, table10), "KRMYE004"},
        {"a start result with a text for its flag", "result_in_start",
         R"({"result":"true","cashControlId":"x"})", "KRMYE007"},
    };
    for (const Case& c : refused) {
        ASSERT_TRUE(f.Observer().Publish(kCashctl + c.topicName, c.body)) << c.what;
        EXPECT_TRUE(f.WaitNotice("notice_status_cash", [&](const Json& status) {
            return status.value("errorCode", "") == c.errorCode;
        })) << c.what << ": no " << c.errorCode;
        f.Observer().Clear();
    }

    // Readable and plausible, but of no operation the service started (or a result nobody
    // waits for): dropped without a trace on the wire.
    const std::vector<std::pair<std::string, std::string>> dropped = {
        {"notice_in_status", progress(foreignId, "1000", table10, table26, 103)},
        {"notice_in_status", progress(foreignId, "1000", "[0,0,0,1]", tooLong, 103)},
        {"notice_out_status", progress(foreignId, "1000", tooLong, "[0,0,0,1]", 204)},
        {"notice_collect_status", progress(foreignId, "1000", table10, table26, 303)},
        {"result_in_start", R"({"requestInfo":{"processId":"p","pcId":"c","requestId":"r"},)"
                            R"("result":true,"cashControlId":")" + foreignId + R"("})"},
    };
    // Client requests whose numbers no record can hold get no result; the counts no unit
    // can hold are refused.
    const std::vector<std::pair<std::string, std::string>> silentRequests = {
        {"out_cash", R"({"statusMode":1,"outData":)" + beyond + "}"},
        {"pay_cash", R"({"statusMode":)" + beyond + "}"},
        {"money_collect", R"({"collectMode":1,"cashTbl":[)" + beyond + "]}"},
    };
    const std::set<std::string> sent = [&] {
        std::set<std::string> topics;
        for (const auto& [name, body] : dropped) topics.insert(kCashctl + name);
        for (const auto& [name, body] : silentRequests) topics.insert(kMoney + ("request_" + name));
        topics.insert(kMoney + std::string("request_set_amount"));
        return topics;
    }();
    for (const auto& [name, body] : dropped)
        ASSERT_TRUE(f.Observer().Publish(kCashctl + name, body)) << name;
    for (const auto& [name, body] : silentRequests) {
        const std::string header = f.NewHeader().dump();
        ASSERT_TRUE(f.Observer().Publish(kMoney + ("request_" + name),
                                         R"({"requestInfo":)" + header + "," + body.substr(1)));
    }
    const auto negativeSetAmount = f.Request(
        "set_amount", Json{{"cashControlId", ""}, {"operationMode", 0},
                           {"cashTbl", Json::parse(negative26)}});
    ASSERT_TRUE(negativeSetAmount) << f.Diagnostics();
    EXPECT_EQ(negativeSetAmount->value("result", true), false) << negativeSetAmount->dump();

    std::this_thread::sleep_for(2s);
    collect(sent);
    for (const Message& m : reactions)
        EXPECT_TRUE(m.topic == kSyslog || m.topic == resultTopicOf(kMoney + std::string("request_set_amount")))
            << "unexpected reaction on " << m.topic << ": " << m.body.substr(0, 300);

    expectServiceUnharmed();
    expectNoForgedLogLine();
}

}  // namespace
