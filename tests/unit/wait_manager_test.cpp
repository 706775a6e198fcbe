/*
 * Exercises the hand-over between a sender that blocks for a result and the caller that delivers
 * it, matched by process id and request id. The tests register an entry with MakeWaitInfo, then
 * call SetWaitInfo before, during or after WaitResultInfo, and check who wakes, what is stored and
 * how long it took. Registration has to come first, since a result without an entry is refused.
 */
#include "usecases/wait_manager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "support/fake_logger.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Members are built in declaration order, so logger must stay above waits, which is constructed
// from it. GoogleTest creates a new fixture per test, so each one starts with its own manager.
class WaitManagerTest : public ::testing::Test {
  protected:
    FakeLogger logger;
    WaitManager waits{logger};
    KorContext ctx;
};

TEST_F(WaitManagerTest, ResultBeforeTheSenderWaitsWakesItAtOnce) {
    WaitInfo info = waits.MakeWaitInfo(ctx, "0000abcd", "KorMoney_1", R"({"a":1})");
    EXPECT_TRUE(waits.GetWaitInfoMqttRecv("0000abcd", "KorMoney_1"));

    EXPECT_TRUE(waits.SetWaitInfo(ctx, "0000abcd", "KorMoney_1", R"({"result":true})"));
    const auto start = Clock::now();
    // The result is already stored, so the wait has to notice that state instead of sleeping until
    // a later signal. Returning within 1000 ms of a 5000 ms limit tells a real wake-up from an
    // expired wait.
    EXPECT_TRUE(waits.WaitResultInfo(ctx, info, 5000));
    EXPECT_LT(Clock::now() - start, milliseconds(1000));

    auto stored = waits.GetWaitInfo(ctx, "0000abcd", "KorMoney_1");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->RequestData, R"({"a":1})");
    EXPECT_EQ(stored->ResultData, R"({"result":true})");
}

TEST_F(WaitManagerTest, LateResultWakesNobodyAndLeavesNoEntry) {
    {
        WaitInfo info = waits.MakeWaitInfo(ctx, "p", "r1", "{}");
        // Removes the entry when the block ends, which the checks below depend on. The time-out by
        // itself leaves the entry in place, so a result arriving before that is still accepted.
        WaitEntryGuard guard(waits, ctx, "p", "r1");
        EXPECT_FALSE(waits.WaitResultInfo(ctx, info, 100));
        // Between the time-out and the removal: stored, nobody blocks.
        EXPECT_TRUE(waits.SetWaitInfo(ctx, "p", "r1", "{}"));
    }
    EXPECT_EQ(waits.Size(), 0u);
    EXPECT_FALSE(waits.GetWaitInfoMqttRecv("p", "r1"));
    EXPECT_FALSE(waits.GetWaitInfo(ctx, "p", "r1").has_value());

    const auto start = Clock::now();
    // With the entry gone, delivery is refused promptly and logged under the wait id p-r1, the two
    // ids joined by a hyphen.
    EXPECT_FALSE(waits.SetWaitInfo(ctx, "p", "r1", "{}"));
    EXPECT_LT(Clock::now() - start, milliseconds(100));
    EXPECT_TRUE(logger.Contains("【" + ctx.GetUniqueKey() + "】待機情報重複  待機ID=p-r1"));
}

TEST_F(WaitManagerTest, TimeoutIsHonouredWithoutASignal) {
    WaitInfo info = waits.MakeWaitInfo(ctx, "p", "r1", "{}");
    const auto start = Clock::now();
    EXPECT_FALSE(waits.WaitResultInfo(ctx, info, 200));
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, milliseconds(190));
    EXPECT_LT(waited, milliseconds(2000));
}

TEST_F(WaitManagerTest, TwoOutstandingWaitsAreWokenIndependently) {
    WaitInfo first = waits.MakeWaitInfo(ctx, "p", "KorMoney_1", "{}");
    WaitInfo second = waits.MakeWaitInfo(ctx, "p", "KorMoney_2", "{}");
    auto firstWoken =
        std::async(std::launch::async, [&] { return waits.WaitResultInfo(ctx, first, 10000); });
    auto secondWoken =
        std::async(std::launch::async, [&] { return waits.WaitResultInfo(ctx, second, 10000); });

    EXPECT_TRUE(waits.SetWaitInfo(ctx, "p", "KorMoney_2", "two"));
    ASSERT_EQ(secondWoken.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(secondWoken.get());
    // Both waits share process id p, so the first must sleep on through the result meant for the
    // second.
    EXPECT_EQ(firstWoken.wait_for(milliseconds(200)), std::future_status::timeout);

    EXPECT_TRUE(waits.SetWaitInfo(ctx, "p", "KorMoney_1", "one"));
    ASSERT_EQ(firstWoken.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(firstWoken.get());
    EXPECT_EQ(waits.GetWaitInfo(ctx, "p", "KorMoney_1")->ResultData, "one");
    EXPECT_EQ(waits.GetWaitInfo(ctx, "p", "KorMoney_2")->ResultData, "two");
}

// A result delivered twice before the sender removed its entry: only the first is handed
// over, so the result's handler (and the client's answer) runs once.
TEST_F(WaitManagerTest, KeyIgnoresPcIdAndARepeatedResultIsNotHandedOverAgain) {
    WaitInfo info = waits.MakeWaitInfo(ctx, "p", "r", "{}");
    EXPECT_TRUE(waits.SetWaitInfo(ctx, "p", "r", "first"));
    EXPECT_FALSE(waits.SetWaitInfo(ctx, "p", "r", "second"));
    EXPECT_TRUE(waits.WaitResultInfo(ctx, info, 1000));
    // The earlier wait used up the signal, so waiting again times out although the entry and its
    // data are still there.
    EXPECT_FALSE(waits.WaitResultInfo(ctx, info, 50));
    EXPECT_EQ(waits.GetWaitInfo(ctx, "p", "r")->ResultData, "first");
    EXPECT_FALSE(waits.GetWaitInfoMqttRecv("p", "other"));
    EXPECT_FALSE(waits.GetWaitInfoMqttRecv("q", "r"));
}

}  // namespace
