// "request_control_service" and "request_change_system_operation" end to end: the service
// stopped and started as a whole, a service that began stopped brought up by its first start,
// and the log moved to the verify folder and back.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "support/service_fixture.h"

namespace {

using namespace std::chrono_literals;
using testing_support::ServiceFixture;
using Json = nlohmann::json;

// The default is the opposite of the state asked for, so a notice without the field matches
// neither state: with running true a missing field reads as false, and false == true fails.
bool serviceIs(const Json& notice, bool running) {
    return notice.value("statusService", !running) == running;
}

// Each test starts with a service that has reported ready. A derived fixture passes its own
// options through the second constructor, because they must be in place before SetUp launches the
// service.
class ControlServiceTest : public ::testing::Test {
  protected:
    ControlServiceTest() = default;
    explicit ControlServiceTest(ServiceFixture::Options options) : f(std::move(options)) {}

    void SetUp() override {
        ASSERT_TRUE(f.Ready()) << f.Error();
        ASSERT_TRUE(f.StartService());
        ASSERT_TRUE(f.WaitServiceReady()) << f.Diagnostics();
    }

    // An empty optional means that no answer came, while a filled one may still carry a refusal.
    // Callers that need the change to have happened therefore check "result" as well.
    std::optional<Json> control(bool run) {
        return f.Request("control_service", Json{{"statusService", run}});
    }

    // Counts over what the observer has kept since its last Clear, so a test that compares the
    // number has to clear first.
    int noticesOfState() {
        int count = 0;
        for (const auto& m : f.Observer().Messages())
            if (m.topic == std::string(ServiceFixture::kMoneyPrefix) + "notice_status_service")
                ++count;
        return count;
    }

    ServiceFixture f;
};

TEST_F(ControlServiceTest, AStoppedServiceAnswersOnlyTheControlRequestsUntilStartedAgain) {
    // Drops what the start-up published; otherwise a state notice from then would be added to the
    // count that noticesOfState gives below.
    f.Observer().Clear();
    const auto stopped = control(false);
    ASSERT_TRUE(stopped && stopped->value("result", false)) << f.Diagnostics();
    ASSERT_TRUE(f.WaitNotice("notice_status_service", [](const Json& n) {
        return serviceIs(n, false);
    })) << f.Diagnostics();
    // Silence is the expected outcome here and costs the full wait, hence the short limit.
    EXPECT_FALSE(f.Request("status_cash", Json::object(), 1500ms));
    const auto state = f.Request("get_service", Json::object());
    ASSERT_TRUE(state) << f.Diagnostics();
    // The default is true, so an answer without the field fails instead of passing as stopped.
    EXPECT_FALSE(state->value("statusService", true));

    const auto again = control(false);
    ASSERT_TRUE(again && again->value("result", false));
    // A repeated stop changes no state: no second notice.
    EXPECT_FALSE(testing_support::Eventually([&] { return noticesOfState() > 1; }, 1s));

    // Taken before the start, so that the comparison below sees only the requests which the start
    // itself causes.
    const std::size_t balances = f.Sim().ReceivedCount("request_amount_status");
    const auto started = control(true);
    ASSERT_TRUE(started && started->value("result", false)) << f.Diagnostics();
    ASSERT_TRUE(f.WaitNotice("notice_status_service", [](const Json& n) {
        return serviceIs(n, true);
    })) << f.Diagnostics();
    EXPECT_GT(f.Sim().ReceivedCount("request_amount_status"), balances);  // counted again
    // The same request that stayed unanswered while stopped is answered again.
    EXPECT_TRUE(f.Request("status_cash", Json::object()));
}

// A start asks the unit for its balance until it answers; a stop ends the asking, or a silent
// unit would be polled every few seconds for as long as the service stays stopped.
TEST_F(ControlServiceTest, AStopEndsTheBalanceRequestsOfAStartTheUnitLeftUnanswered) {
    // SetUp leaves the service running, so it is stopped first to make the next request a real
    // start.
    ASSERT_TRUE(control(false)) << f.Diagnostics();
    // Must come before the start: a single answer from the unit would end the asking, and the stop
    // would have nothing left to end.
    f.Sim().StaySilent("request_amount_status");
    const std::size_t before = f.Sim().ReceivedCount("request_amount_status");
    // Published directly instead of through control(), which would wait for the reply; the test
    // goes on as soon as the unit has been asked.
    f.Observer().Publish(std::string(ServiceFixture::kMoneyPrefix) + "request_control_service",
                         Json{{"requestInfo", f.NewHeader()}, {"statusService", true}}.dump());
    // Shows that the asking has begun before the stop is sent; without it the equal counts at the
    // end could mean that the start never asked at all.
    ASSERT_TRUE(f.Sim().WaitForRequests("request_amount_status", before + 1, 10s))
        << f.Diagnostics();
    const auto stopped = control(false);
    ASSERT_TRUE(stopped && stopped->value("result", false)) << f.Diagnostics();
    // Read only after the stop was answered, so a request sent while the stop was still under way
    // is part of the baseline.
    const std::size_t atStop = f.Sim().ReceivedCount("request_amount_status");
    // The start asked again every 5 s; well beyond that nothing more comes.
    std::this_thread::sleep_for(8s);
    EXPECT_EQ(f.Sim().ReceivedCount("request_amount_status"), atStop);
}

// The processId of each status request serves as a marker: one is sent in each mode, and the files
// are then searched for both.
TEST_F(ControlServiceTest, TheVerificationModeMovesTheLogAndBack) {
    const std::filesystem::path base = f.GetInstallation().Path();
    // Mode 1 turns the verification on and mode 0 returns to normal, as the notices awaited below
    // confirm.
    const auto operation = [&](int mode) {
        return f.Request("change_system_operation", Json{{"statusSystemOperation", mode}});
    };
    const auto verify = operation(1);
    ASSERT_TRUE(verify && verify->value("result", false)) << f.Diagnostics();
    const auto notice = f.WaitNotice("notice_status_system_operation");
    ASSERT_TRUE(notice) << f.Diagnostics();
    EXPECT_EQ(notice->value("statusSystemOperation", 0), 1);
    ASSERT_TRUE(f.Request("status_cash", Json{{"requestInfo", {{"processId", "verify-probe"},
                                                               {"pcId", "c"},
                                                               {"requestId", "v1"}}}}));
    const auto normal = operation(0);
    ASSERT_TRUE(normal && normal->value("result", false)) << f.Diagnostics();
    // The client hears first; the log follows the mode once its notice is out.
    ASSERT_TRUE(f.WaitNotice("notice_status_system_operation", [](const Json& n) {
        // The notice of mode 1 was published earlier, so the value is checked too; the default of
        // -1 keeps a notice without the field from passing as mode 0.
        return n.value("statusSystemOperation", -1) == 0;
    })) << f.Diagnostics();
    ASSERT_TRUE(f.Request("status_cash", Json{{"requestInfo", {{"processId", "normal-probe"},
                                                               {"pcId", "c"},
                                                               {"requestId", "n1"}}}}));
    // Joins the contents of the folder's files, so the test need not know their names. A folder
    // that does not exist yet gives an empty text, which lets the caller try again.
    const auto read = [](const std::filesystem::path& folder) {
        std::string text;
        if (!std::filesystem::is_directory(folder)) return text;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            std::ifstream in(entry.path());
            text.append(std::istreambuf_iterator<char>(in), {});
        }
        return text;
    };
    // Both folders are read afresh on each try, since the lines may reach the files after the
    // answers have reached the client.
    EXPECT_TRUE(testing_support::Eventually([&] {
        const std::string verifyLog = read(base / "verify");
        const std::string normalLog = read(base / "log");
        return verifyLog.find("verify-probe") != std::string::npos &&
               verifyLog.find("normal-probe") == std::string::npos &&
               normalLog.find("normal-probe") != std::string::npos;
    }, 5s)) << f.Diagnostics();
}

class StoppedAtStartUpTest : public ControlServiceTest {
  protected:
    // The options are built by a static function because they are needed for the base constructor,
    // before this object's own part exists.
    StoppedAtStartUpTest() : ControlServiceTest(stoppedAtStartUp()) {}
    static ServiceFixture::Options stoppedAtStartUp() {
        ServiceFixture::Options options;
        // With this setting the service comes up stopped, yet SetUp still has to see it report
        // ready.
        options.extraSettings = "[SYSTEM]\nStartupStatus=1\n";
        return options;
    }
};

// The start-up skipped the peer exchanges; the first start catches them up.
TEST_F(StoppedAtStartUpTest, TheFirstStartRunsTheSkippedStartUpExchanges) {
    // Without this check the count of one below could not be credited to the start.
    EXPECT_EQ(f.Sim().ReceivedCount("request_get_terminfo_now"), 0u);
    const auto started = control(true);
    ASSERT_TRUE(started && started->value("result", false)) << f.Diagnostics();
    ASSERT_TRUE(f.WaitNotice("notice_status_service", [](const Json& n) {
        return serviceIs(n, true);
    })) << f.Diagnostics();
    // Exactly one, since the skipped exchange is caught up once; the balance and status requests
    // may repeat, so they only have a lower limit.
    EXPECT_EQ(f.Sim().ReceivedCount("request_get_terminfo_now"), 1u);
    EXPECT_GE(f.Sim().ReceivedCount("request_amount_status"), 1u);
    EXPECT_GE(f.Sim().ReceivedCount("request_status"), 1u);
    // An accepted payment shows that the late start leaves the service usable, not merely marked
    // as running.
    const auto pay = f.Request("pay_cash", Json{{"statusMode", 1}, {"targetDevice", 0}});
    ASSERT_TRUE(pay && pay->value("result", false)) << f.Diagnostics();
}

}  // namespace
