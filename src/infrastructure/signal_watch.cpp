/*
 * Receives the blocked signals synchronously on a detached thread, so logging and releasing the
 * latch happen in ordinary thread context, not in a signal handler. The first stop signal releases
 * the latch; from then on the same thread times the shutdown and ends the process if main hasn't
 * returned by the deadline.
 */
#include "infrastructure/signal_watch.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <ctime>

namespace {

sigset_t watchedSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

void SignalWatch::BlockSignals() {
    // Writing to a connection the peer has closed then fails with an error instead of killing the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    const sigset_t set = watchedSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

SignalWatch::SignalWatch(StopLatch& stop, std::chrono::seconds shutdownGrace)
    : stop_(stop), shutdownGrace_(shutdownGrace) {
    // Detached: the process ends with main (or with _exit below), never by joining it.
    std::thread([this] { run(); }).detach();
}

void SignalWatch::note(const char* text) {
    // Loaded once, so the pointer tested is the pointer used even if SetLogger runs meanwhile.
    if (LoggerRepository* logger = logger_.load()) {
        logger->Info("{}", text);
    } else {
        std::fprintf(stderr, "%s\n", text);
    }
}

void SignalWatch::run() {
    const sigset_t set = watchedSignals();
    int signal = 0;
    while (true) {
        if (sigwait(&set, &signal) != 0) continue;
        if (signal == SIGHUP) {
            note("SIGHUP received: ignored");
            continue;
        }
        note(signal == SIGTERM ? "SIGTERM received: stopping" : "SIGINT received: stopping");
        stop_.Release();
        break;
    }
    // The shutdown runs in main; a second stop signal or an overlong shutdown ends it here.
    using namespace std::chrono;
    // Fixed once: a SIGHUP or an interrupted wait goes round the loop with the time left, not a
    // new grace period.
    const auto deadline = steady_clock::now() + shutdownGrace_;
    for (auto left = deadline - steady_clock::now(); left > nanoseconds::zero();
         left = deadline - steady_clock::now()) {
        // Split for timespec, whose nanoseconds must stay below one second: 2.5 s becomes 2 and
        // 500,000,000.
        const auto ns = duration_cast<nanoseconds>(left).count();
        const timespec wait{static_cast<time_t>(ns / 1'000'000'000),
                            static_cast<long>(ns % 1'000'000'000)};
        siginfo_t info;
        const int received = sigtimedwait(&set, &info, &wait);
        if (received == SIGTERM || received == SIGINT) break;
    }
    std::fprintf(stderr, "kormy: shutdown did not finish, exiting at once\n");
    _exit(1);
}
