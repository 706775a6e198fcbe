// The shared end-to-end fixture: the real service started beside the simulated peers.

#include "support/service_fixture.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using testing_support::ServiceFixture;

namespace {

TEST(ServiceFixture, StartsTheServiceBesideTheSimulatorAndSeesTheFirstCashStatus) {
    ServiceFixture f;
    ASSERT_TRUE(f.Ready()) << f.Error();
    ASSERT_TRUE(f.StartService());
    const auto status = f.WaitFirstCashStatus();
    ASSERT_TRUE(status) << f.Diagnostics();
    EXPECT_EQ(status->value("statusReady", false), true);
    EXPECT_EQ(status->value("statusMode", 0), 1);

    // The request helper pairs a request with its own result.
    const auto result = f.Request("status_cash", ServiceFixture::Json::object());
    ASSERT_TRUE(result) << f.Diagnostics();
    EXPECT_EQ((*result)["requestInfo"]["processId"], "e2e-client");
    EXPECT_TRUE(result->value("result", false));

    f.Service().Signal(SIGTERM);
    EXPECT_EQ(f.Service().WaitExit(15s), 0) << f.Diagnostics();
}

}  // namespace
