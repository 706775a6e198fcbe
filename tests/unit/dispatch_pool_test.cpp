#include "infrastructure/dispatch_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/fake_logger.h"

namespace {

using namespace std::chrono_literals;

bool eventuallyTrue(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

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

// The messages the leader takes, one by one, as the bus adapter hands them over.
class Source {
  public:
    void Push(DispatchPool::Job job, bool urgent = false) {
        std::lock_guard lock(mutex_);
        queue_.push_back({std::move(job), urgent});
        cv_.notify_all();
    }
    void Close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        cv_.notify_all();
    }
    std::optional<DispatchPool::Work> Next() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return !queue_.empty() || closed_; });
        if (closed_) return std::nullopt;
        DispatchPool::Work work = std::move(queue_.front());
        queue_.pop_front();
        return work;
    }
    bool Drained() {
        std::lock_guard lock(mutex_);
        return queue_.empty();
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<DispatchPool::Work> queue_;
    bool closed_ = false;
};

class DispatchPoolTest : public ::testing::Test {
  protected:
    void start(std::size_t maxBusy, std::size_t maxParked) {
        pool = std::make_unique<DispatchPool>(logger, maxBusy, maxParked, 5s);
        ASSERT_TRUE(pool->Start([this] { return source.Next(); }));
    }
    void TearDown() override {
        gate.Open();
        source.Close();
        if (!pool) return;
        pool->Close();
        // The handlers use the gate: none may still run when the fixture goes.
        EXPECT_TRUE(idleWithin(5s));
    }
    bool idleWithin(std::chrono::milliseconds timeout) {
        return pool->WaitIdle(std::chrono::steady_clock::now() + timeout);
    }

    FakeLogger logger;
    Gate gate;
    Source source;
    std::unique_ptr<DispatchPool> pool;
};

TEST_F(DispatchPoolTest, ABlockedHandlerDoesNotHoldBackTheNextMessage) {
    start(8, 100);
    source.Push(gate.Blocking("blocked"));
    ASSERT_TRUE(gate.WaitStarted(1));  // the leader runs it: nobody receives now
    source.Push(gate.Quick("next"));
    ASSERT_TRUE(gate.WaitStarted(2));
    EXPECT_EQ(gate.Started(), (std::vector<std::string>{"blocked", "next"}));
    EXPECT_TRUE(eventuallyTrue([&] { return pool->Busy() == 1u; }));
}

TEST_F(DispatchPoolTest, AtTheCapOrdinaryWorkWaitsInOrderWhileUrgentWorkRunsAtOnce) {
    start(1, 100);
    source.Push(gate.Blocking("blocked"));
    ASSERT_TRUE(gate.WaitStarted(1));
    source.Push(gate.Quick("p1"));
    source.Push(gate.Quick("p2"));
    source.Push(gate.Quick("urgent"), true);
    ASSERT_TRUE(gate.WaitStarted(2));
    EXPECT_EQ(gate.Started().back(), "urgent");
    EXPECT_FALSE(idleWithin(100ms));

    gate.Open();
    EXPECT_TRUE(idleWithin(5s));
    // One place: the thread that finished takes them one after the other, oldest first.
    EXPECT_EQ(gate.Started(), (std::vector<std::string>{"blocked", "urgent", "p1", "p2"}));
}

TEST_F(DispatchPoolTest, AFullParkingCountsDropsAndCloseReturnsWhileHandlersBlock) {
    start(1, 1);
    source.Push(gate.Blocking("b"));
    ASSERT_TRUE(gate.WaitStarted(1));
    source.Push(gate.Quick("parked"));
    source.Push(gate.Quick("lost"));
    ASSERT_TRUE(eventuallyTrue([&] { return source.Drained(); }));
    std::this_thread::sleep_for(50ms);  // the leader decides on the last one
    EXPECT_EQ(pool->TakeDropped(), 1u);
    EXPECT_EQ(pool->TakeDropped(), 0u);

    source.Close();
    pool->Close();  // the parked one is dropped; the blocked handler goes on
    EXPECT_EQ(pool->Busy(), 1u);
    gate.Open();
    EXPECT_TRUE(idleWithin(5s));
    EXPECT_EQ(gate.Started(), std::vector<std::string>{"b"});
}

TEST_F(DispatchPoolTest, AFailingHandlerIsLoggedAndTwoThreadsServeOneMessageAtATime) {
    start(4, 10);
    std::mutex mutex;
    std::set<std::thread::id> threads;
    auto recordThread = [&] {
        std::lock_guard lock(mutex);
        threads.insert(std::this_thread::get_id());
    };
    source.Push([&] {
        recordThread();
        throw std::runtime_error("boom");
    });
    ASSERT_TRUE(eventuallyTrue([&] { return logger.Contains("handler failed:boom"); }));
    for (int i = 0; i < 50; ++i) {
        source.Push(recordThread);
        ASSERT_TRUE(eventuallyTrue([&] { return source.Drained(); }));
        ASSERT_TRUE(idleWithin(5s));
    }
    EXPECT_TRUE(logger.Contains("[ERROR] (MQTT) handler failed:boom"));
    // One message at a time: two threads take turns leading and running, no more.
    EXPECT_LE(threads.size(), 2u);
}

}  // namespace
