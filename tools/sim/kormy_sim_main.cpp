// kormy-sim: the cash-control, data, status, print and payment services, simulated, for
// running the money service without a recycling unit.
//
//     kormy-sim [--host H] [--port P] [--stock FILE] [--step MS]
//
// SIGINT or SIGTERM stops it. Commands on standard input play the customer and staff
// ("help" lists them); the same commands come over the broker (sim/sim_commands.h).

#include <fmt/core.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "domain/money.h"
#include "sim/peer_simulator.h"
#include "sim/sim_commands.h"
#include "sim/stock_file.h"

namespace {

constexpr const char* kUsage =
    "usage: kormy-sim [--host H] [--port P] [--stock FILE] [--step MS]\n"
    "  --host   broker host (127.0.0.1)\n"
    "  --port   broker port (1883)\n"
    "  --stock  initial stock of the recycling unit (tools/sim/README.md); default: built in\n"
    "  --step   milliseconds between a result and each notice after it (50)\n";

constexpr const char* kCommands =
    "commands:\n"
    "  insert <face value> [pieces]   the customer puts money into the open intake\n"
    "  stock                          the unit's counts per place\n"
    "  help\n";

struct Arguments {
    std::string host = "127.0.0.1";
    int port = 1883;
    std::string stockFile;
    int stepMs = 50;
};

// The whole text must be the number: "50" is read, while "50x", "+50" and an empty text are
// refused. `out` may already be overwritten when the range check fails, so callers must give up on
// false.
bool readInt(const std::string& text, int low, int high, int& out) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size() && out >= low && out <= high;
}

bool parse(int argc, char** argv, Arguments& args) {
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        // Each flag takes a value, so a lone last flag, "--help" included, leads to the usage
        // text.
        if (i + 1 >= argc) return false;
        const std::string value = argv[++i];
        if (flag == "--host") {
            args.host = value;
        } else if (flag == "--port") {
            if (!readInt(value, 1, 65535, args.port)) return false;
        } else if (flag == "--stock") {
            args.stockFile = value;
        } else if (flag == "--step") {
            if (!readInt(value, 0, 60000, args.stepMs)) return false;
        } else {
            return false;
        }
    }
    return true;
}

// Lines come from the main thread, the command reader and the simulator's log; the lock keeps them
// whole.
std::mutex outputMutex;

void say(const std::string& line) {
    std::lock_guard lock(outputMutex);
    std::cout << line << std::endl;
}

void printStock(const sim::PeerSimulator& simulator) {
    say(sim::StockTable(simulator.Stock()));
}

void command(const std::string& line, sim::PeerSimulator& simulator) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb.empty()) return;
    if (verb == "stock") return printStock(simulator);
    if (verb == "insert") {
        int64_t face = 0;
        int64_t pieces = 1;
        in >> face;
        // After "insert 1000" the stream is already at its end, and another read would mark it
        // failed; skipping it leaves one piece. "insert 1000 3" goes on to read the 3.
        if (!in.eof()) in >> pieces;
        const auto table = in.fail() ? std::nullopt : sim::PiecesOfFace(face, pieces);
        if (!table) return say("insert: give a face value (10000 ... 1) and pieces");
        if (!simulator.InsertMoney(*table)) say("insert: no intake is open, or a bad count");
        return;
    }
    say(kCommands);
}

// Reads commands until standard input ends or the simulator stops.
void readCommands(sim::PeerSimulator& simulator, const std::atomic<bool>& stopping) {
    std::string pending;
    char buffer[512];
    while (!stopping) {
        pollfd fd{STDIN_FILENO, POLLIN, 0};
        // Waits at most 200 ms so that `stopping` is looked at again; a plain blocking read would
        // keep main's join waiting until somebody typed a line.
        if (poll(&fd, 1, 200) <= 0) continue;
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        // The end of standard input ends only this thread. The simulator goes on until a signal,
        // so it can run without a terminal.
        if (n <= 0) return;
        pending.append(buffer, static_cast<size_t>(n));
        // One read may bring several lines or part of one: whole lines are run in order, and the
        // rest waits in `pending` for the next read.
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
            command(pending.substr(0, end), simulator);
            pending.erase(0, end + 1);
        }
        // What is left here has no line end; dropping it past 4096 bytes keeps endless input from
        // filling memory.
        if (pending.size() > 4096) pending.clear();
    }
}

}  // namespace

// Returns 2 for bad arguments or a stock file that does not load, both found before any thread
// starts, and 0 after a stop signal.
int main(int argc, char** argv) {
    Arguments args;
    if (!parse(argc, argv, args)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    sim::SimOptions options;
    if (!args.stockFile.empty()) {
        const auto load = sim::LoadStockFile(args.stockFile);
        if (!load.Ok()) {
            std::fprintf(stderr, "kormy-sim: %s\n", load.Error.c_str());
            return 2;
        }
        options.Stock = load.Stock;
    }
    options.Step = std::chrono::milliseconds(args.stepMs);
    options.ClientId = "kormy_sim";
    options.LogLine = say;

    // Before any thread: the signals are taken by sigwait below, never delivered.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Threads inherit this mask. One started earlier would not have it, and a SIGINT delivered
    // there would end the process without the orderly stop below.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Writing to a connection or pipe closed at the other end then fails with an error instead of
    // killing the process.
    signal(SIGPIPE, SIG_IGN);

    std::atomic<bool> stopping{false};
    std::mutex mutex;
    std::condition_variable cv;
    std::thread signals([&] {
        int received = 0;
        sigwait(&stopSignals, &received);
        {
            // `stopping` is atomic, yet it is set under the mutex: otherwise the change and its
            // notice could fall between a waiter's check and its sleep, and the final wait would
            // never end.
            std::lock_guard lock(mutex);
            stopping = true;
        }
        cv.notify_all();
    });

    sim::PeerSimulator simulator(options);
    say(fmt::format("kormy-sim: connecting to {}:{}", args.host, args.port));
    {
        std::unique_lock lock(mutex);
        // Tries again about every second until the broker accepts; a stop signal cuts the pause
        // short. The mutex is held during Connect, so a signal arriving then takes effect once
        // that attempt returns.
        while (!stopping && !simulator.Connect(args.host, args.port)) {
            cv.wait_for(lock, std::chrono::seconds(1));
        }
    }
    if (!stopping && simulator.WaitSubscribed(std::chrono::seconds(10))) {
        say("kormy-sim: playing the cash-control and data services; \"help\" lists commands");
        printStock(simulator);
    } else if (!stopping) {
        say("kormy-sim: subscribing is slow; going on, it is retried on every reconnect");
    }
    std::thread input([&] { readCommands(simulator, stopping); });
    {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return stopping.load(); });
    }
    // The reader may still be running a command here; `simulator` is destroyed only when main
    // returns, after both joins. The signal thread has already left sigwait, since nothing else
    // sets `stopping`.
    simulator.Stop();
    input.join();
    signals.join();
    say("kormy-sim: stopped");
    return 0;
}
