/*
 * Checks a group that runs tasks side by side and waits for them, and the cache of threads it can
 * run on. Wait and the group's destructor both return after the tasks have ended, so tasks may
 * refer to locals declared before the group. A cached thread lingers for a set time to take
 * another task, then ends.
 */
#include "pkg/lib/task_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include "pkg/lib/thread_cache.h"

namespace {

using namespace std::chrono_literals;

// Polls every 5 ms for up to 5 s. The condition is evaluated once more at the end, so the result
// is its latest state and false means the time ran out.
bool waitUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!done() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    return done();
}

TEST(TaskGroupTest, WaitReturnsOnceEveryTaskRanTheThrowingOnesIncluded) {
    lib::TaskGroup group;
    std::atomic<int> ran{0};
    for (int i = 0; i < 40; ++i) {
        group.Run([&ran, i] {
            std::this_thread::sleep_for(1ms);
            ++ran;
            // Eight of the 40 tasks throw (0, 5, up to 35), each after counting itself, so the sum
            // still reaches 40.
            if (i % 5 == 0) throw std::runtime_error("ends only this task");
        });
    }
    group.Wait();
    EXPECT_EQ(ran.load(), 40);
}

TEST(TaskGroupTest, TasksRunAtOnceNotOneAfterTheOther) {
    lib::TaskGroup group;
    std::promise<void> released;
    std::atomic<bool> firstReleased{false};
    group.Run([&] {
        // The promise is kept by a later task. Run one after the other, this wait would end after
        // 5 s with false instead of hanging the test.
        firstReleased = released.get_future().wait_for(5s) == std::future_status::ready;
    });
    // Started from within the group as well as from outside: both run beside the first.
    group.Run([&] { group.Run([&] { released.set_value(); }); });
    // Must also cover the task that was added by a running task.
    group.Wait();
    EXPECT_TRUE(firstReleased.load());
}

TEST(TaskGroupTest, TheDestructorWaitsForRunningTasks) {
    std::atomic<bool> finished{false};
    auto group = std::make_unique<lib::TaskGroup>();
    group->Run([&finished] {
        std::this_thread::sleep_for(100ms);
        finished = true;
    });
    // Runs the destructor while the task still sleeps; if it did not wait, finished would be read
    // as false.
    group.reset();
    EXPECT_TRUE(finished.load());
}

TEST(ThreadCacheTest, AThreadTakesTheNextTaskAndEndsAfterItsLinger) {
    lib::ThreadCache cache(300ms);
    lib::TaskGroup group(cache);
    std::thread::id first, second;
    group.Run([&] { first = std::this_thread::get_id(); });
    group.Wait();
    std::this_thread::sleep_for(50ms);  // from the end of its task to waiting for the next
    group.Run([&] { second = std::this_thread::get_id(); });
    group.Wait();
    // Plain variables suffice here, as each was written before the Wait that precedes this read.
    EXPECT_EQ(first, second);
    EXPECT_EQ(cache.Threads(), 1u);

    EXPECT_TRUE(waitUntil([&] { return cache.Threads() == 0; }));
    std::atomic<bool> ranAgain{false};
    // No thread is left at this point, so the cache has to start a new one.
    group.Run([&] { ranAgain = true; });
    group.Wait();
    EXPECT_TRUE(ranAgain.load());
}

TEST(ThreadCacheTest, TheDestructorEndsWaitingThreadsWithoutWaitingOutTheirLinger) {
    auto cache = std::make_unique<lib::ThreadCache>(60s);
    {
        // The inner scope ends the group, and with it the three tasks, before the cache it runs on
        // is destroyed.
        lib::TaskGroup group(*cache);
        for (int i = 0; i < 3; ++i) group.Run([] { std::this_thread::sleep_for(20ms); });
    }
    EXPECT_GE(cache->Threads(), 1u);
    const auto start = std::chrono::steady_clock::now();
    cache.reset();
    // Far below the linger of 60 s, so the waiting threads must have been woken.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

}  // namespace
