// The coin-cassette request's plan: which requests may change the safe at all.

#include "interfaces/operations/coin_cassette_control.h"

#include <gtest/gtest.h>

#include "support/count_tables.h"

namespace {

RequestCoincassetteControl cassetteRequest(int64_t unit, int64_t mode, CountTbl26 counts = {}) {
    RequestCoincassetteControl request;
    request.CoinCassette = unit;
    request.ControlMode = mode;
    request.AmountCount = counts;
    return request;
}

// Notes, main 100-yen and 500-yen coins, spare 100-yen coins, an overflow 10-yen coin.
const CountTbl26 kCassetteBefore = ex({{0, 2}, {4, 3}, {5, 40}, {11, 20}, {23, 1}});

TEST(CoinCassettePlanTest, AMainCollectionEmptiesOnlyTheMainCoins) {
    const auto plan = PlanCoinCassette(cassetteRequest(1, 1), kCassetteBefore, {});
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(plan->AfterExCountTbl, ex({{0, 2}, {11, 20}, {23, 1}}));
    EXPECT_EQ(plan->DifferenceExCountTbl, ex({{4, -3}, {5, -40}}));
    EXPECT_EQ(plan->DifferenceTotalAmount, -5500);
    EXPECT_EQ(plan->ExchangeExCountTbl, CountTbl26{});
}

// Applying an all-zero or negative after table would overwrite the inventory.
TEST(CoinCassettePlanTest, AnUnknownUnitOrModeOrANegativeAfterCountHasNoPlan) {
    const CountTbl26 reserve = ex({{5, 50}, {11, 50}});
    EXPECT_FALSE(PlanCoinCassette(cassetteRequest(1, 4), kCassetteBefore, reserve));
    EXPECT_FALSE(PlanCoinCassette(cassetteRequest(1, 0), kCassetteBefore, reserve));
    EXPECT_FALSE(PlanCoinCassette(cassetteRequest(0, 1), kCassetteBefore, reserve));
    EXPECT_FALSE(PlanCoinCassette(cassetteRequest(4, 2), kCassetteBefore, reserve));
    EXPECT_FALSE(
        PlanCoinCassette(cassetteRequest(2, 3, ex({{11, -21}})), kCassetteBefore, reserve));
    // Taking out fewer coins than the unit holds is a valid count.
    const auto fewer =
        PlanCoinCassette(cassetteRequest(2, 3, ex({{11, -20}})), kCassetteBefore, reserve);
    ASSERT_TRUE(fewer.has_value());
    EXPECT_EQ(fewer->AfterExCountTbl[11], 0);
    const auto swapped = PlanCoinCassette(cassetteRequest(3, 2), kCassetteBefore, reserve);
    ASSERT_TRUE(swapped.has_value());
    EXPECT_EQ(swapped->AfterExCountTbl, ex({{0, 2}, {5, 50}, {11, 50}, {23, 1}}));
}

}  // namespace
