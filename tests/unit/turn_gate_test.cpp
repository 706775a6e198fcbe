/*
 * Checks a gate that runs work in the order in which turns were taken, whatever the order in which
 * the work is handed in. Work that comes early is kept, and the thread that ends the turn before
 * it runs it. A dropped turn or work that throws must not hold up the turns behind it.
 */
#include "infrastructure/turn_gate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// What ran, in order, and on which thread.
struct Ran {
    std::mutex mutex;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    // The returned work refers to this object, so it must outlive every turn that is given such
    // work.
    TurnGate::Work Work(int n) {
        return [this, n] {
            std::lock_guard lock(mutex);
            order.push_back(n);
            threads.push_back(std::this_thread::get_id());
        };
    }
};

TEST(TurnGateTest, WorkHandedInEarlyWaitsAndRunsOnTheThreadThatEndsTheTurnBeforeIt) {
    TurnGate gate;
    Ran ran;
    auto first = gate.Take();
    auto second = gate.Take();
    auto third = gate.Take();

    // Handed in backwards on purpose, the last turn first.
    TurnGate::Run(*third, ran.Work(3));
    TurnGate::Run(*second, ran.Work(2));
    EXPECT_TRUE(ran.order.empty());  // both wait for the first
    // Counts the turns that are not over yet, including those whose work is already waiting.
    EXPECT_EQ(gate.Open(), 3u);

    // A separate thread makes the ids comparable with the main one that handed in 2 and 3; the
    // join makes it fine to read the lists without the lock.
    std::thread([&] { TurnGate::Run(*first, ran.Work(1)); }).join();
    EXPECT_EQ(ran.order, (std::vector<int>{1, 2, 3}));
    // No hand-off: the first turn's thread ran the waiting ones.
    EXPECT_EQ(ran.threads[1], ran.threads[0]);
    EXPECT_EQ(ran.threads[2], ran.threads[0]);
    EXPECT_EQ(gate.Open(), 0u);

    TurnGate::Run(*first, ran.Work(9));  // a second hand-in is ignored
    EXPECT_EQ(ran.order.size(), 3u);
}

TEST(TurnGateTest, ADroppedTurnLetsTheLaterOnesPass) {
    TurnGate gate;
    Ran ran;
    auto dropped = gate.Take();
    auto next = gate.Take();
    dropped.reset();  // its message never ran
    TurnGate::Run(*next, ran.Work(2));
    EXPECT_EQ(ran.order, (std::vector<int>{2}));

    // Dropped while a later turn waits: that one runs with the next work handed in.
    auto gone = gate.Take();
    auto waiting = gate.Take();
    auto last = gate.Take();
    TurnGate::Run(*waiting, ran.Work(4));
    gone.reset();
    TurnGate::Run(*last, ran.Work(5));
    // The hand-in for last ran 4 first and then its own 5.
    EXPECT_EQ(ran.order, (std::vector<int>{2, 4, 5}));
    EXPECT_EQ(gate.Open(), 0u);
}

TEST(TurnGateTest, WorkHandedInWhileATurnRunsWaitsForItAndThrowingWorkStopsNothing) {
    TurnGate gate;
    Ran ran;
    auto slow = gate.Take();
    auto failing = gate.Take();
    auto after = gate.Take();
    std::promise<void> started;
    std::promise<void> release;
    auto running = std::async(std::launch::async, [&] {
        TurnGate::Run(*slow, [&] {
            started.set_value();
            release.get_future().wait();
            ran.Work(1)();
        });
    });
    // Waits until the first work is really running, so the next two hand-ins meet a running turn
    // and not an unused one.
    started.get_future().wait();
    // This runs later on the thread of the first turn; if the exception escaped there,
    // running.get() would rethrow it.
    TurnGate::Run(*failing, [] { throw std::runtime_error("handler failed"); });
    TurnGate::Run(*after, ran.Work(3));
    EXPECT_TRUE(ran.order.empty());
    release.set_value();
    running.get();
    // The failing work records nothing, hence no 2 between 1 and 3.
    EXPECT_EQ(ran.order, (std::vector<int>{1, 3}));
}

}  // namespace
