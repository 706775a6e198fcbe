#include "infrastructure/turn_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

namespace {

using namespace std::chrono_literals;

// Waits on its own thread; ready() tells whether the turn has come.
std::future<bool> waitAsync(const std::shared_ptr<TurnGate::Turn>& turn,
                            std::chrono::milliseconds maxWait = 10s) {
    return std::async(std::launch::async, [turn, maxWait] { return turn->WaitForTurn(maxWait); });
}

bool ready(std::future<bool>& f, std::chrono::milliseconds within = 0ms) {
    return f.wait_for(within) == std::future_status::ready;
}

TEST(TurnGateTest, ATurnWaitsForEveryEarlierOneWhateverOrderTheyFinishIn) {
    TurnGate gate;
    auto first = gate.Take();
    auto second = gate.Take();
    auto third = gate.Take();
    EXPECT_TRUE(first->WaitForTurn(0ms));

    auto thirdWait = waitAsync(third);
    auto secondWait = waitAsync(second);
    EXPECT_FALSE(ready(thirdWait, 100ms));
    EXPECT_FALSE(ready(secondWait));

    first->Finish();
    ASSERT_TRUE(ready(secondWait, 5s));
    EXPECT_TRUE(secondWait.get());
    EXPECT_FALSE(ready(thirdWait, 100ms));

    second->Finish();
    second->Finish();  // idempotent: must not let a later turn pass early
    ASSERT_TRUE(ready(thirdWait, 5s));
    EXPECT_TRUE(thirdWait.get());
    third->Finish();
    EXPECT_EQ(gate.Open(), 0u);
}

TEST(TurnGateTest, ADroppedTurnReleasesTheOnesBehindIt) {
    TurnGate gate;
    auto dropped = gate.Take();
    auto next = gate.Take();
    auto nextWait = waitAsync(next);
    EXPECT_FALSE(ready(nextWait, 100ms));
    dropped.reset();  // its message never ran
    ASSERT_TRUE(ready(nextWait, 5s));
    EXPECT_TRUE(nextWait.get());
}

TEST(TurnGateTest, AStuckTurnIsSkippedOnceAndTheLaterTurnsDoNotWaitForItAgain) {
    TurnGate gate;
    auto stuck = gate.Take();
    auto late = gate.Take();
    auto later = gate.Take();
    EXPECT_TRUE(stuck->WaitForTurn(0ms));

    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(late->WaitForTurn(200ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);

    auto laterWait = waitAsync(later);
    EXPECT_FALSE(ready(laterWait, 100ms));  // still behind the skipping turn itself
    late->Finish();
    ASSERT_TRUE(ready(laterWait, 5s));
    EXPECT_TRUE(laterWait.get());

    // The stuck one finishing at last changes nothing for turns already past it.
    stuck->Finish();
    later->Finish();
    EXPECT_EQ(gate.Open(), 0u);
    auto fresh = gate.Take();
    EXPECT_TRUE(fresh->WaitForTurn(0ms));
}

}  // namespace
