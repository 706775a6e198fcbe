#include "infrastructure/service_host.h"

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
         {"Description=NORVA KOR Money\n", "Type=simple\n", "ExecStart=\"/opt/kormy/bin/kormy\"\n",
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
