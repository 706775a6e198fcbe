// kormy-bench: measures the request path of the real service against the broker's own floor,
// in one run against one private broker, and prints one table with the ratios.
//
//   B0   echo between two bare clients through the broker (the floor)
//   B1   request_status_cash -> result_status_cash through build/kormy, logging on
//   B1q  the same with 4 clients in flight at once (results per second)
//   B2   device notices turned into money notices per second, an intake open
//   B3   launch to the running service state
//   B4   one whole payment cycle with change: the time the service adds beyond the
//        specified pauses and the peers' own time
//   B5   as B2 while a client's status queries run beside the flood
//   burst 20,000 requests from one client as fast as it can send (answered, lost)
//   the service's VmRSS after the run and its CPU time while idle for 10 s
//
// --help lists the flags and the environment it reads.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "domain/cashctl_messages.h"
#include "domain/cashctl_status_codes.h"
#include "domain/json_mapping.h"
#include "domain/money.h"
#include "infrastructure/mqtt_client.h"
#include "sim/peer_simulator.h"
#include "support/broker.h"
#include "support/service_process.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRepetitions = 2000;
constexpr int kWarmUp = 200;
// B0 and B1 take turns in rounds, so that both see the same noise of a shared machine.
constexpr int kRounds = 10;
constexpr int kQueueClients = 4;
constexpr int kQueueRequestsEach = 1000;
constexpr int kBurst = 20000;
constexpr int kDeviceNotices = 2000;
// B4: a cycle takes a little over its 4 s of pauses; 15 give a steady median in about a
// minute.
constexpr int kCycles = 15;
constexpr int kQuickCycles = 3;
constexpr auto kReplyTimeout = 5s;
constexpr const char* kRequestTopic = "/kor/selvo/money/request_status_cash";
constexpr const char* kResultTopic = "/kor/selvo/money/result_status_cash";
constexpr const char* kServiceStateTopic = "/kor/selvo/money/notice_status_service";

// One connection that remembers what it receives and lets one caller wait for it.
class BenchClient {
  public:
    BenchClient(const std::string& id, const std::string& host, int port) : client_(id, hooks()) {
        client_.Connect(host, port);
    }
    ~BenchClient() { client_.Disconnect(); }

    bool WaitConnected() {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, 5s, [this] { return connected_; });
    }
    bool Subscribe(const std::string& topic) {
        // Not under mutex_: the client's hooks take it under the client's own lock.
        if (client_.Subscribe(topic, [](int) {}) != 0) return false;
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, 5s, [&] { return subacks_ > 0; });
    }
    void Publish(const std::string& topic, const std::string& body) {
        client_.Publish(topic, body);
    }
    // Waits for a message whose body contains `marker`; drops what came before it. The
    // body, when `body` is given.
    bool WaitFor(const std::string& marker, std::chrono::milliseconds timeout,
                 std::string* body = nullptr) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] {
            while (!received_.empty()) {
                const bool match = received_.front().find(marker) != std::string::npos;
                if (match && body != nullptr) *body = std::move(received_.front());
                received_.pop_front();
                if (match) return true;
            }
            return false;
        });
    }
    // Forgets what came so far.
    void Clear() {
        std::lock_guard lock(mutex_);
        received_.clear();
    }
    long Count() {
        std::lock_guard lock(mutex_);
        return total_;
    }
    // For echoing: every message received is published again on `topic`.
    void EchoTo(std::string topic) {
        std::lock_guard lock(mutex_);
        echoTopic_ = std::move(topic);
    }

  private:
    MqttClient::Hooks hooks() {
        MqttClient::Hooks h;
        h.onConnect = [this](int rc) { update([&] { connected_ = rc == 0; }); };
        h.onSubscribe = [this](int, bool) { update([&] { ++subacks_; }); };
        h.onMessage = [this](std::string_view, std::string_view body) {
            std::string echo;
            update([&] {
                echo = echoTopic_;
                ++total_;
                if (echo.empty()) received_.emplace_back(body);
            });
            if (!echo.empty()) client_.Publish(echo, std::string(body));
        };
        return h;
    }
    template <class F>
    void update(F&& change) {
        {
            std::lock_guard lock(mutex_);
            change();
        }
        cv_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    bool connected_ = false;
    int subacks_ = 0;
    long total_ = 0;
    std::string echoTopic_;
    std::deque<std::string> received_;
    MqttClient client_;  // last: its network thread uses the members above
};

struct Figures {
    double median = 0;
    double p99 = 0;
};

Figures summarise(std::vector<double> micros) {
    std::sort(micros.begin(), micros.end());
    return {micros[micros.size() / 2],
            micros[std::min(micros.size() - 1, micros.size() * 99 / 100)]};
}

// The default settings (every log level on); KORMY_BENCH_SETTINGS adds lines to the
// "SYSTEM" section for experiments, such as switching logging off to see its share.
std::string benchSettings() {
    const char* extra = std::getenv("KORMY_BENCH_SETTINGS");
    return extra != nullptr ? extra : "";
}

std::string serviceBinary() {
    const char* other = std::getenv("KORMY_BENCH_BINARY");
    return other != nullptr && *other != '\0' ? other : KORMY_BINARY;
}

std::string statusRequest(const std::string& requestId) {
    return R"({"requestInfo":{"processId":"bench","pcId":"127.0.0.1","requestId":")" + requestId +
           R"("},"cashControlId":""})";
}

// Round trips with one in flight, in microseconds; false when a reply did not come.
bool roundTrips(BenchClient& client, const std::string& topic, const std::string& prefix,
                bool asService, int count, std::vector<double>* micros) {
    for (int i = 0; i < count; ++i) {
        const std::string requestId = prefix + std::to_string(i);
        const auto start = Clock::now();
        client.Publish(topic,
                       asService ? statusRequest(requestId) : R"({"id":")" + requestId + R"("})");
        if (!client.WaitFor("\"" + requestId + "\"", kReplyTimeout)) return false;
        const auto took = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        if (micros != nullptr) micros->push_back(took);
    }
    return true;
}

// Results per second with `kQueueClients` callers, each with one request in flight.
std::optional<double> measureQueued(const testing_support::Broker& broker) {
    std::vector<std::unique_ptr<BenchClient>> clients;
    for (int c = 0; c < kQueueClients; ++c) {
        clients.push_back(std::make_unique<BenchClient>("bench-q" + std::to_string(c),
                                                        broker.Host(), broker.Port()));
        if (!clients.back()->WaitConnected() || !clients.back()->Subscribe(kResultTopic))
            return std::nullopt;
    }
    std::atomic<bool> failed{false};
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < kQueueClients; ++c) {
        threads.emplace_back([&, c] {
            for (int i = 0; i < kQueueRequestsEach && !failed; ++i) {
                const std::string id = "q" + std::to_string(c) + "-" + std::to_string(i);
                clients[c]->Publish(kRequestTopic, statusRequest(id));
                if (!clients[c]->WaitFor("\"" + id + "\"", kReplyTimeout)) failed = true;
            }
        });
    }
    for (auto& t : threads) t.join();
    if (failed) return std::nullopt;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return kQueueClients * kQueueRequestsEach / seconds;
}

// The intake a client opened through the service; empty when none opened.
std::string openIntake(const testing_support::Broker& broker, const sim::PeerSimulator& peers) {
    BenchClient client("bench-pay", broker.Host(), broker.Port());
    if (!client.WaitConnected() || !client.Subscribe("/kor/selvo/money/result_pay_cash")) return {};
    client.Publish("/kor/selvo/money/request_pay_cash",
                   R"({"requestInfo":{"processId":"bench","pcId":"127.0.0.1","requestId":"pay"},)"
                   R"("statusMode":1,"targetDevice":0})");
    if (!client.WaitFor(R"("result":true)", kReplyTimeout)) return {};
    return peers.OpenIntake();
}

// The progress notices of one deposit, each with one more piece of `denomination` (index
// of the ten), so each changes the deposit record and is published again as notice_indata.
// Notices per second, from the first sent to the last published.
std::optional<double> floodDeposit(const testing_support::Broker& broker, const std::string& intake,
                                   int denomination) {
    static constexpr int64_t kFaceValue[] = {10000, 5000, 2000, 1000, 500, 100, 50, 10, 5, 1};
    BenchClient unit("bench-unit", broker.Host(), broker.Port());
    BenchClient watcher("bench-indata", broker.Host(), broker.Port());
    if (intake.empty() || !unit.WaitConnected() || !watcher.WaitConnected() ||
        !watcher.Subscribe("/kor/selvo/money/notice_indata"))
        return std::nullopt;
    const auto start = Clock::now();
    for (int i = 1; i <= kDeviceNotices; ++i) {
        InStatus notice;
        notice.CashControlId = intake;
        notice.CoinStatusCode = notice.BillStatusCode = domain::cashctl::kDepositRunning;
        notice.Amount = kFaceValue[denomination] * i;
        notice.CountTbl[denomination] = i;
        notice.ExCountTbl[denomination] = i;
        unit.Publish("/kor/helper/cashctl/notice_in_status", json::Encode(notice));
    }
    long last = -1;
    auto lastChange = Clock::now();
    while (watcher.Count() < kDeviceNotices && Clock::now() - lastChange < 2s) {
        std::this_thread::sleep_for(10ms);
        if (watcher.Count() != last) {
            last = watcher.Count();
            lastChange = Clock::now();
        }
    }
    if (watcher.Count() < kDeviceNotices) return std::nullopt;
    return kDeviceNotices / std::chrono::duration<double>(Clock::now() - start).count();
}

struct UnderLoad {
    std::optional<double> noticesPerSecond;
    Figures queries;  // the status queries' round trips during the flood, in microseconds
    int queriesAnswered = 0;
};

// B5: the flood of B2 on the same open intake (100-yen coins this time, so every notice
// still changes the record) while a client sends status queries, one in flight.
UnderLoad floodUnderQueries(const testing_support::Broker& broker, const std::string& intake) {
    UnderLoad load;
    BenchClient client("bench-b5-caller", broker.Host(), broker.Port());
    if (!client.WaitConnected() || !client.Subscribe(kResultTopic)) return load;
    std::atomic<bool> flooding{true};
    std::vector<double> micros;
    std::thread queries([&] {
        for (int i = 0; flooding; ++i) {
            const std::string id = "b5-" + std::to_string(i);
            const auto start = Clock::now();
            client.Publish(kRequestTopic, statusRequest(id));
            if (!client.WaitFor("\"" + id + "\"", kReplyTimeout)) return;
            micros.push_back(
                std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
    });
    load.noticesPerSecond = floodDeposit(broker, intake, 5);
    flooding = false;
    queries.join();
    load.queriesAnswered = static_cast<int>(micros.size());
    if (!micros.empty()) load.queries = summarise(micros);
    return load;
}

// ---- B4: one whole payment cycle

struct CycleClients {
    CycleClients(const testing_support::Broker& broker)
        : results("bench-b4", broker.Host(), broker.Port()),
          indata("bench-b4-indata", broker.Host(), broker.Port()),
          amount("bench-b4-amount", broker.Host(), broker.Port()) {}
    bool Ready() {
        return results.WaitConnected() && indata.WaitConnected() && amount.WaitConnected() &&
               results.Subscribe("/kor/selvo/money/result_pay_cash") &&
               results.Subscribe("/kor/selvo/money/result_out_cash") &&
               indata.Subscribe("/kor/selvo/money/notice_indata") &&
               amount.Subscribe("/kor/selvo/money/notice_amount");
    }
    BenchClient results;
    BenchClient indata;
    BenchClient amount;
};

// What the service keeps by design in one cycle: 2 s between a confirmed deposit's in-data
// notice and its amount notice, and 2 s after the change's out-data notice.
constexpr auto kSpecifiedPauses = 4s;

// Publishes request_<operation> and waits for its successful result.
bool cycleStep(BenchClient& results, const std::string& operation, const std::string& id,
               const std::string& fields) {
    results.Publish("/kor/selvo/money/request_" + operation,
                    R"({"requestInfo":{"processId":"bench","pcId":"127.0.0.1","requestId":")" + id +
                        R"("},)" + fields + "}");
    std::string body;
    return results.WaitFor("\"" + id + "\"", kReplyTimeout, &body) &&
           body.find(R"("result":true)") != std::string::npos;
}

struct Cycle {
    double wallMs = 0;
    double peersMs = 0;
    double addedMs = 0;  // wall less the pauses and the peers' time
};

// Start, a deposit of two 1000-yen notes, confirm (waiting for the deposit's amount notice),
// end, and the change paid out (waiting for its amount notice), as a terminal runs it.
std::optional<Cycle> paymentCycle(CycleClients& c, sim::PeerSimulator& peers, int index) {
    const std::string tag = "b4-" + std::to_string(index) + "-";
    const int change = 1000 - (20 + index * 370 % 970) / 10 * 10;
    const auto failed = [&](const char* step) {
        std::fprintf(stderr, "kormy-bench: B4 cycle %d: %s\n", index, step);
        return std::nullopt;
    };
    const auto busyBefore = peers.BusyTime();
    const auto start = Clock::now();
    if (!cycleStep(c.results, "pay_cash", tag + "start", R"("statusMode":1,"targetDevice":0)"))
        return failed("the start was not answered true");
    const std::string id = peers.OpenIntake();
    const std::string idField = R"("cashControlId":")" + id + R"(","targetDevice":0)";
    c.indata.Clear();
    CountTbl10 notes{};
    notes[domain::kIndex1000] = 2;
    if (!peers.InsertMoney(notes) || !c.indata.WaitFor(R"("amount":2000)", kReplyTimeout))
        return failed("the deposit was not shown");
    c.amount.Clear();
    if (!cycleStep(c.results, "pay_cash", tag + "confirm", R"("statusMode":2,)" + idField))
        return failed("the confirm was not answered true");
    if (!c.amount.WaitFor("", kReplyTimeout)) return failed("no amount notice after the deposit");
    if (!cycleStep(c.results, "pay_cash", tag + "end", R"("statusMode":3,)" + idField))
        return failed("the end was not answered true");
    c.amount.Clear();
    if (!cycleStep(c.results, "out_cash", tag + "change",
                   R"("statusMode":1,"outData":)" + std::to_string(change)))
        return failed("the change was not answered true");
    if (!c.amount.WaitFor("", kReplyTimeout)) return failed("no amount notice after the change");
    Cycle cycle;
    cycle.wallMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    cycle.peersMs =
        std::chrono::duration<double, std::milli>(peers.BusyTime() - busyBefore).count();
    cycle.addedMs = cycle.wallMs -
                    std::chrono::duration<double, std::milli>(kSpecifiedPauses).count() -
                    cycle.peersMs;
    return cycle;
}

struct CycleFigures {
    Figures added;  // median and largest, in milliseconds
    double wallMs = 0;
    double peersMs = 0;
    int cycles = 0;
};

std::optional<CycleFigures> measureCycles(const testing_support::Broker& broker,
                                          sim::PeerSimulator& peers, int count) {
    CycleClients clients(broker);
    if (!clients.Ready()) return std::nullopt;
    std::vector<double> added, wall, peersTime;
    for (int i = 0; i < count; ++i) {
        const auto cycle = paymentCycle(clients, peers, i);
        if (!cycle) return std::nullopt;
        added.push_back(cycle->addedMs);
        wall.push_back(cycle->wallMs);
        peersTime.push_back(cycle->peersMs);
    }
    CycleFigures figures;
    figures.added = summarise(added);
    figures.added.p99 = *std::max_element(added.begin(), added.end());
    figures.wallMs = summarise(wall).median;
    figures.peersMs = summarise(peersTime).median;
    figures.cycles = count;
    return figures;
}

struct Burst {
    long answered = 0;
    double seconds = 0;
};

// Everything sent at once; answers are counted until none came for two seconds.
Burst measureBurst(const testing_support::Broker& broker) {
    BenchClient client("bench-burst", broker.Host(), broker.Port());
    if (!client.WaitConnected() || !client.Subscribe(kResultTopic)) return {};
    const auto start = Clock::now();
    for (int i = 0; i < kBurst; ++i)
        client.Publish(kRequestTopic, statusRequest("b" + std::to_string(i)));
    long last = -1;
    auto lastChange = Clock::now();
    while (Clock::now() - lastChange < 2s) {
        std::this_thread::sleep_for(50ms);
        const long now = client.Count();
        if (now != last) {
            last = now;
            lastChange = Clock::now();
        }
        if (now >= kBurst) break;
    }
    return {client.Count(), std::chrono::duration<double>(lastChange - start).count()};
}

std::string procField(pid_t pid, const std::string& file, const std::string& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key, 0) == 0) {
            const auto value = line.find_first_not_of(" \t", key.size());
            return value == std::string::npos ? "" : line.substr(value);
        }
    return "";
}

// utime + stime in clock ticks.
long cpuTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) {
            stime = std::stol(field);
            break;
        }
    }
    return utime + stime;
}

// The targets the figures are held to (ratios, since absolute times vary between machines).
constexpr double kMedianRatioTarget = 1.5;
constexpr double kP99RatioTarget = 2.0;
constexpr double kDeviceNoticesTarget = 1000;  // per second
constexpr double kStartUpTargetMs = 300;
constexpr double kCycleTargetMs = 5;  // added by the service per payment cycle
// Broker transits on a cycle's critical path: four per request answered through the unit
// (start, confirm, end, change), two for the deposit shown, and four for each completion
// chain (balance in, safe report out and back, amount notice out).
constexpr int kCycleTransits = 4 * 4 + 2 + 2 * 4;

const char* verdict(bool met) {
    return met ? "met" : "MISSED";
}

void printRow(const char* name, const Figures& f, const char* note) {
    std::printf("%-6s %12.1f %12.1f   %s\n", name, f.median, f.p99, note);
}

void printRequestPath(const Figures& floor, const Figures& service) {
    printRow("B0", floor, "echo between two bare clients");
    printRow("B1", service, "request_status_cash through kormy, logging on");
}

// B4 with and without the broker's transits (half of B0's median each), the target held to
// what is left, the service's own time.
void printCycles(const std::optional<CycleFigures>& cycles, const Figures& floor) {
    if (!cycles) {
        std::printf("B4     not measured: a payment cycle did not complete\n");
        return;
    }
    const double transitMs = kCycleTransits * floor.median / 2 / 1000;
    const double own = cycles->added.median - transitMs;
    std::printf(
        "B4     %12.2f %12.2f   ms added per payment cycle (median, largest of %d; cycle %.0f ms "
        "= 4000 ms of pauses + %.1f ms peers + added)\n",
        cycles->added.median, cycles->added.p99, cycles->cycles, cycles->wallMs, cycles->peersMs);
    std::printf("B4 own %11.2f %12s   ms less %d broker transits of B0/2   target <= %.0f: %s\n",
                own, "", kCycleTransits, kCycleTargetMs, verdict(own <= kCycleTargetMs));
}

void printRatio(const Figures& floor, const Figures& service) {
    const double median = service.median / floor.median;
    const double p99 = service.p99 / floor.p99;
    std::printf("ratio  B1/B0 median %.2f, p99 %.2f   target <= %.1f, <= %.1f: %s\n", median, p99,
                kMedianRatioTarget, kP99RatioTarget,
                verdict(median <= kMedianRatioTarget && p99 <= kP99RatioTarget));
}

const char* const kUsage =
    "usage: kormy-bench [--quick | --help]\n"
    "\n"
    "Measures the real build/kormy against the broker's own floor, in one run against one\n"
    "private Mosquitto on a free loopback port, with simulated peers, and prints one table:\n"
    "  B0     echo between two bare clients (the floor), median and p99 in microseconds\n"
    "  B1     request_status_cash -> result_status_cash through kormy, logging on\n"
    "  B1q    the same with 4 clients in flight: results per second\n"
    "  B2     device notices the engine turns into money notices per second\n"
    "  B3     launch to the running service state, peers answering at once\n"
    "  B4     one payment cycle (start, deposit, confirm, end, change) through the simulator:\n"
    "         its time less the 4 s of pauses the service keeps and the peers' own time;\n"
    "         'B4 own' also less the broker's transits on the cycle's path (held to the target)\n"
    "  B5     as B2 while a client's status queries run beside it, one in flight\n"
    "  burst  20,000 requests sent at once: how many were answered\n"
    "  idle   the service's CPU time over 10 idle seconds and its resident memory\n"
    "Each figure with a target is printed beside it (met or MISSED).\n"
    "\n"
    "  --quick  B0, B1 and three B4 cycles, for trying a change to the request path\n"
    "  --help   this text\n"
    "\n"
    "Environment: KORMY_BENCH_BINARY=path measures another build of the service (compare two\n"
    "builds in alternating runs); KORMY_BENCH_SETTINGS adds lines to the settings' SYSTEM\n"
    "section (e.g. LogStopDebug=1).\n"
    "Exit status: 0 measured (whatever the verdicts), 1 usage error, 2 could not measure.\n";

}  // namespace

int main(int argc, char** argv) {
    const std::string argument = argc > 1 ? argv[1] : "";
    if (argument == "--help" || argument == "-h") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc > 2 || (!argument.empty() && argument != "--quick")) {
        std::fprintf(stderr, "kormy-bench: unknown argument\n%s", kUsage);
        return 1;
    }
    const bool quick = argument == "--quick";
    testing_support::Broker broker;
    if (!broker.Started()) {
        std::fprintf(stderr, "kormy-bench: the broker did not start\n");
        return 2;
    }
    BenchClient echo("bench-echo", broker.Host(), broker.Port());
    BenchClient echoCaller("bench-echo-caller", broker.Host(), broker.Port());
    const bool echoReady = echo.WaitConnected() && echoCaller.WaitConnected();
    echo.EchoTo("bench/pong");
    if (!echoReady || !echo.Subscribe("bench/ping") || !echoCaller.Subscribe("bench/pong")) {
        std::fprintf(stderr, "kormy-bench: the echo clients did not start\n");
        return 2;
    }

    // The simulated peers answer at once, so B3 is the service's own start-up time. What they
    // take in a payment cycle, the unit's steps between its notices included, the simulator
    // counts as the peers' own time, which B4 subtracts.
    sim::PeerSimulator peers;
    BenchClient stateWatch("bench-state", broker.Host(), broker.Port());
    if (!peers.Start(broker.Host(), broker.Port()) || !stateWatch.WaitConnected() ||
        !stateWatch.Subscribe(kServiceStateTopic)) {
        std::fprintf(stderr, "kormy-bench: the simulated peers did not start\n");
        return 2;
    }
    testing_support::Installation installation(broker.Port(), benchSettings());
    const auto launchedAt = Clock::now();
    testing_support::ServiceProcess service(installation.Path(), installation.Path() + "/out.txt",
                                            {}, serviceBinary());
    const bool announced = stateWatch.WaitFor("\"statusService\":true", 10s);
    const double startUpMs =
        std::chrono::duration<double, std::milli>(Clock::now() - launchedAt).count();
    BenchClient caller("bench-caller", broker.Host(), broker.Port());
    if (!service.Started() || !caller.WaitConnected() || !caller.Subscribe(kResultTopic)) {
        std::fprintf(stderr, "kormy-bench: the service or the caller did not start\n");
        return 2;
    }
    // The service answers once its start-up is through.
    bool answering = false;
    for (int i = 0; i < 50 && !answering; ++i) {
        caller.Publish(kRequestTopic, statusRequest("ready" + std::to_string(i)));
        answering = caller.WaitFor("\"ready" + std::to_string(i) + "\"", 200ms);
    }
    bool measured = answering &&
                    roundTrips(echoCaller, "bench/ping", "w", false, kWarmUp, nullptr) &&
                    roundTrips(caller, kRequestTopic, "w", true, kWarmUp, nullptr);
    std::vector<double> floorMicros, serviceMicros;
    for (int round = 0; measured && round < kRounds; ++round) {
        const std::string tag = std::to_string(round) + "-";
        measured = roundTrips(echoCaller, "bench/ping", "e" + tag, false, kRepetitions / kRounds,
                              &floorMicros) &&
                   roundTrips(caller, kRequestTopic, "r" + tag, true, kRepetitions / kRounds,
                              &serviceMicros);
    }
    const Figures floor = measured ? summarise(floorMicros) : Figures{};
    const Figures service1 = measured ? summarise(serviceMicros) : Figures{};
    if (measured && quick) {
        const auto cycles = measureCycles(broker, peers, kQuickCycles);
        printRequestPath(floor, service1);
        printCycles(cycles, floor);
        printRatio(floor, service1);
        return 0;
    }
    const auto queued = measured ? measureQueued(broker) : std::nullopt;
    if (!measured || !queued) {
        std::fprintf(stderr, "kormy-bench: the service did not answer\n%s\n",
                     service.Output().substr(0, 2000).c_str());
        return 2;
    }
    const auto cycles = measureCycles(broker, peers, kCycles);
    // B2 and B5 flood the same intake, which stays open after them.
    const std::string intake = openIntake(broker, peers);
    const auto deviceNotices = floodDeposit(broker, intake, domain::kIndex1000);
    const UnderLoad underLoad = floodUnderQueries(broker, intake);
    const Burst burst = measureBurst(broker);

    std::this_thread::sleep_for(1s);  // let the burst settle before measuring idle
    const long ticksBefore = cpuTicks(service.Pid());
    std::this_thread::sleep_for(10s);
    const long idleTicks = cpuTicks(service.Pid()) - ticksBefore;
    const std::string rss = procField(service.Pid(), "status", "VmRSS:");
    service.Signal(SIGTERM);
    service.WaitExit(15s);

    std::printf(
        "kormy-bench: %ld cores, %d repetitions in rounds of B0 and B1, one request in flight "
        "unless noted\n",
        sysconf(_SC_NPROCESSORS_ONLN), kRepetitions);
    std::printf("%-6s %12s %12s\n", "", "median (us)", "p99 (us)");
    printRequestPath(floor, service1);
    std::printf("B1q    %12.0f results/s with %d clients in flight\n", *queued, kQueueClients);
    if (deviceNotices) {
        std::printf(
            "B2     %12.0f device notices/s (notice_in_status -> notice_indata)   target >= "
            "%.0f: %s\n",
            *deviceNotices, kDeviceNoticesTarget, verdict(*deviceNotices >= kDeviceNoticesTarget));
    } else {
        std::printf("B2     not measured: fewer than %d deposit notices came back\n",
                    kDeviceNotices);
    }
    if (underLoad.noticesPerSecond) {
        std::printf(
            "B5     %12.0f device notices/s with status queries beside them (%d answered, "
            "median %.0f us, p99 %.0f us)   target >= %.0f: %s\n",
            *underLoad.noticesPerSecond, underLoad.queriesAnswered, underLoad.queries.median,
            underLoad.queries.p99, kDeviceNoticesTarget,
            verdict(*underLoad.noticesPerSecond >= kDeviceNoticesTarget));
    } else {
        std::printf("B5     not measured: fewer than %d deposit notices came back\n",
                    kDeviceNotices);
    }
    if (announced) {
        std::printf(
            "B3     %12.1f ms from launch to notice_status_service (running), peers simulated   "
            "target < %.0f: %s\n",
            startUpMs, kStartUpTargetMs, verdict(startUpMs < kStartUpTargetMs));
    } else {
        std::printf("B3     not measured: no running service state within 10 s\n");
    }
    printCycles(cycles, floor);
    std::printf("burst  %ld of %d answered in %.1f s   target all: %s\n", burst.answered, kBurst,
                burst.seconds, verdict(burst.answered == kBurst));
    std::printf("idle   %.2f s CPU in 10 s; VmRSS %s\n",
                static_cast<double>(idleTicks) / sysconf(_SC_CLK_TCK), rss.c_str());
    printRatio(floor, service1);
    return 0;
}
