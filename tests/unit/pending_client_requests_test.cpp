#include "interfaces/operations/pending_client_requests.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

RequestInfo pendingHeader(const std::string& requestId) {
    return {"P", "C", requestId};
}

TEST(PendingClientRequestsTest, EachAnswerFindsItsOwnClientOnce) {
    PendingClientRequests pending;
    pending.Add(pendingHeader("own-1"), pendingHeader("client-1"));
    pending.Add(pendingHeader("own-2"), pendingHeader("client-2"));

    // Answers in the other order.
    EXPECT_EQ(pending.Take(pendingHeader("own-2"))->RequestId, "client-2");
    EXPECT_EQ(pending.Take(pendingHeader("own-1"))->RequestId, "client-1");
    EXPECT_FALSE(pending.Take(pendingHeader("own-1")));  // a second delivery: nobody
    EXPECT_FALSE(pending.TakeUnanswered(pendingHeader("own-1"), true, 0ms));
}

TEST(PendingClientRequestsTest, TheSenderWaitsForTheHandOverOnlyWhenAnswered) {
    PendingClientRequests pending;
    pending.Add(pendingHeader("own"), pendingHeader("client"));
    std::thread handler([&] {
        std::this_thread::sleep_for(50ms);
        EXPECT_TRUE(pending.Take(pendingHeader("own")));
    });
    // The handler takes it within the hand-over: the sender has nothing left to answer.
    EXPECT_FALSE(pending.TakeUnanswered(pendingHeader("own"), true, 5s));
    handler.join();

    // Unanswered: the sender answers the client at once.
    pending.Add(pendingHeader("silent"), pendingHeader("client-2"));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(pending.TakeUnanswered(pendingHeader("silent"), false, 5s)->RequestId, "client-2");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);

    // Answered, but the answer went elsewhere: the sender takes it after the hand-over.
    pending.Add(pendingHeader("lost"), pendingHeader("client-3"));
    EXPECT_EQ(pending.TakeUnanswered(pendingHeader("lost"), true, 20ms)->RequestId, "client-3");
}

}  // namespace
