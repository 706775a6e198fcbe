// The collection's decisions: whether a request names anything, and which completion does
// what at which step.

#include "interfaces/operations/money_collect.h"

#include <gtest/gtest.h>

#include "support/finish_plan_text.h"

namespace {

// One request is built up step by step, so earlier values stay in place: when the mode becomes 2,
// the -2 in the table is still there and the sale of 3000 alone turns the answer to true. The
// reset to an empty request then shows that a single positive count is enough without a sale or a
// mode.
TEST(MoneyCollectDecisionTest, OnlyPositiveCountsOrASaleAreSomethingToCollect) {
    RequestMoneyCollect request;
    EXPECT_FALSE(CollectionHasSomething(request));
    request.CashTbl[3] = -2;
    EXPECT_FALSE(CollectionHasSomething(request));
    request.SalesAmount = 3000;  // a sale counts only for the sales modes
    EXPECT_FALSE(CollectionHasSomething(request));
    request.CollectMode = 2;
    EXPECT_TRUE(CollectionHasSomething(request));
    request = {};
    request.CashTbl[15] = 1;
    EXPECT_TRUE(CollectionHasSomething(request));
}

// Kind and step must match together. Kind 7 pays out at 18, 22 and 26 but only reports at 19 and
// 23, and kind 8 at 18 does nothing.
TEST(MoneyCollectDecisionTest, EachCompletionFinishesOnlyAtItsOwnStep) {
    constexpr const char* kPayout = "report, supply; outdata, collect; amount after 2000 ms";
    constexpr const char* kReportOnly = "report; -; no amount";
    const struct {
        int64_t kind;
        int64_t sequence;
        const char* plan;
    } cases[] = {
        {7, 18, kPayout},     {7, 22, kPayout},     {7, 26, kPayout},
        {7, 19, kReportOnly}, {7, 23, kReportOnly}, {8, 20, kReportOnly},
        {8, 21, kReportOnly}, {8, 24, kReportOnly}, {8, 25, kReportOnly},
        {8, 18, "none"},      {2, 18, "none"},      {4, 26, "none"},
        {7, 24, "none"},      {7, 34, "none"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(testing_support::FinishPlanText(CollectFinishPlan(c.kind, c.sequence)), c.plan)
            << "kind " << c.kind << " at " << c.sequence;
}

}  // namespace
