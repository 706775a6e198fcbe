/*
 * Checks two ways a sender waits on another party. RecvControlMap links a request key and its
 * topic to a queue, and an answer or an error release puts one reply there and removes the entry.
 * AmountNoticeWait holds a sender back after an announcement until the notice is cleared or about
 * two seconds have passed. Several tests rely on real time, with margins between the bounds so
 * that thread start-up does not decide the outcome.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "interfaces/links/amount_notice_wait.h"
#include "interfaces/links/scrutiny_replies.h"
#include "support/fake_logger.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kTopic = "/kor/helper/cashctl/result_scrutiny_start";

// Shared ownership lets a test read the reply after the map has dropped its entry.
std::shared_ptr<ScrutinyReplyQueue> newQueue() {
    return std::make_shared<ScrutinyReplyQueue>();
}

TEST(RecvControlMapTest, EachRequestGetsExactlyOneValue) {
    RecvControlMap map;
    auto answered = newQueue();
    auto failed = newQueue();
    map.Register("P_1", kTopic, answered);
    map.Register("P_2", kTopic, failed);

    ResultScrutinyStart result;
    result.CashControlId = "SC-1";
    EXPECT_TRUE(map.Deliver("P_1", result));
    map.ReleaseWithError("P_1");  // the sender's way out after the answer: nothing more
    map.ReleaseWithError("P_2");
    EXPECT_FALSE(map.Deliver("P_2", result));  // late: released already
    EXPECT_EQ(map.Size(), 0u);

    auto first = answered->WaitFor(1s);
    // Two levels of optional: an empty outer value means the wait timed out, an empty Result means
    // an error reply whose text is in Error.
    ASSERT_TRUE(first && first->Result);
    EXPECT_EQ(first->Result->CashControlId, "SC-1");
    // A second reply would appear here if the release after the answer had also written to the
    // queue.
    EXPECT_FALSE(answered->WaitFor(50ms));
    auto second = failed->WaitFor(1s);
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->Result);
    EXPECT_EQ(second->Error, "P_2連携時にエラーが発生");
}

TEST(RecvControlMapTest, UndecodableAnswerFailsEveryRequestOnItsTopic) {
    RecvControlMap map;
    auto a = newQueue();
    auto b = newQueue();
    auto other = newQueue();
    map.Register("P_1", kTopic, a);
    map.Register("P_2", kTopic, b);
    map.Register("P_3", "/other", other);
    map.RecvError(kTopic);
    // The error text starts with the topic here, whereas ReleaseWithError starts it with the
    // request key.
    EXPECT_EQ(a->WaitFor(1s)->Error, kTopic + "連携時にエラーが発生");
    EXPECT_EQ(b->WaitFor(1s)->Error, kTopic + "連携時にエラーが発生");
    EXPECT_FALSE(other->WaitFor(20ms));
    EXPECT_TRUE(map.Pending("P_3"));
    map.Release("P_3");
    EXPECT_EQ(map.Size(), 0u);
    EXPECT_FALSE(other->WaitFor(20ms));  // a plain release delivers nothing
}

TEST(RecvControlMapTest, SecondRegistrationOfAnIdWaitsUntilTheFirstIsReleased) {
    RecvControlMap map;
    auto first = newQueue();
    map.Register("P_1", kTopic, first);
    std::atomic<bool> registered{false};
    auto second = std::async(std::launch::async, [&] {
        // Register blocks inside this task while P_1 is taken, which is why it runs on its own
        // thread. The future's destructor joins that thread, so the release below must happen or
        // the test would hang.
        map.Register("P_1", kTopic, newQueue());
        registered = true;
    });
    // The timeout shows that the second registration is still blocked; it must neither replace the
    // first queue nor fail.
    EXPECT_EQ(second.wait_for(200ms), std::future_status::timeout);
    EXPECT_FALSE(registered);
    map.ReleaseWithError("P_1");
    ASSERT_EQ(second.wait_for(2s), std::future_status::ready);
    EXPECT_TRUE(map.Pending("P_1"));
    EXPECT_EQ(first->WaitFor(1s)->Error, "P_1連携時にエラーが発生");  // the first kept its own
}

TEST(ScrutinyReplyQueueTest, PutNeverBlocksAndKeepsTheFirstValue) {
    ScrutinyReplyQueue queue;
    queue.Put(ScrutinyReply{std::nullopt, "first"});
    queue.Put(ScrutinyReply{std::nullopt, "second"});
    // Taking the first value does not make room for another: "second" was discarded when it was
    // put, and "after" is discarded too, so the last wait finds nothing.
    EXPECT_EQ(queue.WaitFor(1s)->Error, "first");
    queue.Put(ScrutinyReply{std::nullopt, "after"});  // nobody listens any more
    EXPECT_FALSE(queue.WaitFor(20ms));
}

class AmountNoticeWaitTest : public ::testing::Test {
  protected:
    FakeLogger logger;
    AmountNoticeWait wait{logger};
    KorContext ctx;
};

TEST_F(AmountNoticeWaitTest, NoNoticeExpectedSendsAtOnce) {
    const auto start = Clock::now();
    wait.WaitBeforeSend(ctx);
    EXPECT_LT(Clock::now() - start, 50ms);
    EXPECT_FALSE(logger.Contains("有高ステータス通知待"));
}

TEST_F(AmountNoticeWaitTest, TheNoticeEndsTheWaitAtOnce) {
    wait.Announce(ctx);
    EXPECT_TRUE(logger.Contains("有高ステータス通知(notice_amount_status)通知監視有"));
    auto sender = std::async(std::launch::async, [&] {
        const auto start = Clock::now();
        wait.WaitBeforeSend(ctx);
        return Clock::now() - start;
    });
    // Gives the sender time to start waiting. The lower bound of 250 ms allows for a late thread
    // start, and the upper bound of 1500 ms stays below the two-second limit, so the notice must
    // have ended the wait.
    std::this_thread::sleep_for(300ms);
    wait.Clear(ctx);
    ASSERT_EQ(sender.wait_for(2s), std::future_status::ready);
    const auto waited = sender.get();
    EXPECT_GE(waited, 250ms);
    EXPECT_LT(waited, 1500ms);
    EXPECT_TRUE(logger.Contains("有高ステータス通知待"));
    EXPECT_FALSE(logger.Contains("待機時間超過"));
}

TEST_F(AmountNoticeWaitTest, ALostNoticeHoldsASenderAboutTwoSecondsThenIsDropped) {
    wait.Announce(ctx);
    const auto start = Clock::now();
    wait.WaitBeforeSend(ctx);
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, 1900ms);
    EXPECT_LT(waited, 3500ms);
    // The expired announcement is removed as well; otherwise each later sender would be held up by
    // the same lost notice.
    EXPECT_FALSE(wait.Waiting());
    EXPECT_TRUE(logger.Contains("有高ステータス通知_待機時間超過の為破棄"));
    // The next sender goes at once.
    const auto next = Clock::now();
    wait.WaitBeforeSend(ctx);
    EXPECT_LT(Clock::now() - next, 50ms);
}

TEST_F(AmountNoticeWaitTest, TheBoundCountsFromTheAnnouncement) {
    wait.Announce(ctx);
    std::this_thread::sleep_for(1500ms);
    const auto start = Clock::now();
    wait.WaitBeforeSend(ctx);
    // About 500 ms of the two seconds remain after the sleep. A limit counted from this call would
    // take about 2000 ms and exceed the 1200 ms bound.
    EXPECT_LT(Clock::now() - start, 1200ms);
    EXPECT_FALSE(wait.Waiting());
}

}  // namespace
