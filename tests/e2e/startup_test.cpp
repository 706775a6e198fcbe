/*
 * Starts the service as a process of its own through the fixture and judges its start-up from
 * outside: by the requests reaching the peer simulator, the messages the observer sees, the
 * datagrams sent to a notify socket, and the exit status. Each test arranges the simulator's
 * silence, its stock or the extra settings before StartService, because the start-up exchanges
 * follow from there. ASSERT guards the steps that later lines depend on, and EXPECT lets a test go
 * on to gather further findings. NotifyListener is the one helper with a thread; its reader fills
 * a list that the test thread polls.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/dbdata_simulator.h"
#include "support/service_fixture.h"

using namespace std::chrono_literals;
using testing_support::ServiceFixture;
using Json = ServiceFixture::Json;

namespace {

constexpr const char* kTermInfoRequest = "request_get_terminfo_now";

// The default makes a body without a requestId compare as an empty string, so it matches no event
// code instead of throwing.
bool isEvent(const Json& body, const std::string& code) {
    return body.value("requestId", "") == code;
}

// The notify socket systemd would own: collects every datagram the service sends to it.
class NotifyListener {
  public:
    // A constructor cannot return a failure, so the result of socket and bind is kept in bound_,
    // which the test has to assert before it starts the service.
    explicit NotifyListener(std::string path) : path_(std::move(path)) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // Zeroed first and filled with at most one byte less than the array holds, so the path
        // stays null-terminated.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        bound_ = fd_ >= 0 &&
                 ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        // Wakes recv every 0.1 s (100,000 µs) so that the reader sees stop_ even when no datagram
        // comes; without it the join in the destructor could block for good.
        const timeval tick{0, 100000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
        // Started last, when the descriptor and its timeout are set and every member the reader
        // uses has been initialised.
        reader_ = std::thread([this] { read(); });
    }
    ~NotifyListener() {
        // The order matters: raise the flag, wait for the reader to leave its loop, and only then
        // close the descriptor it was reading from.
        stop_ = true;
        reader_.join();
        if (fd_ >= 0) ::close(fd_);
    }

    bool Bound() const { return bound_; }
    const std::string& Path() const { return path_; }
    // Counts whole lines that are exactly equal, not substrings, and does not wait: a datagram
    // still on its way is not included.
    int Count(const std::string& line) {
        std::lock_guard lock(mutex_);
        return static_cast<int>(std::count(lines_.begin(), lines_.end(), line));
    }
    // Looks before it checks the clock, so a line that has already arrived is found even with a
    // zero timeout. The lock is held only inside Count, which leaves the reader free to add lines
    // during the sleep.
    bool WaitFor(const std::string& line, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (Count(line) == 0) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

  private:
    void read() {
        char buffer[4096];
        while (!stop_) {
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            // A timeout also ends up here, and the loop then tests stop_ again.
            if (n <= 0) continue;
            std::lock_guard lock(mutex_);
            std::string message(buffer, static_cast<std::size_t>(n));
            // One datagram may carry several assignments separated by newlines.
            // "READY=1\nSTATUS=running" has 22 characters: the first pass stores 0 to 7 and moves
            // to 8, the second finds no newline, so min gives 22 and the rest is stored; at
            // becomes 23 and the loop ends.
            for (std::size_t at = 0; at <= message.size();) {
                const std::size_t end = std::min(message.find('\n', at), message.size());
                lines_.push_back(message.substr(at, end - at));
                at = end + 1;
            }
        }
    }

    std::string path_;
    int fd_ = -1;
    bool bound_ = false;
    // Atomic because the destructor sets it on one thread while the reader polls it on another.
    std::atomic<bool> stop_{false};
    // Guards lines_, the only container both threads touch.
    std::mutex mutex_;
    std::vector<std::string> lines_;
    std::thread reader_;
};

// Returns an empty string for a body that does not parse, is no object or has no requestInfo, so a
// caller comparing two ids must also check that they are not empty.
std::string requestIdOf(const std::string& body) {
    // The last argument turns parse exceptions off; a bad body gives a discarded value, which
    // is_object then rejects.
    const Json json = Json::parse(body, nullptr, false);
    if (!json.is_object() || !json.contains("requestInfo")) return "";
    return json["requestInfo"].value("requestId", "");
}

// While the data service is silent the service asks again every 5 s with the same header,
// and it is not ready before an answer; then it announces itself and answers the state query.
TEST(StartUp, WaitsForTheDataServiceThenAnnouncesTheRunningService) {
    ServiceFixture f;
    ASSERT_TRUE(f.Ready()) << f.Error();
    f.Sim().StaySilent(kTermInfoRequest, 1);
    ASSERT_TRUE(f.StartService());

    ASSERT_TRUE(f.Sim().WaitForRequests(kTermInfoRequest, 1, 10s)) << f.Diagnostics();
    // The 3 s window closes before the retry due after 5 s, so the announcement is shown to be
    // absent while the first request is still unanswered.
    EXPECT_FALSE(f.WaitMessage(
        testing_support::kSyslogTopic, [](auto& b) { return isEvent(b, "KRMY0001"); }, 3s));
    // Two requests must be there before asked[1] is read below.
    ASSERT_TRUE(f.Sim().WaitForRequests(kTermInfoRequest, 2, 10s)) << f.Diagnostics();
    const auto asked = f.Sim().Received(kTermInfoRequest);
    EXPECT_EQ(requestIdOf(asked[0]), requestIdOf(asked[1]));
    // Without this check two unreadable headers would pass as equal.
    EXPECT_NE(requestIdOf(asked[0]), "");

    EXPECT_TRUE(f.WaitMessage(testing_support::kSyslogTopic, [](auto& b) {
        return isEvent(b, "KRMY0001");
    })) << f.Diagnostics();
    const auto notice = f.WaitNotice("notice_status_service");
    ASSERT_TRUE(notice) << f.Diagnostics();
    EXPECT_EQ(*notice, Json::parse(R"({"statusService":true})"));
    const auto state = f.WaitServiceReady();
    ASSERT_TRUE(state) << f.Diagnostics();
    EXPECT_EQ((*state)["result"], true);
    EXPECT_EQ((*state)["statusService"], true);

    f.Service().Signal(SIGTERM);
    EXPECT_EQ(f.Service().WaitExit(15s), 0) << f.Diagnostics();
}

// Under a Type=notify unit: the status line names what the start-up waits for, READY=1 comes
// once the service state is out, keep-alives come while it runs, STOPPING=1 at SIGTERM.
TEST(StartUp, TellsSystemdItsPhasesItsReadinessKeepsAliveAndStops) {
    TempFolder folder;
    // Declared before the fixture and after the folder: destruction runs in reverse, so the socket
    // outlives the fixture and the folder outlives the socket.
    NotifyListener systemd(folder.Path() + "/notify");
    ASSERT_TRUE(systemd.Bound());
    ServiceFixture f;
    ASSERT_TRUE(f.Ready()) << f.Error();
    f.Sim().StaySilent(kTermInfoRequest, 1);
    // The watchdog period is in microseconds, here 1.5 s, short enough for the test to see several
    // keep-alives.
    ASSERT_TRUE(f.StartService({"NOTIFY_SOCKET=" + systemd.Path(), "WATCHDOG_USEC=1500000"}));

    ASSERT_TRUE(systemd.WaitFor(
        "STATUS=waiting for the data service and the cash-control service", 10s))
        << f.Diagnostics();
    ASSERT_TRUE(f.Sim().WaitForRequests(kTermInfoRequest, 1, 10s)) << f.Diagnostics();
    EXPECT_EQ(systemd.Count("READY=1"), 0);
    ASSERT_TRUE(systemd.WaitFor("READY=1", 20s)) << f.Diagnostics();
    EXPECT_TRUE(f.WaitNotice("notice_status_service")) << f.Diagnostics();
    // Count does not wait, so the line must have arrived by now, and exactly once.
    EXPECT_EQ(systemd.Count("STATUS=running"), 1);

    const int keptAlive = systemd.Count("WATCHDOG=1");
    // Two whole periods of 1.5 s fit into 3.5 s, hence at least two more keep-alives than before.
    std::this_thread::sleep_for(3500ms);
    EXPECT_GE(systemd.Count("WATCHDOG=1"), keptAlive + 2);

    EXPECT_EQ(systemd.Count("STOPPING=1"), 0);
    f.Service().Signal(SIGTERM);
    EXPECT_TRUE(systemd.WaitFor("STOPPING=1", 10s));
    EXPECT_EQ(f.Service().WaitExit(15s), 0) << f.Diagnostics();
}

// The peers are asked in the order of the start-up: data service, then the unit's balance,
// then the unit's status; only then does the service announce itself.
TEST(StartUp, AsksThePeersInOrderBeforeItAnnouncesItself) {
    ServiceFixture f;
    ASSERT_TRUE(f.Ready()) << f.Error();
    ASSERT_TRUE(f.StartService());
    ASSERT_TRUE(f.WaitServiceReady()) << f.Diagnostics();

    std::vector<std::string> order;
    for (const auto& m : f.Observer().Messages()) {
        for (const char* topic :
             {"/kor/helper/dbdata/request_get_terminfo_now",
              "/kor/helper/cashctl/request_amount_status", "/kor/helper/cashctl/request_status"}) {
            // Repeats in a row collapse into one entry, so a retried request does not disturb the
            // comparison, while a peer asked again after another one adds an entry and fails it.
            if (m.topic == topic && (order.empty() || order.back() != topic))
                order.push_back(topic);
        }
        // Not collapsed: a second announcement would make the list differ.
        if (testing_support::IsSyslogEvent(m, "KRMY0001")) order.push_back("event 1");
    }
    const std::vector<std::string> expected = {"/kor/helper/dbdata/request_get_terminfo_now",
                                               "/kor/helper/cashctl/request_amount_status",
                                               "/kor/helper/cashctl/request_status", "event 1"};
    EXPECT_EQ(order, expected) << f.Diagnostics();
}

// The safe the data service remembers is compared with the unit's count at start-up.
TEST(StartUp, AMissingNoteInTheRememberedSafeIsReportedAsADiscrepancy) {
    // The second pass is the control: with an unchanged stock the same notice must stay away.
    for (const bool missing : {true, false}) {
        ServiceFixture::Options options;
        options.extraSettings = "[PROGRAM]\nMaintenanceModeStatus=1\n";
        ServiceFixture f(options);
        ASSERT_TRUE(f.Ready()) << f.Error();
        CountTbl26 remembered = f.Sim().Stock();
        if (missing) remembered[3] -= 1;  // one 1000-yen note fewer
        f.Sim().SetTermInfo(sim::TermInfoWithStock(remembered));
        ASSERT_TRUE(f.StartService());
        ASSERT_TRUE(f.WaitServiceReady()) << f.Diagnostics();

        // Proving absence uses up the whole timeout, so the pass that expects nothing waits 1 s
        // instead of 10 s.
        const auto flagged = f.WaitNotice(
            "notice_status_cash",
            [](const Json& n) { return n.value("errorCode", "") == "KRMYE100"; },
            missing ? 10s : 1s);
        EXPECT_EQ(flagged.has_value(), missing) << f.Diagnostics();
        if (missing && flagged) {
            EXPECT_EQ((*flagged)["statusError"], false);
            // The closing bracket is part of the searched text, so a further denomination listed
            // after this one would fail the match.
            EXPECT_NE((*flagged).value("errorDetail", "").find("不一致金種[ 千円 ]"),
                      std::string::npos)
                << flagged->dump();
        }
    }
}

// Covers a stop in the middle of the start-up: SIGTERM has to end the wait for an answer that
// never comes, with the stop event sent, exit status 0 and no announcement.
TEST(StartUp, StopsCleanlyWhileTheDataServiceIsSilent) {
    ServiceFixture f;
    ASSERT_TRUE(f.Ready()) << f.Error();
    f.Sim().StaySilent(kTermInfoRequest, sim::PeerSimulator::kAlways);
    ASSERT_TRUE(f.StartService());
    ASSERT_TRUE(f.Sim().WaitForRequests(kTermInfoRequest, 1, 10s)) << f.Diagnostics();

    f.Service().Signal(SIGTERM);
    EXPECT_TRUE(f.WaitMessage(testing_support::kSyslogTopic, [](auto& b) {
        return isEvent(b, "KRMY0003");
    })) << f.Diagnostics();
    EXPECT_EQ(f.Service().WaitExit(15s), 0) << f.Diagnostics();
    // Checked after the exit, when the process can send nothing more, so 100 ms is enough.
    EXPECT_FALSE(f.WaitMessage(
        testing_support::kSyslogTopic, [](auto& b) { return isEvent(b, "KRMY0001"); }, 100ms));
}

// Stopped links could not receive the answers: the start-up skips the initial exchanges.
TEST(StartUp, AStoppedServiceSkipsThePeerExchangesAndSaysSo) {
    ServiceFixture::Options options;
    options.extraSettings = "[SYSTEM]\nStartupStatus=1\n";
    ServiceFixture f(options);
    ASSERT_TRUE(f.Ready()) << f.Error();
    ASSERT_TRUE(f.StartService());

    EXPECT_TRUE(f.WaitMessage(testing_support::kSyslogTopic, [](auto& b) {
        return isEvent(b, "KRMY0001");
    })) << f.Diagnostics();
    const auto notice = f.WaitNotice("notice_status_service");
    ASSERT_TRUE(notice) << f.Diagnostics();
    EXPECT_EQ((*notice)["statusService"], false);
    const auto state = f.WaitServiceReady();
    ASSERT_TRUE(state) << f.Diagnostics();
    EXPECT_EQ((*state)["statusService"], false);
    EXPECT_EQ(f.Sim().ReceivedCount(kTermInfoRequest), 0u);
    // rfind from position 0 tests for a prefix only. This covers every helper topic the observer
    // saw, not just the one request counted above.
    for (const auto& m : f.Observer().Messages())
        EXPECT_EQ(m.topic.rfind("/kor/helper/", 0), std::string::npos) << m.topic;

    // WaitExit allows 15 s, but the stop itself must take less than 3 s, so the time is measured
    // separately.
    const auto stopAt = std::chrono::steady_clock::now();
    f.Service().Signal(SIGTERM);
    EXPECT_EQ(f.Service().WaitExit(15s), 0) << f.Diagnostics();
    EXPECT_LT(std::chrono::steady_clock::now() - stopAt, 3s);
}

}  // namespace
