// kormy-cli, the real binary, against the real service, the simulator and a private broker:
// the walk-through of the README, and its errors when the broker or the service is missing.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "domain/cashctl_messages.h"
#include "domain/json_mapping.h"
#include "domain/money.h"
#include "support/books_check.h"
#include "support/broker.h"
#include "support/service_fixture.h"
#include "support/service_process.h"
#include "support/temp_folder.h"
#include "support/test_mqtt_client.h"
#include "support/timing.h"

using namespace std::chrono_literals;
using testing_support::Broker;
using testing_support::ServiceFixture;
using testing_support::ServiceProcess;

namespace {

struct CliRun {
    std::optional<int> exit;
    std::string output;  // standard output and error
    std::chrono::milliseconds took{0};
};

// Runs build/kormy-cli with `args` (after --port and --state) and waits for it to end.
class CliRunner {
  public:
    explicit CliRunner(int port) : port_(port) {}

    std::unique_ptr<ServiceProcess> Start(const std::vector<std::string>& args) {
        std::vector<std::string> all = {"--port", std::to_string(port_), "--state",
                                        folder_.File("open-ids")};
        all.insert(all.end(), args.begin(), args.end());
        return std::make_unique<ServiceProcess>(folder_.Path(),
                                                folder_.File("out" + std::to_string(++runs_)),
                                                std::vector<std::string>{}, KORMY_CLI_BINARY, all);
    }

    CliRun Run(const std::vector<std::string>& args, std::chrono::milliseconds wait = 30s) {
        const auto start = std::chrono::steady_clock::now();
        auto process = Start(args);
        CliRun run;
        run.exit = process->WaitExit(wait);
        run.took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        run.output = process->Output();
        return run;
    }

    std::string OpenIds() const { return TempFolder::ReadFile(folder_.File("open-ids")); }

  private:
    int port_;
    TempFolder folder_;
    int runs_ = 0;
};

std::size_t lineCount(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The README's walk-through, typed as a user would: the pay steps find the open intake by
// themselves, and the money ends up in the safe and in the unit.
TEST(CliTest, PaymentWalkThroughTakesMoneyIntoTheSafe) {
    ServiceFixture f;
    ASSERT_TRUE(f.Ready()) << f.Error();
    ASSERT_TRUE(f.StartService());
    ASSERT_TRUE(f.WaitServiceReady()) << f.Diagnostics();
    const int64_t before = domain::Amount(f.Sim().Stock());
    CliRunner cli(f.GetBroker().Port());
    auto watch = cli.Start({"watch", "--for", "40", "--count", "200"});

    const CliRun started = cli.Run({"pay", "start"});
    ASSERT_EQ(started.exit, 0) << started.output << f.Diagnostics();
    EXPECT_NE(started.output.find("pay start: done"), std::string::npos) << started.output;
    const std::string intake = f.Sim().OpenIntake();
    ASSERT_FALSE(intake.empty());
    EXPECT_NE(cli.OpenIds().find("pay " + intake), std::string::npos) << cli.OpenIds();

    // A second start is refused by the service: exit 1, the open intake still remembered.
    const CliRun again = cli.Run({"pay", "start"});
    EXPECT_EQ(again.exit, 1) << again.output;
    EXPECT_NE(again.output.find("pay start: failed KORMY999"), std::string::npos) << again.output;
    EXPECT_NE(cli.OpenIds().find("pay " + intake), std::string::npos);

    const CliRun inserted = cli.Run({"sim", "insert", "1000", "2"});
    ASSERT_EQ(inserted.exit, 0) << inserted.output;
    EXPECT_NE(inserted.output.find("amount: 2000"), std::string::npos) << inserted.output;

    for (const char* step : {"confirm", "end"}) {
        const CliRun run = cli.Run({"pay", step});
        ASSERT_EQ(run.exit, 0) << step << "\n" << run.output << f.Diagnostics();
    }
    EXPECT_EQ(cli.OpenIds().find("pay "), std::string::npos) << "the ended intake is forgotten";
    ASSERT_TRUE(f.WaitNotice("notice_indata", [](const auto& n) {
        return n.value("amount", 0) == 2000;
    })) << f.Diagnostics();

    const CliRun paid = cli.Run({"out", "780"});
    ASSERT_EQ(paid.exit, 0) << paid.output << f.Diagnostics();
    ASSERT_TRUE(f.WaitNotice("notice_outdata", [](const auto& n) {
        return n.value("amount", 0) == 780;
    })) << f.Diagnostics();
    ASSERT_TRUE(f.Sim().WaitIdle(10s));
    EXPECT_EQ(domain::Amount(f.Sim().Stock()), before + 2000 - 780);

    const CliRun safe = cli.Run({"safe"});
    ASSERT_EQ(safe.exit, 0) << safe.output;
    EXPECT_NE(safe.output.find("safe: done"), std::string::npos) << safe.output;
    const CliRun raw = cli.Run({"--json", "status"});
    ASSERT_EQ(raw.exit, 0) << raw.output;
    EXPECT_EQ(raw.output.rfind("{\"requestInfo\":{\"processId\":\"kormy-cli\"", 0), 0u)
        << raw.output;

    const CliRun stock = cli.Run({"sim", "stock"});
    ASSERT_EQ(stock.exit, 0) << stock.output;
    EXPECT_NE(stock.output.find("total " + std::to_string(before + 1220) + " yen"),
              std::string::npos)
        << stock.output;

    // The amount notices follow their operation by 2 s.
    for (const char* name :
         {"notice_status_cash", "notice_indata", "notice_outdata", "notice_amount"})
        EXPECT_TRUE(watch->WaitForOutput(name, 10s)) << name << "\n" << watch->Output();
    watch->Signal(SIGINT);
    EXPECT_EQ(watch->WaitExit(10s), 0);
    testing_support::ExpectBooksMatchTheUnit(f);
}

// The start's pattern goes with the exchange: a confirm typed without --pattern still pays a
// 10000-yen note back as ten 1000-yen notes, not as the same note.
TEST(CliTest, AnExchangeConfirmedWithoutItsPatternPaysByTheStartsPattern) {
    ServiceFixture f;
    ASSERT_TRUE(f.Ready()) << f.Error();
    ASSERT_TRUE(f.StartService());
    ASSERT_TRUE(f.WaitServiceReady()) << f.Diagnostics();
    CliRunner cli(f.GetBroker().Port());

    const CliRun started = cli.Run({"exchange", "start", "--pattern", "1"});
    ASSERT_EQ(started.exit, 0) << started.output << f.Diagnostics();
    EXPECT_NE(cli.OpenIds().find("exchange.pattern 1\n"), std::string::npos) << cli.OpenIds();
    const CliRun inserted = cli.Run({"sim", "insert", "10000"});
    ASSERT_EQ(inserted.exit, 0) << inserted.output;
    const CliRun confirmed = cli.Run({"exchange", "confirm"});
    ASSERT_EQ(confirmed.exit, 0) << confirmed.output << f.Diagnostics();
    EXPECT_EQ(cli.OpenIds().find("exchange"), std::string::npos) << cli.OpenIds();

    ASSERT_TRUE(f.WaitNotice("notice_outdata", nullptr, 15s)) << f.Diagnostics();
    const auto payouts = f.Sim().Received("request_out_start");
    ASSERT_EQ(payouts.size(), 1u) << f.Diagnostics();
    RequestOutStart payout;
    json::Decode(payouts[0], payout);
    CountTbl16 tenThousands{};
    tenThousands[3] = 10;  // 1000-yen notes
    EXPECT_EQ(payout.OutStatusCashInfoTbl.CountTbl, tenThousands) << payouts[0];
}

// A collection is four steps; the id is remembered through all of them, also when the collect
// phase answers without one, and let go at the last.
TEST(CliTest, TheFourStepsOfACollectionFindTheirId) {
    ServiceFixture f;
    ASSERT_TRUE(f.Ready()) << f.Error();
    ASSERT_TRUE(f.StartService());
    ASSERT_TRUE(f.WaitServiceReady()) << f.Diagnostics();
    CliRunner cli(f.GetBroker().Port());
    const std::string oneNote = "0,1,0,0,0,0,0,0,0,0,0,0,0,0,0,0";  // a 5000-yen note

    const std::vector<std::vector<std::string>> steps = {
        {"collect", "start", "--mode", "middle", "--counts", oneNote},
        {"collect", "stop", "--mode", "middle"},
        {"collect", "start", "--mode", "middle", "--phase", "collect"},
        {"collect", "stop", "--mode", "middle", "--phase", "collect"},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (i == 1) {
            ASSERT_TRUE(f.WaitNotice("notice_amount", nullptr, 15s)) << f.Diagnostics();
        }
        const CliRun run = cli.Run(steps[i]);
        ASSERT_EQ(run.exit, 0) << i << "\n" << run.output << f.Diagnostics();
        const bool last = i + 1 == steps.size();
        EXPECT_EQ(cli.OpenIds().find("collect ") != std::string::npos, !last) << i << "\n"
                                                                              << cli.OpenIds();
    }
}

// watch outlives a broker restart: it says the broker went, says it is back, and shows the
// notices published after it.
TEST(CliTest, WatchReconnectsAfterABrokerRestartAndSaysSo) {
    Broker broker;
    ASSERT_TRUE(broker.Started());
    CliRunner cli(broker.Port());
    auto watch = cli.Start({"watch", "--for", "60"});
    ASSERT_TRUE(watch->WaitForOutput("Ctrl-C ends", 10s)) << watch->Output();
    const auto publishAmount = [&](int64_t amount) {
        testing_support::TestMqttClient peer(broker.Host(), broker.Port());
        return peer.Connected() &&
               peer.Publish(
                   "/kor/selvo/money/notice_amount",
                   R"({"requestInfo":{"processId":"P","pcId":"C","requestId":"R"},"amount":)" +
                       std::to_string(amount) + "}");
    };
    ASSERT_TRUE(publishAmount(1111));
    ASSERT_TRUE(watch->WaitForOutput("1111", 10s)) << watch->Output();

    broker.Stop();
    EXPECT_TRUE(watch->WaitForOutput("lost the broker", 10s)) << watch->Output();
    ASSERT_TRUE(broker.Start());
    EXPECT_TRUE(watch->WaitForOutput("reconnected; watching again", 10s)) << watch->Output();
    // The subscription is renewed just after the reconnect: publish until it shows.
    EXPECT_TRUE(testing_support::Eventually(
        [&] { return publishAmount(2222) && watch->WaitForOutput("2222", 500ms); }, 10s))
        << watch->Output();
    watch->Signal(SIGINT);
    EXPECT_EQ(watch->WaitExit(10s), 0);
}

// Without a broker: one line on standard error and exit 3, well within the deadline; the
// refused connection is named as such (the reason came from another thread's errno).
TEST(CliTest, NoBrokerFailsAtOnceWithOneLine) {
    int port = 0;
    {
        Broker gone;
        ASSERT_TRUE(gone.Started());
        port = gone.Port();
    }
    CliRunner cli(port);
    const CliRun run = cli.Run({"status", "--timeout", "5"}, 15s);
    EXPECT_EQ(run.exit, 3) << run.output;
    EXPECT_LT(run.took, 5s);
    EXPECT_EQ(lineCount(run.output), 1u) << run.output;
    EXPECT_NE(run.output.find("cannot reach the broker at 127.0.0.1:" + std::to_string(port)),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("Connection refused"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("Resource temporarily unavailable"), std::string::npos) << run.output;
}

// A broker but no service (nor simulator): exit 4 after the deadline, not before.
TEST(CliTest, NoServiceFailsAfterTheDeadline) {
    Broker broker;
    ASSERT_TRUE(broker.Started());
    CliRunner cli(broker.Port());
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"status", "--timeout", "2"},
          std::vector<std::string>{"sim", "stock", "--timeout", "2"}}) {
        const CliRun run = cli.Run(args, 15s);
        EXPECT_EQ(run.exit, 4) << args[0] << "\n" << run.output;
        EXPECT_GE(run.took, 2s);
        EXPECT_LT(run.took, 8s);
        EXPECT_EQ(lineCount(run.output), 1u) << run.output;
        EXPECT_NE(run.output.find("no answer"), std::string::npos) << run.output;
    }
}

// Usage errors never reach the broker (there is none here): exit 2 and the reason; help
// exits 0 on every level.
TEST(CliTest, UsageErrorsAndHelp) {
    CliRunner cli(1);
    struct Case {
        std::vector<std::string> args;
        int exit;
        const char* says;
    };
    const Case cases[] = {
        {{"pay", "confirm"}, 2, "give its cashControlId with --id"},
        {{"pay", "later"}, 2, "pay needs a step: start|confirm|cancel|end"},
        {{"out", "12x"}, 2, "must be a whole number"},
        {{"out", "0"}, 2, "more than 0 yen"},
        {{"frobnicate"}, 2, "unknown command"},
        {{"status", "--id", "1"}, 2, "status takes no --id"},
        {{"status", "--port"}, 2, "--port needs a value"},
        {{"set-amount", "--counts",
          "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27"},
         2,
         "at most 26 counts"},
        {{"sim", "insert", "3000"}, 2, "face value"},
        {{"exchange", "start", "--pattern", "3", "--plan", "0,0,0,10,0,0,0,0,0,0"},
         2,
         "--plan takes exactly 16 counts"},
        {{"exchange", "confirm", "--id", "X", "--plan", "1,2"}, 2, "exactly 16 counts"},
        {{"--help"}, 0, "  pay start [--device N]"},
        {{"pay", "--help"}, 0, "pay confirm|cancel|end"},
        {{"help", "sim"}, 0, "sim insert FACE [PIECES]"},
        {{}, 2, "usage: kormy-cli"},
    };
    for (const auto& c : cases) {
        const CliRun run = cli.Run(c.args, 10s);
        const std::string shown = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(run.exit, c.exit) << shown << "\n" << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << shown << "\n" << run.output;
    }
}

}  // namespace
