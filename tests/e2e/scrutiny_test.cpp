// "request_scrutiny" end to end: the client hears the unit's verdict on the scrutiny start,
// the staff operation is reported, and the unit's closing balance is published.

#include <gtest/gtest.h>

#include "support/service_fixture.h"

namespace {

using namespace std::chrono_literals;
using testing_support::ServiceFixture;
using Json = nlohmann::json;

// Each test follows a scrutiny on two sides: the result the client gets, and the requests the
// simulated unit and status service receive because of it.
class ScrutinyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(f.Ready()) << f.Error();
        ASSERT_TRUE(f.StartService());
        ASSERT_TRUE(f.WaitServiceReady()) << f.Diagnostics();
    }

    // The default wait suits a unit that answers. The silent case passes 15 s so that the
    // service's own time-out comes first.
    std::optional<Json> scrutiny(std::chrono::milliseconds timeout = 10s) {
        return f.Request("scrutiny", Json{{"targetDevice", 2}}, timeout);
    }

    bool eventSeen(const std::string& code) {
        for (const auto& m : f.Observer().Messages())
            if (testing_support::IsSyslogEvent(m, code)) return true;
        return false;
    }

    ServiceFixture f;
};

TEST_F(ScrutinyTest, AnAcknowledgedScrutinyIsAnsweredReportedAndClosedByTheBalance) {
    const auto result = scrutiny();
    ASSERT_TRUE(result && result->value("result", false)) << f.Diagnostics();
    EXPECT_FALSE(result->value("cashControlId", "").empty());
    const Json sent = Json::parse(f.Sim().Received("request_scrutiny_start").back());
    EXPECT_EQ(sent.value("targetDevice", -1), 2);
    // The service asks the unit under a header of its own, so the client's header must not appear
    // in the forwarded request.
    EXPECT_NE(sent["requestInfo"], (*result)["requestInfo"]);
    // The staff operation may be reported after the client has its result, so it is waited for
    // before its body is read.
    ASSERT_TRUE(f.Sim().WaitForRequests("request_change_staffoperation", 1, 10s));
    const Json staff = Json::parse(f.Sim().Received("request_change_staffoperation").back());
    EXPECT_EQ(staff.value("operationType", 0), 73);
    EXPECT_EQ(staff.value("operationDetail", ""), "精査モードの実行");
    EXPECT_TRUE(f.WaitNotice("notice_amount")) << f.Diagnostics();
    EXPECT_TRUE(eventSeen("KRMY0321"));
}

// Runs three failures in a row on one service, so each also shows that the one before did not
// block the next scrutiny.
TEST_F(ScrutinyTest, RefusalsSilenceAndGarbleEndInAFailureResult) {
    f.Sim().AnswerFalse("request_scrutiny_start", "SIME009", "busy", 1);
    const auto refused = scrutiny();
    ASSERT_TRUE(refused) << f.Diagnostics();
    EXPECT_FALSE(refused->value("result", true));
    EXPECT_EQ(refused->value("errorCode", ""), "SIME009");

    f.Sim().StaySilent("request_scrutiny_start", 1);
    const auto start = std::chrono::steady_clock::now();
    const auto silent = scrutiny(15s);
    ASSERT_TRUE(silent) << f.Diagnostics();
    EXPECT_EQ(silent->value("errorCode", ""), "KRMYE042");
    EXPECT_GT(std::chrono::steady_clock::now() - start, 4s);
    // Two reports: one for the refused and one for the unanswered scrutiny. A failed attempt is
    // still reported as a staff operation.
    EXPECT_TRUE(f.Sim().WaitForRequests("request_change_staffoperation", 2, 10s));
    EXPECT_TRUE(eventSeen("KRMY0322"));

    // The count before the unreadable request. It must not grow afterwards, because no scrutiny
    // was attempted.
    const std::size_t staff = f.Sim().ReceivedCount("request_change_staffoperation");
    const auto header = f.NewHeader();
    ASSERT_TRUE(f.Observer().Publish(std::string(ServiceFixture::kMoneyPrefix) + "request_scrutiny",
                                     "not json"));
    // No header can be read from the request, so the result is found by its code. The earlier
    // failures carried SIME009 and KRMYE042 and cannot match.
    const auto garbled = f.WaitMessage(std::string(ServiceFixture::kMoneyPrefix) + "result_scrutiny",
                                       [](const Json& r) {
                                           return r.value("errorCode", "") == "KORMY999";
                                       });
    ASSERT_TRUE(garbled) << f.Diagnostics();
    EXPECT_FALSE(f.Sim().WaitForRequests("request_change_staffoperation", staff + 1, 1s));
}

}  // namespace
