#include "infrastructure/service_host.h"
#include "infrastructure/progress_watchdog.h"

#include <gtest/gtest.h>

TEST(ServiceHost, KnowsOnlyItsVerbs) {
    for (const char* verb : {"install", "uninstall", "start", "stop", "restart"})
        EXPECT_TRUE(service_host::IsControlVerb(verb)) << verb;
    for (const char* verb : {"", "Start", "run", "--help"}) {
        EXPECT_FALSE(service_host::IsControlVerb(verb)) << verb;
        EXPECT_FALSE(service_host::Control(verb)) << verb;
    }
}

TEST(ServiceHost, UnitFileRunsTheBinaryWithItsInstallation) {
    const std::string unit = service_host::UnitFileText("/opt/kormy/bin/kormy", "/opt/kormy");
    for (const char* line :
         {"Description=NORVA KOR Money\n", "Type=notify\n", "WatchdogSec=30\n", "ExecStart=\"/opt/kormy/bin/kormy\"\n",
          "Environment=\"NORVAPATH=/opt/kormy\"\n", "WorkingDirectory=/opt/kormy\n",
          "Restart=on-failure\n", "After=network-online.target mosquitto.service\n"})
        EXPECT_NE(unit.find(line), std::string::npos) << line;
}

TEST(ServiceHost, RunsProgramsWithoutAShell) {
    EXPECT_TRUE(service_host::RunProgram({"true"}));
    EXPECT_FALSE(service_host::RunProgram({"false"}));
    EXPECT_FALSE(service_host::RunProgram({"/nonexistent/program"}));
    // The argument reaches the program as it is: no shell expands it.
    EXPECT_TRUE(service_host::RunProgram({"test", "$HOME", "=", "$HOME"}));
    EXPECT_FALSE(service_host::RunProgram({}));
}

// A keep-alive only when the network loop passed again and the dispatch is not stuck: work
// waiting while no handler finishes is a hang, an idle pool is not.
TEST(ProgressWatchdogTest, ProgressNeedsAPassingLoopAndAMovingDispatch) {
    using P = MqttAdapter::ServingProgress;
    struct Case {
        P before, now;
        bool progress;
    };
    const Case cases[] = {
        {{1, 5, 0}, {2, 5, 0}, true},   // idle, the loop passes
        {{1, 5, 3}, {2, 6, 3}, true},   // busy, handlers finish
        {{1, 5, 0}, {1, 9, 0}, false},  // the loop stopped
        {{1, 5, 3}, {2, 5, 3}, false},  // work waits, nothing finishes
    };
    for (const Case& c : cases)
        EXPECT_EQ(ProgressWatchdog::MadeProgress(c.before, c.now), c.progress)
            << c.now.loopPasses << " " << c.now.handled << " " << c.now.waiting;
}
