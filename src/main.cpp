#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "infrastructure/command_line.h"
#include "infrastructure/router.h"
#include "infrastructure/service_host.h"
#include "infrastructure/signal_watch.h"
#include "infrastructure/stop_latch.h"
#include "pkg/lib/date_time.h"

namespace {

constexpr std::chrono::seconds kShutdownGrace{10};

// A burst runs hundreds of handler threads at once; with glibc's default of eight heaps per
// core each of them keeps what it held for the rest of the run. One heap per core holds the
// resident memory after a 20,000-request burst at 12-14 MB instead of 16-20 MB.
void limitMallocHeaps() {
    mallopt(M_ARENA_MAX, static_cast<int>(std::max(2u, std::thread::hardware_concurrency())));
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread exists: every thread inherits the zone and the signal mask, and the
    // heaps are set before a second one is made.
    lib::UseJapanTime();
    SignalWatch::BlockSignals();
    limitMallocHeaps();

    const command_line::Request request =
        command_line::Parse(std::vector<std::string>(argv + 1, argv + argc));
    switch (request.action) {
        case command_line::Action::Help:
            std::fputs(command_line::Usage().c_str(), stdout);
            return 0;
        case command_line::Action::Version:
            std::puts(
                command_line::VersionLine(KORMY_VERSION, KORMY_BUILD_DATE, KORMY_COMMIT).c_str());
            return 0;
        case command_line::Action::Control:
            return service_host::Control(request.verb) ? 0 : 1;
        case command_line::Action::UsageError:
            std::fprintf(stderr, "kormy: %s\n%s", request.error.c_str(),
                         command_line::Usage().c_str());
            return 2;
        case command_line::Action::Run:
            break;
    }

    // Under systemd or in the foreground the service code is the same; SIGTERM/SIGINT stop it.
    // Never destroyed: the detached signal thread may still use them while the process exits.
    auto* stop = new StopLatch;
    auto* signals = new SignalWatch(*stop, kShutdownGrace);
    return Router(*stop, *signals);
}
