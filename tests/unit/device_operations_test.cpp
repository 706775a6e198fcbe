// Which operation a device notice belongs to, from the requests sent and the unit's answers.

#include "usecases/device_operations.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

constexpr int64_t kPayStart = 29;
constexpr int64_t kPayConfirm = 30;
constexpr int64_t kPayEnd = 32;
constexpr int64_t kPayout = 34;

using Owner = DeviceOperations::NoticeOwner;

std::optional<std::pair<int64_t, bool>> owner(DeviceOperations& ops, const std::string& id) {
    const std::optional<Owner> o = ops.OwnerOfNotice(id);
    if (!o) return std::nullopt;
    return std::make_pair(o->step, o->current);
}

TEST(DeviceOperationsTest, AnOperationMovesOnWithItsRequestsAndNeverBack) {
    DeviceOperations ops;
    ops.StartRequested("start", kPayStart);
    ops.Answered("start", "A", true);
    EXPECT_EQ(owner(ops, "A"), std::make_pair(kPayStart, true));
    ops.StepRequested("confirm", kPayConfirm, "A");
    EXPECT_EQ(ops.StepOf("A"), kPayConfirm);  // before its answer: notices may come first
    ops.Answered("confirm", "A", true);
    ops.Answered("start", "A", true);  // the start's answer again
    EXPECT_EQ(ops.StepOf("A"), kPayConfirm);

    // The client ends the intake and starts the next: the first is no longer current.
    ops.StepRequested("end", kPayEnd, "A");
    ops.StartRequested("next", kPayStart);
    ops.Answered("next", "B", true);
    EXPECT_EQ(owner(ops, "A"), std::make_pair(kPayEnd, false));
    EXPECT_EQ(owner(ops, "B"), std::make_pair(kPayStart, true));
    EXPECT_EQ(owner(ops, "NOBODY"), std::nullopt);
    EXPECT_EQ(ops.StepOf("NOBODY"), std::nullopt);
}

TEST(DeviceOperationsTest, AnUnknownIdIsAStartsOnlyWhenItsResultNamedNone) {
    DeviceOperations ops;
    ops.StartRequested("out", kPayout);
    EXPECT_TRUE(ops.AwaitsAnswer("out"));
    EXPECT_EQ(owner(ops, "STRAY"), std::nullopt);  // the result may still come
    ops.Answered("out", "R", true);  // late as it may be
    EXPECT_FALSE(ops.AwaitsAnswer("out"));
    EXPECT_EQ(owner(ops, "R"), std::make_pair(kPayout, true));

    // A start answered without an id leaves it to its first notice, once; a refused one has
    // none.
    ops.StartRequested("collect", 20);
    ops.Answered("collect", "", true);
    EXPECT_EQ(owner(ops, "C"), std::make_pair(int64_t{20}, true));
    EXPECT_EQ(owner(ops, "Q"), std::nullopt);
    ops.StartRequested("refused", kPayout);
    ops.Answered("refused", "", false);
    EXPECT_EQ(owner(ops, "D"), std::nullopt);
    // An answer to nothing the service sent names nothing.
    ops.Answered("never-sent", "E", true);
    EXPECT_EQ(owner(ops, "E"), std::nullopt);
}

// A notice that overtook its start's answer waits for it; with no start awaiting its answer
// nothing waits.
TEST(DeviceOperationsTest, ANoticeMayWaitForTheAnswerItOvertook) {
    using namespace std::chrono_literals;
    DeviceOperations ops;
    EXPECT_FALSE(ops.WaitForStartAnswer(1s));
    ops.StartRequested("out", kPayout);
    std::thread answer([&] {
        std::this_thread::sleep_for(50ms);
        ops.Answered("out", "R", true);
    });
    EXPECT_TRUE(ops.WaitForStartAnswer(5s));
    answer.join();
    EXPECT_EQ(owner(ops, "R"), std::make_pair(kPayout, true));
    EXPECT_FALSE(ops.WaitForStartAnswer(1s));  // answered: nothing to wait for

    ops.StartRequested("silent", kPayout);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(ops.WaitForStartAnswer(100ms));  // bounded
    EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
}

TEST(DeviceOperationsTest, OnlyTheRecentOperationsAreKept) {
    DeviceOperations ops;
    for (std::size_t i = 0; i <= DeviceOperations::kKeptOperations; ++i) {
        const std::string n = std::to_string(i);
        ops.StartRequested("r" + n, kPayout);
        ops.Answered("r" + n, "id" + n, true);
    }
    EXPECT_EQ(ops.StepOf("id0"), std::nullopt);
    EXPECT_EQ(ops.StepOf("id1"), kPayout);
}

}  // namespace
