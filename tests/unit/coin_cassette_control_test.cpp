// The coin-cassette request's plan: which requests may change the safe at all.

#include "interfaces/operations/coin_cassette_control.h"

#include <gtest/gtest.h>

#include "support/count_tables.h"

namespace {

RequestCoincassetteControl cassetteRequest(int64_t unit, int64_t mode, CountTbl26 counts = {}) {
    RequestCoincassetteControl request;
    request.CoinCassette = unit;
    request.ControlMode = mode;
    request.AmountCount.assign(counts.begin(), counts.end());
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

// 26 counts putting `pieces` into the spare 100-yen tube.
std::vector<int64_t> spareHundreds(int64_t pieces) {
    std::vector<int64_t> counts(26, 0);
    counts[11] = pieces;
    return counts;
}

// A replenishment's counts are applied to the safe: a missing or short table must not read
// as zeros, and no count may end beyond what a unit holds.
TEST(CoinCassettePlanTest, AReplenishmentWithoutWholeCountsOrBeyondAUnitHasNoPlan) {
    const int64_t room = domain::cashctl::kMaxPlausiblePieces - kCassetteBefore[11];
    struct Case {
        const char* name;
        std::vector<int64_t> amountCount;
        bool planned;
    };
    const Case cases[] = {
        {"whole", spareHundreds(5), true},
        {"up to the bound", spareHundreds(room), true},
        {"missing", {}, false},
        {"short", {0, 0, 0, 0, 0, 5}, false},
        {"long", std::vector<int64_t>(27, 0), false},
        {"beyond the bound", spareHundreds(room + 1), false},
        {"2^62", spareHundreds(int64_t{1} << 62), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RequestCoincassetteControl request = cassetteRequest(2, 3);
        request.AmountCount = c.amountCount;
        EXPECT_EQ(PlanCoinCassette(request, kCassetteBefore, {}).has_value(), c.planned);
    }
    // A collection reads no counts: none need be sent.
    RequestCoincassetteControl collection = cassetteRequest(2, 1);
    collection.AmountCount.clear();
    EXPECT_TRUE(PlanCoinCassette(collection, kCassetteBefore, {}).has_value());
}

}  // namespace
