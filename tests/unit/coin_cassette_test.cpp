/*
 * Checks the arithmetic that turns a table of 26 piece counts into the result of emptying,
 * exchanging or topping up the coin cassette. Each test builds a sparse table, passes it to
 * Collection, Exchange or GivenCountsReplenishment with a unit, and compares the after table, the
 * difference, its value in yen and the breakdown. Notes and overflow entries must stay as they
 * were for any known unit.
 */
#include "pkg/calculation/coin_cassette.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

namespace {

namespace cassette = calculation::cassette;

// Positions in the 26-entry table. The spare part starts at 10 with its 500-yen entry, since it
// has no notes, so S100 is 11 and not M100 + 10; A100 is 16 + 5.
enum Entry {
    M10000 = 0,
    M2000 = 2,
    M500 = 4,
    M100 = 5,
    M10 = 7,
    S500 = 10,
    S100 = 11,
    S1 = 15,
    A100 = 21
};

// Entries not named stay 0, and a repeated index keeps its last count. The index must be 0 to 25.
CountTbl26 table(std::initializer_list<std::pair<int, int64_t>> entries) {
    CountTbl26 t{};
    for (const auto& [index, count] : entries) t[index] = count;
    return t;
}

TEST(CoinCassetteTest, CollectionEmptiesOnlyTheNamedUnit) {
    const CountTbl26 before =
        table({{M10000, 3}, {M500, 2}, {M100, 40}, {S100, 7}, {S1, 9}, {A100, 4}});

    // The main unit holds coins only: 2 x 500 + 40 x 100 leaves as -5000, while the 10000-yen
    // notes stay. A collection has no breakdown.
    const auto main = cassette::Collection(before, cassette::kMainUnit);
    EXPECT_EQ(main.BeforeExCountTbl, before);
    EXPECT_EQ(main.AfterExCountTbl, table({{M10000, 3}, {S100, 7}, {S1, 9}, {A100, 4}}));
    EXPECT_EQ(main.DifferenceExCountTbl, table({{M500, -2}, {M100, -40}}));
    EXPECT_EQ(main.DifferenceTotalAmount, -1000 - 4000);
    EXPECT_EQ(main.ExchangeExCountTbl, CountTbl26{});

    const auto spare = cassette::Collection(before, cassette::kSpareUnit);
    EXPECT_EQ(spare.AfterExCountTbl, table({{M10000, 3}, {M500, 2}, {M100, 40}, {A100, 4}}));
    EXPECT_EQ(spare.DifferenceTotalAmount, -700 - 9);

    const auto both = cassette::Collection(before, cassette::kBothUnits);
    EXPECT_EQ(both.AfterExCountTbl, table({{M10000, 3}, {A100, 4}}));
    EXPECT_EQ(both.DifferenceTotalAmount, -1000 - 4000 - 700 - 9);
}

TEST(CoinCassetteTest, ExchangeSetsTheUnitToTheReserveAndBreaksDownTheDifference) {
    const CountTbl26 reserve = table({{M500, 2}, {M100, 99}, {S100, 50}, {S1, 5}});
    // For the spare unit the reserve's 99 main 100-yen coins are ignored. S100 goes from 20 to 50,
    // so the difference is 30 x 100 = 3000, and S1 is already at its reserve of 5.
    const CountTbl26 before = table({{M2000, 1}, {M500, 2}, {S100, 20}, {S1, 5}});

    const auto spare = cassette::Exchange(before, reserve, cassette::kSpareUnit);
    EXPECT_EQ(spare.AfterExCountTbl, table({{M2000, 1}, {M500, 2}, {S100, 50}, {S1, 5}}));
    EXPECT_EQ(spare.DifferenceExCountTbl, table({{S100, 30}}));
    EXPECT_EQ(spare.DifferenceTotalAmount, 3000);
    // The 2000-yen note first, then the main 500-yen coins.
    EXPECT_EQ(spare.ExchangeExCountTbl, table({{M2000, 1}, {M500, 2}}));

    // Both units: the main 100-yen count rises to 99 as well.
    const auto both = cassette::Exchange(before, reserve, cassette::kBothUnits);
    EXPECT_EQ(both.DifferenceExCountTbl, table({{M100, 99}, {S100, 30}}));
    EXPECT_EQ(both.DifferenceTotalAmount, 12900);
}

TEST(CoinCassetteTest, ExchangeDownToALowerReserveGivesANegatedBreakdown) {
    const CountTbl26 reserve = table({{M100, 10}});
    // An entry missing from the reserve is set to 0, so the 500 and the four 10s go as well: -500
    // - 300 - 40 = -840.
    const CountTbl26 before = table({{M500, 1}, {M100, 13}, {M10, 4}});

    const auto main = cassette::Exchange(before, reserve, cassette::kMainUnit);
    EXPECT_EQ(main.AfterExCountTbl, table({{M100, 10}}));
    EXPECT_EQ(main.DifferenceTotalAmount, -840);
    // 840 cannot be covered by 100 x 10 alone: the breakdown shows what is covered.
    EXPECT_EQ(main.ExchangeExCountTbl, table({{M100, -8}}));
}

TEST(CoinCassetteTest, ReplenishmentRaisesOnlyTheUnitsEntries) {
    const CountTbl26 before = table({{M100, 5}, {S100, 1}});
    // The note and overflow counts given here belong to neither unit and must be dropped. The
    // breakdown draws on the counts after the top-up: 15 x 100 from main, then 5 x 100 from spare,
    // makes 2000.
    const CountTbl26 in = table({{M10000, 3}, {M100, 10}, {S100, 10}, {A100, 7}});

    const auto both = cassette::GivenCountsReplenishment(before, in, cassette::kBothUnits);
    EXPECT_EQ(both.AfterExCountTbl, table({{M100, 15}, {S100, 11}}));
    EXPECT_EQ(both.DifferenceTotalAmount, 2000);
    EXPECT_EQ(both.ExchangeExCountTbl, table({{M100, 15}, {S100, 5}}));

    const auto main = cassette::GivenCountsReplenishment(before, in, cassette::kMainUnit);
    EXPECT_EQ(main.AfterExCountTbl, table({{M100, 15}, {S100, 1}}));
    EXPECT_EQ(main.DifferenceExCountTbl, table({{M100, 10}}));
}

TEST(CoinCassetteTest, HostileCountsSaturateInsteadOfWrapping) {
    // One below the limit plus 10 would wrap to a negative count; it must stop at INT64_MAX, and
    // the amount must not turn negative either.
    const CountTbl26 before = table({{S500, INT64_MAX - 1}});
    const CountTbl26 in = table({{S500, 10}});
    const auto spare = cassette::GivenCountsReplenishment(before, in, cassette::kSpareUnit);
    EXPECT_EQ(spare.AfterExCountTbl[S500], INT64_MAX);
    EXPECT_GE(spare.DifferenceTotalAmount, 0);
}

TEST(CoinCassetteTest, AnUnknownCassetteTypeHasAnAllZeroAfterTable) {
    const CountTbl26 before = table({{M10000, 1}, {M100, 2}});
    for (int64_t type : {0, 4, -1}) {
        EXPECT_FALSE(cassette::IsCassetteType(type));
        EXPECT_EQ(cassette::Collection(before, type).AfterExCountTbl, CountTbl26{}) << type;
        // With the table as its own reserve, a known unit would give it back unchanged, so zeros
        // can come only from the unknown type. Callers must check IsCassetteType before using the
        // result.
        EXPECT_EQ(cassette::Exchange(before, before, type).AfterExCountTbl, CountTbl26{}) << type;
        EXPECT_EQ(cassette::GivenCountsReplenishment(before, before, type).AfterExCountTbl,
                  CountTbl26{})
            << type;
    }
    EXPECT_TRUE(cassette::IsCassetteType(cassette::kBothUnits));
}

}  // namespace
