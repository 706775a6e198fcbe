// The decision tables of the pay-cash and out-cash handlers: which sequence value the end
// of an intake sets, and what each completion kind does at each step.

#include <gtest/gtest.h>

#include "interfaces/operations/out_cash.h"
#include "interfaces/operations/pay_cash.h"
#include "support/finish_plan_text.h"

namespace {

TEST(PayCashTest, EndStepSequenceFollowsTheTargetDevice) {
    EXPECT_EQ(PayCashEndSequence(1), 32);
    EXPECT_EQ(PayCashEndSequence(0), 33);
    EXPECT_EQ(PayCashEndSequence(2), 33);
    EXPECT_EQ(PayCashEndSequence(5), std::nullopt);
    EXPECT_EQ(PayCashEndSequence(-1), std::nullopt);
}

TEST(PayCashTest, FinishTable) {
    constexpr const char* kIndata = "report; indata; amount after 2000 ms";
    constexpr const char* kOutdata = "report; outdata; amount after 2000 ms";
    const struct {
        int64_t kind;
        int64_t sequence;
        const char* plan;
    } cases[] = {
        {1, 30, kIndata},  {1, 32, kIndata}, {1, 33, kIndata},
        // A cancel's count is the money given back; a cancel that gave nothing back
        // reports nothing.
        {1, 31, kOutdata}, {2, 31, "-; outdata; amount after 2000 ms"},
        {1, 29, "none"},   {1, 34, "none"},  {2, 30, "none"},
        {6, 29, "none"},   {7, 30, "none"},  {9, 31, "none"},
        {4, 30, "none"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(testing_support::FinishPlanText(PayCashFinishPlan(c.kind, c.sequence)), c.plan)
            << "kind " << c.kind << " sequence " << c.sequence;
}

TEST(OutCashTest, CompletionTable) {
    using F = OutCashFinish;
    struct Case {
        int64_t sequence;
        int64_t kind;
        F expected;
    };
    const Case cases[] = {
        {0, 2, F::None},
        {34, 2, F::None},
        {45, 2, F::None},
        {0, 7, F::Payout},
        {34, 7, F::Payout},
        {0, 9, F::Payout},
        {34, 9, F::Payout},
        {45, 7, F::RefundBalance},
        {45, 9, F::None},
        // A stopped payout ends with its client result.
        {36, 9, F::None},
        {36, 2, F::None},
        {36, 7, F::None},
        {34, 1, F::None},
        {34, 4, F::None},
        {30, 2, F::None},
        {18, 7, F::None},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OutCashCompletion(c.sequence, c.kind), c.expected)
            << "sequence " << c.sequence << " kind " << c.kind;
}

}  // namespace
