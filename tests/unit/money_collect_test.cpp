// The collection's decisions: whether a request names anything, and which completion does
// what at which step.

#include "interfaces/operations/money_collect.h"

#include <gtest/gtest.h>

namespace {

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

TEST(MoneyCollectDecisionTest, EachCompletionDoesItsStepOnlyAtItsOwnSequence) {
    using F = CollectFinish;
    const struct {
        int64_t kind;
        int64_t sequence;
        CollectFinish step;
    } cases[] = {
        {7, 18, F::ReportThenSupply}, {7, 22, F::ReportThenSupply}, {7, 26, F::ReportThenSupply},
        {7, 19, F::ReportOnly},       {7, 23, F::ReportOnly},       {8, 20, F::ReportOnly},
        {8, 21, F::ReportOnly},       {8, 24, F::ReportOnly},       {2, 18, F::TellStatus},
        {2, 22, F::TellStatus},       {2, 19, F::None},             {4, 26, F::Notices},
        {4, 23, F::None},             {7, 34, F::None},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CollectCompletion(c.kind, c.sequence), c.step)
            << "kind " << c.kind << " at " << c.sequence;
}

}  // namespace
