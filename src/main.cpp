#include <chrono>
#include <string>

#include "infrastructure/router.h"
#include "infrastructure/service_host.h"
#include "infrastructure/signal_watch.h"
#include "infrastructure/stop_latch.h"
#include "pkg/lib/date_time.h"

namespace {

constexpr std::chrono::seconds kShutdownGrace{10};

}  // namespace

int main(int argc, char** argv) {
    // Both before any thread exists: every thread inherits the zone and the signal mask.
    lib::UseJapanTime();
    SignalWatch::BlockSignals();

    if (argc > 1) return service_host::Control(argv[1]) ? 0 : 1;

    // Under systemd or in the foreground the service code is the same; SIGTERM/SIGINT stop it.
    // Never destroyed: the detached signal thread may still use them while the process exits.
    auto* stop = new StopLatch;
    auto* signals = new SignalWatch(*stop, kShutdownGrace);
    return Router(*stop, *signals);
}
