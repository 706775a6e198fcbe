/*
 * Exercises the stock bookkeeping of the simulated cash unit, with no device or messaging
 * involved. One table of 26 counts holds the stock: places 0 to 9 are the main stock, 10 to 15 the
 * spare coins from 500 yen down, and 16 to 25 the overflow box. A payout takes two steps: a plan
 * is made from the present stock, then Take removes it. Shorten and FromSpareStock rework a plan
 * in between without touching a unit. Most tests compare the total as well as single places, so a
 * piece lost or counted twice shows up.
 */
#include <gtest/gtest.h>

#include "domain/money.h"
#include "sim/recycling_unit.h"

namespace {

using sim::RecyclingUnit;

// Main: 10000 x 2, 1000 x 5, 500 x 1, 100 x 3; spare: 500 x 2, 100 x 4; overflow: 1000 x 1.
CountTbl26 smallStock() {
    CountTbl26 c{};
    c[0] = 2;
    c[3] = 5;
    c[4] = 1;
    c[5] = 3;
    c[10] = 2;
    c[11] = 4;
    c[19] = 1;
    return c;
}
// The terms follow the table: 25800 yen in main, 1400 in spare and 1000 in overflow, 28200
// together. A change to smallStock() must be repeated here.
constexpr int64_t kSmallTotal = 20000 + 5000 + 500 + 300 + 1000 + 400 + 1000;

// Main stock holds 10 of every denomination, so a deposit spills into the overflow box.
constexpr CountTbl10 kCapacity = {10, 10, 10, 10, 10, 10, 10, 10, 10, 10};

// A total alone can hide a negative count, because pieces in another place may balance it.
bool noneNegative(const CountTbl26& c) {
    for (auto n : c) {
        if (n < 0) return false;
    }
    return true;
}

TEST(SimRecyclingUnit, DepositFillsTheMainStockThenTheOverflowBoxAndKeepsTheTotal) {
    RecyclingUnit unit(smallStock(), kCapacity);
    CountTbl10 pieces{};
    pieces[3] = 7;  // 1000 yen: 5 in main, room for 5 more
    pieces[9] = 3;  // 1 yen
    const auto placed = unit.Deposit(pieces);
    ASSERT_TRUE(placed);
    EXPECT_EQ((*placed)[3], 5);
    EXPECT_EQ((*placed)[16 + 3], 2);
    EXPECT_EQ((*placed)[9], 3);
    // Five and two 1000-yen notes plus three 1-yen coins make 7003, so the split between main and
    // overflow loses nothing.
    EXPECT_EQ(domain::Amount(*placed), 7003);
    EXPECT_EQ(unit.Total(), kSmallTotal + 7003);
    // Main goes from 5 to its capacity of 10, and the overflow box from 1 to 3. The room left is
    // capacity minus stock: 0 for 1000 yen, 10 - 3 = 7 for 1 yen.
    EXPECT_EQ(unit.Counts()[3], 10);
    EXPECT_EQ(unit.Counts()[19], 3);
    EXPECT_EQ(unit.DepositRoom()[3], 0);
    EXPECT_EQ(unit.DepositRoom()[9], 7);

    // A negative count or one above kMaxPieces refuses the deposit, and the total stays as it was.
    pieces = {};
    pieces[5] = -1;
    EXPECT_FALSE(unit.Deposit(pieces));
    pieces[5] = sim::kMaxPieces + 1;
    EXPECT_FALSE(unit.Deposit(pieces));
    EXPECT_EQ(unit.Total(), kSmallTotal + 7003);
}

TEST(SimRecyclingUnit, PayoutPlansPayExactlyFromMainBeforeSpareAndNeverTheOverflowBox) {
    RecyclingUnit unit(smallStock(), kCapacity);
    // 1900 = 1000 + 500 + 4 x 100: main 500 x 1, then 100: main 3 and spare 1.
    const auto plan = unit.PlanAmount(1900);
    ASSERT_TRUE(plan);
    EXPECT_EQ(domain::Amount(*plan), 1900);
    EXPECT_EQ((*plan)[3], 1);
    EXPECT_EQ((*plan)[4], 1);
    EXPECT_EQ((*plan)[5], 3);
    EXPECT_EQ((*plan)[11], 1);
    EXPECT_EQ((*plan)[10], 0);
    // Planning leaves the stock alone; only Take changes it, which is why the total falls by 1900
    // once and not twice.
    ASSERT_TRUE(unit.Take(*plan));
    EXPECT_EQ(unit.Total(), kSmallTotal - 1900);
    EXPECT_TRUE(noneNegative(unit.Counts()));

    // The overflow 1000-yen note is not payable; 50 yen cannot be made at all.
    EXPECT_FALSE(unit.PlanAmount(unit.Total()));
    EXPECT_FALSE(unit.PlanAmount(50));
    EXPECT_FALSE(unit.PlanAmount(-100));
    // Zero is a valid amount and gives an empty plan, unlike the refusals above, which give no
    // plan at all.
    EXPECT_EQ(domain::Amount(*unit.PlanAmount(0)), 0);
}

TEST(SimRecyclingUnit, PayoutByCountsNeverTakesMoreThanTheStockHolds) {
    RecyclingUnit unit(smallStock(), kCapacity);
    // The request has 16 places, main and spare only, so the overflow box cannot even be asked
    // for.
    CountTbl16 counts{};
    counts[0] = 2;   // both 10000-yen notes
    counts[11] = 4;  // all spare 100-yen coins
    const auto plan = unit.PlanCounts(counts);
    ASSERT_TRUE(plan);
    ASSERT_TRUE(unit.Take(*plan));
    EXPECT_EQ(unit.Counts()[0], 0);
    EXPECT_EQ(unit.Counts()[11], 0);
    EXPECT_EQ(unit.Total(), kSmallTotal - 20400);

    // Once more: nothing left to take, nothing taken.
    EXPECT_FALSE(unit.PlanCounts(counts));
    // The plan was valid when it was made, but the stock has changed since. Take checks against
    // what is there now and refuses as a whole.
    EXPECT_FALSE(unit.Take(*plan));
    counts = {};
    counts[5] = -1;
    EXPECT_FALSE(unit.PlanCounts(counts));
    EXPECT_EQ(unit.Total(), kSmallTotal - 20400);
    EXPECT_TRUE(noneNegative(unit.Counts()));
}

TEST(SimRecyclingUnit, ACoinCountBeyondTheMainStockIsPaidFromTheSpare) {
    CountTbl26 stock{};
    stock[7] = 1;    // main 10-yen
    stock[13] = 100;  // spare 10-yen
    RecyclingUnit unit(stock, kCapacity);
    CountTbl16 counts{};
    counts[7] = 3;
    const auto plan = unit.PlanCounts(counts);
    ASSERT_TRUE(plan);
    // One coin comes from main and the missing two from spare. Together 101 coins are held, so the
    // 102 asked for next cannot be met.
    EXPECT_EQ((*plan)[7], 1);
    EXPECT_EQ((*plan)[13], 2);
    counts[7] = 102;
    EXPECT_FALSE(unit.PlanCounts(counts));
}

TEST(SimRecyclingUnit, ShortPayoutDropsPiecesWorthTheShortfallFromThePlan) {
    RecyclingUnit unit(smallStock(), kCapacity);
    const auto plan = unit.PlanAmount(1900);
    ASSERT_TRUE(plan);
    const CountTbl26 paid = sim::Shorten(*plan, 500);
    // 1900 less 500 leaves 1400.
    EXPECT_EQ(domain::Amount(paid), 1400);
    EXPECT_TRUE(noneNegative(paid));
    // More than the plan holds: everything is dropped, nothing goes negative.
    const CountTbl26 none = sim::Shorten(*plan, 100000);
    EXPECT_EQ(domain::Amount(none), 0);
    EXPECT_TRUE(noneNegative(none));
    EXPECT_EQ(sim::Shorten(*plan, 0), *plan);
    // 1000 x 2 cannot drop 500 exactly: one note goes, the payout falls 1000 short.
    CountTbl26 notes{};
    notes[domain::kIndex1000] = 2;
    EXPECT_EQ(domain::Amount(sim::Shorten(notes, 500)), 1000);
}

TEST(SimRecyclingUnit, APayoutFromTheSpareStockMovesOnlyWhatTheSpareHolds) {
    constexpr int hundred = domain::kIndex500 + 1;
    CountTbl26 stock{};
    stock[domain::MainIndex(hundred)] = 10;
    stock[domain::SpareIndex(hundred)] = 4;
    stock[domain::MainIndex(domain::kIndex1000)] = 1;
    CountTbl26 plan{};
    // The plan wants 6 + 1 = 7 coins of 100 yen. Spare holds 4, so it gives those and main gives
    // the other 3, which keeps the amount the same.
    plan[domain::MainIndex(hundred)] = 6;
    plan[domain::SpareIndex(hundred)] = 1;
    plan[domain::MainIndex(domain::kIndex1000)] = 1;
    const CountTbl26 paid = sim::FromSpareStock(plan, stock);
    EXPECT_EQ(paid[domain::MainIndex(hundred)], 3);
    EXPECT_EQ(paid[domain::SpareIndex(hundred)], 4);            // all the spare stock holds
    EXPECT_EQ(paid[domain::MainIndex(domain::kIndex1000)], 1);  // notes have no spare place
    EXPECT_EQ(domain::Amount(paid), domain::Amount(plan));
    RecyclingUnit unit(stock, kCapacity);
    EXPECT_TRUE(unit.Take(paid));
}

TEST(SimRecyclingUnit, CollectionEmptiesOnlyTheOverflowBoxAndSetAmountReplacesTheStock) {
    RecyclingUnit unit(smallStock(), kCapacity);
    const CountTbl26 collected = unit.EmptyOverflow();
    EXPECT_EQ(domain::Amount(collected), 1000);
    EXPECT_EQ(collected[19], 1);
    EXPECT_EQ(unit.Total(), kSmallTotal - 1000);
    // Emptying twice is harmless: the second call finds nothing and returns a table worth zero.
    EXPECT_EQ(domain::Amount(unit.EmptyOverflow()), 0);

    CountTbl26 counted{};
    counted[3] = 9;
    counted[12] = 4;
    ASSERT_TRUE(unit.Set(counted));
    EXPECT_EQ(unit.Counts(), counted);
    // Nine 1000-yen notes and four spare 50-yen coins make 9200. Nothing of the earlier stock
    // remains, and a refused table below leaves this one in force.
    EXPECT_EQ(unit.Total(), 9200);
    counted[0] = -1;
    EXPECT_FALSE(unit.Set(counted));
    counted[0] = sim::kMaxPieces + 1;
    EXPECT_FALSE(unit.Set(counted));
    EXPECT_EQ(unit.Total(), 9200);
}

}  // namespace
