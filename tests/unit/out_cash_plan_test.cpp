/*
 * Checks the arithmetic behind a payout plan. Device counts with separate spare coins are folded
 * into ten denominations, the planned amount is read from a request, a missing amount is added as
 * bills and coins, and a refund's payout is compared with its plan.
 */
#include "usecases/out_cash_plan.h"

#include <gtest/gtest.h>

namespace {

TEST(OutCashPlanTest, FoldAddsEachCoinsSpareCountToItsMainCount) {
    CountTbl16 device{};
    device[0] = 1;   // 10000 yen
    device[3] = 2;   // 1000 yen
    device[4] = 1;   // 500 main
    device[5] = 2;   // 100 main
    device[10] = 4;  // 500 spare
    device[11] = 1;  // 100 spare
    device[15] = 7;  // 1 spare
    // Spare indexes 10 to 15 land on 4 to 9: 500 yen gives 1 + 4 = 5, 100 yen 2 + 1 = 3, and 1 yen
    // 0 + 7 = 7.
    const CountTbl10 expected = {1, 0, 0, 2, 5, 3, 0, 0, 0, 7};
    EXPECT_EQ(FoldPaymentPlan(device), expected);
}

TEST(OutCashPlanTest, PlanAmountIsTheLargerOfAmountAndCounts) {
    struct Case {
        int64_t amount;
        CountTbl16 counts;
        int64_t expected;
    };
    CountTbl16 thousandAndSpare100{};
    thousandAndSpare100[3] = 1;
    thousandAndSpare100[11] = 2;  // spare coins count at their face value too
    const Case cases[] = {
        {0, thousandAndSpare100, 1200},
        {5000, thousandAndSpare100, 5000},
        {0, CountTbl16{}, 0},
    };
    for (const Case& c : cases) {
        RequestOutStart request;
        request.OutStatusCashInfoTbl.Amount = c.amount;
        request.OutStatusCashInfoTbl.CountTbl = c.counts;
        EXPECT_EQ(OutPlanAmount(request), c.expected) << c.amount;
    }
}

TEST(OutCashPlanTest, ShortfallIsAddedWithoutTwoThousandYenBills) {
    const CountTbl10 oneThousand = {0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
    // 1500 wanted and 1000 planned leave 500, added as one coin at index 4.
    EXPECT_EQ(PlanWithShortfall(oneThousand, 1500, 1000),
              (CountTbl10{0, 0, 0, 1, 1, 0, 0, 0, 0, 0}));
    // From an empty plan, 17000 becomes 10000 + 5000 + 2 x 1000, with index 2 left at zero; the
    // remaining 666 takes one of each coin.
    EXPECT_EQ(PlanWithShortfall(CountTbl10{}, 17666, 0),
              (CountTbl10{1, 1, 0, 2, 1, 1, 1, 1, 1, 1}));
    // Covered (or over-covered) plans stay as they are: no negative counts.
    EXPECT_EQ(PlanWithShortfall(oneThousand, 1000, 1000), oneThousand);
    EXPECT_EQ(PlanWithShortfall(oneThousand, -500, 1000), oneThousand);
}

TEST(OutCashPlanTest, RefundPayoutAgainstItsPlan) {
    EXPECT_EQ(ClassifyRefundPayout(1000, 1000), RefundPayout::PaidInFull);
    EXPECT_EQ(ClassifyRefundPayout(600, 1000), RefundPayout::PaidShort);
    // Paying nothing at all counts as short too, not as a case of its own.
    EXPECT_EQ(ClassifyRefundPayout(0, 1000), RefundPayout::PaidShort);
    EXPECT_EQ(ClassifyRefundPayout(1200, 1000), RefundPayout::PaidOver);
}

}  // namespace
