#include "infrastructure/dispatch_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_logger.h"

namespace {

using namespace std::chrono_literals;

// Jobs that block until released, and a record of the order jobs ran in.
class Gate {
  public:
    DispatchPool::Job Blocking(const std::string& name) {
        return [this, name] {
            std::unique_lock lock(mutex_);
            started_.push_back(name);
            cv_.notify_all();
            cv_.wait_for(lock, 10s, [this] { return open_; });
        };
    }
    DispatchPool::Job Quick(const std::string& name) {
        return [this, name] {
            std::lock_guard lock(mutex_);
            started_.push_back(name);
            cv_.notify_all();
        };
    }
    bool WaitStarted(std::size_t count) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, 5s, [&] { return started_.size() >= count; });
    }
    void Open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    std::vector<std::string> Started() {
        std::lock_guard lock(mutex_);
        return started_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> started_;
    bool open_ = false;
};

TEST(DispatchPoolTest, AtTheCapOrdinaryJobsWaitInOrderWhileUrgentOnesRunAtOnce) {
    FakeLogger logger;
    DispatchPool pool(logger, 2, 100, 1s);
    Gate gate;
    using Outcome = DispatchPool::Outcome;
    EXPECT_EQ(pool.Submit(gate.Blocking("b1"), false), Outcome::Running);
    EXPECT_EQ(pool.Submit(gate.Blocking("b2"), false), Outcome::Running);
    ASSERT_TRUE(gate.WaitStarted(2));
    EXPECT_EQ(pool.Submit(gate.Quick("p1"), false), Outcome::Parked);
    EXPECT_EQ(pool.Submit(gate.Quick("p2"), false), Outcome::Parked);
    EXPECT_EQ(pool.Submit(gate.Quick("urgent"), true), Outcome::Running);
    ASSERT_TRUE(gate.WaitStarted(3));
    EXPECT_EQ(gate.Started().back(), "urgent");
    EXPECT_FALSE(pool.WaitIdle(std::chrono::steady_clock::now() + 100ms));

    gate.Open();
    EXPECT_TRUE(pool.WaitIdle(std::chrono::steady_clock::now() + 5s));
    const auto started = gate.Started();
    ASSERT_EQ(started.size(), 5u);
    EXPECT_EQ(started[3], "p1");
    EXPECT_EQ(started[4], "p2");
}

TEST(DispatchPoolTest, AFullParkingIsADropAndCloseDropsWhatWaits) {
    FakeLogger logger;
    DispatchPool pool(logger, 1, 1, 1s);
    Gate gate;
    using Outcome = DispatchPool::Outcome;
    EXPECT_EQ(pool.Submit(gate.Blocking("b"), false), Outcome::Running);
    ASSERT_TRUE(gate.WaitStarted(1));
    EXPECT_EQ(pool.Submit(gate.Quick("p"), false), Outcome::Parked);
    EXPECT_EQ(pool.Submit(gate.Quick("lost"), false), Outcome::Dropped);

    pool.Close();
    EXPECT_EQ(pool.Submit(gate.Quick("after"), true), Outcome::Dropped);
    gate.Open();
    EXPECT_TRUE(pool.WaitIdle(std::chrono::steady_clock::now() + 5s));
    EXPECT_EQ(gate.Started(), std::vector<std::string>{"b"});
}

TEST(DispatchPoolTest, AFailingJobIsLoggedAndAnIdleThreadServesTheNextJobs) {
    FakeLogger logger;
    DispatchPool pool(logger, 4, 10, 5s);
    std::mutex mutex;
    std::set<std::thread::id> threads;
    auto recordThread = [&] {
        std::lock_guard lock(mutex);
        threads.insert(std::this_thread::get_id());
    };
    pool.Submit(
        [&] {
            recordThread();
            throw std::runtime_error("boom");
        },
        false);
    ASSERT_TRUE(pool.WaitIdle(std::chrono::steady_clock::now() + 5s));
    for (int i = 0; i < 50; ++i) {
        pool.Submit(recordThread, false);
        ASSERT_TRUE(pool.WaitIdle(std::chrono::steady_clock::now() + 5s));
    }
    EXPECT_TRUE(logger.Contains("[ERROR] (MQTT) handler failed:boom"));
    EXPECT_EQ(threads.size(), 1u);  // one after the other: the same thread each time
}

}  // namespace
