#include "pkg/calculation/reverse_exchange.h"

#include <gtest/gtest.h>

#include "support/count_tables.h"

namespace {

namespace reverse = calculation::reverse;

enum ReverseEntry {
    RxM10000 = 0,
    RxM5000 = 1,
    RxM2000 = 2,
    RxM1000 = 3,
    RxM500 = 4,
    RxM100 = 5,
    RxM10 = 7,
    RxM1 = 9,
    RxS500 = 10,
    RxS100 = 11,
    RxA1000 = 19,
    RxA500 = 20,
};

TEST(ReverseExchangeTest, BillsToReserveGivesTheNegativeDifferenceAndItsBreakdown) {
    const CountTbl26 reserve = ex({{RxM5000, 2}, {RxM1000, 20}});
    const CountTbl26 cash = ex({{RxM5000, 1}, {RxM1000, 30}, {RxM100, 7}});

    const auto plan = reverse::BaseExchange(cash, reserve, reverse::kBillsToReserve);
    ASSERT_TRUE(plan.TargetExCountTbl);
    EXPECT_EQ(*plan.TargetExCountTbl, ex({{RxM5000, 1}, {RxM1000, -10}}));
    EXPECT_EQ(plan.TargetAmount, -5000);
    // Broken down from the bills as the reserve would hold them: one 5000-yen note less.
    EXPECT_EQ(plan.ExchangeExCountTbl, ex({{RxM5000, -1}}));
}

TEST(ReverseExchangeTest, EachReserveTypeComparesOnlyItsOwnEntries) {
    const CountTbl26 reserve = ex({{RxM500, 4}, {RxM100, 10}, {RxS100, 20}});
    const CountTbl26 cash = ex({{RxM500, 2}, {RxS100, 5}, {RxA500, 3}});
    struct Case {
        int64_t type;
        CountTbl26 difference;
        int64_t amount;
        CountTbl26 breakdown;
    };
    // Each breakdown comes from the safe with the compared entries as the reserve holds them.
    const Case cases[] = {
        {reverse::kBillsToReserve, {}, 0, {}},
        {reverse::kMainCoinsToReserve, ex({{RxM500, 2}, {RxM100, 10}}), 2000, ex({{RxM500, 4}})},
        {reverse::kSpareCoinsToReserve, ex({{RxS100, 15}}), 1500, ex({{RxM500, 2}, {RxS100, 5}})},
        {reverse::kCoinsToReserve, ex({{RxM500, 2}, {RxM100, 10}, {RxS100, 15}}), 3500,
         ex({{RxM500, 4}, {RxM100, 10}, {RxS100, 5}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const auto plan = reverse::BaseExchange(cash, reserve, c.type);
        ASSERT_TRUE(plan.TargetExCountTbl);
        EXPECT_EQ(*plan.TargetExCountTbl, c.difference);
        EXPECT_EQ(plan.TargetAmount, c.amount);
        EXPECT_EQ(plan.ExchangeExCountTbl, c.breakdown);
    }
}

TEST(ReverseExchangeTest, AllToReserveCountsTheWholeSafeOverflowBoxIncluded) {
    const CountTbl26 reserve = ex({{RxM1000, 10}, {RxS500, 2}});
    // 1000 x 4 main plus 2 in the overflow box, 500 x 3 spread over every place.
    const CountTbl26 cash = ex({{RxM1000, 4}, {RxA1000, 2}, {RxM500, 1}, {RxS500, 1}, {RxA500, 1}});

    const auto plan = reverse::BaseExchange(cash, reserve, reverse::kAllToReserve);
    ASSERT_TRUE(plan.TargetExCountTbl);
    // Per denomination: 1000 yen 10 - 6, 500 yen 0 - 3 in the main entry, the spare reserve
    // as it stands.
    EXPECT_EQ(*plan.TargetExCountTbl, ex({{RxM1000, 4}, {RxM500, -3}, {RxS500, 2}}));
    EXPECT_EQ(plan.TargetAmount, (10000 + 1000) - (6000 + 1500));
    // From the per-denomination stock (1000 x 6, 500 x 3 in main entries).
    EXPECT_EQ(plan.ExchangeExCountTbl, ex({{RxM1000, 3}, {RxM500, 1}}));
}

TEST(ReverseExchangeTest, SalesAndGivenAmountsHaveNoDifferenceTable) {
    const CountTbl26 cash = ex({{RxM1000, 3}, {RxA1000, 1}, {RxM500, 1}, {RxM100, 4}});

    const auto sales = reverse::SalesMoneyExchange(cash, 1500, false);
    EXPECT_FALSE(sales.TargetExCountTbl);
    EXPECT_EQ(sales.ExchangeExCountTbl, ex({{RxM1000, 1}, {RxM500, 1}}));
    EXPECT_EQ(sales.TargetAmount, 1500);

    const auto overflowFirst = reverse::SalesMoneyExchange(cash, 1500, true);
    EXPECT_EQ(overflowFirst.ExchangeExCountTbl, ex({{RxA1000, 1}, {RxM500, 1}}));

    // Collected sales beyond the cash sales: a negative amount gives negative counts.
    const auto negative = reverse::SalesMoneyExchange(cash, -1100, false);
    EXPECT_EQ(negative.ExchangeExCountTbl, ex({{RxM1000, -1}, {RxM100, -1}}));
    EXPECT_EQ(negative.TargetAmount, -1100);

    // More than the safe holds: the breakdown covers what it can.
    const auto given = reverse::SpecifyExchange(cash, 100000);
    EXPECT_FALSE(given.TargetExCountTbl);
    EXPECT_EQ(given.TargetAmount, 3000 + 500 + 400);
}

TEST(ReverseExchangeTest, LowerDenominationPlanKeepsAPartialPlanWhenItCannotPay) {
    const CountTbl26 cash = ex({{RxM5000, 1}, {RxM1000, 2}, {RxM10, 3}});
    const auto paid = reverse::SpecifyExchangeWithLowerDenominationLimit(cash, 6000);
    EXPECT_TRUE(paid.Complete);
    EXPECT_EQ(paid.ExchangeExCountTbl, ex({{RxM5000, 1}, {RxM1000, 1}}));
    EXPECT_EQ(paid.TargetAmount, 6000);

    // 1 yen cannot be paid at all: the plan stops there with what it has.
    const auto partial = reverse::SpecifyExchangeWithLowerDenominationLimit(cash, 7031);
    EXPECT_FALSE(partial.Complete);
    EXPECT_FALSE(partial.TargetExCountTbl);
    EXPECT_EQ(partial.ExchangeExCountTbl, ex({{RxM5000, 1}, {RxM1000, 2}, {RxM10, 3}}));
    EXPECT_EQ(partial.TargetAmount, 7030);
}

TEST(ReverseExchangeTest, OnlyTheListedTypesAreKnown) {
    for (int64_t type : {1, 2, 10, 11, 12, 13, 16, 30, 31}) EXPECT_TRUE(reverse::IsKnownType(type));
    for (int64_t type : {0, 3, 5, 14, 15, 17, 29, 32, -1}) EXPECT_FALSE(reverse::IsKnownType(type));
    const auto none = reverse::BaseExchange(ex({{RxM1, 1}}), ex({}), 5);
    EXPECT_FALSE(none.TargetExCountTbl);
    EXPECT_EQ(none.ExchangeExCountTbl, CountTbl26{});
}

}  // namespace
