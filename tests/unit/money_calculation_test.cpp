/*
 * Pins down the cash-count arithmetic: splitting an amount into the notes and coins a stock can
 * give, adding and subtracting counts, totalling them, and converting between tables of 26, 16 and
 * 10 entries. Most tests are tables of cases that list only the non-zero positions of a stock and
 * of the expected plan. The bills-only exchange is also compared with a slow reference that tries
 * the combinations one by one. Extreme counts come last, where results must stop at the int64_t
 * limits instead of wrapping.
 */
#include "pkg/calculation/money_calculation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <limits>
#include <utility>

#include "domain/json_mapping.h"

namespace {

using calculation::MoneyCalculation;
using calculation::NewCassette;

// 26-entry positions by place and face value.
enum Entry {
    // The enumerators are used directly as table indexes, so their order must not change. Entries
    // 0-9 are the main stock, from the 10000-yen note down to the 1-yen coin.
    M10000,
    M5000,
    M2000,
    M1000,
    M500,
    M100,
    M50,
    M10,
    M5,
    M1,
    // Entries 10-15 are the spare stock, which has coins only. Together with the main stock they
    // form the 16 entries that ordinary payouts can draw on.
    S500,
    S100,
    S50,
    S10,
    S5,
    S1,
    // Entries 16-25 are the overflow box, with the same ten face values as the main stock.
    // Ordinary exchanges and payouts leave it alone; only the two overflow exchanges use it.
    A10000,
    A5000,
    A2000,
    A1000,
    A500,
    A100,
    A50,
    A10,
    A5,
    A1,
};

using Counts = std::initializer_list<std::pair<int, int64_t>>;

// Positions not listed are zero, and a position listed twice keeps the later count.
CountTbl26 table26(Counts counts) {
    CountTbl26 table{};
    for (const auto& [entry, count] : counts) table[entry] = count;
    return table;
}

// Does the same for other table types. The index is not checked, so an entry must fit the table:
// overflow positions have no place in a 16-entry one.
template <class Table>
Table table(Counts counts) {
    Table t{};
    for (const auto& [entry, count] : counts) t[entry] = count;
    return t;
}

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Counts does not own its elements. The cases are brace-initialized inside each test, which keeps
// the elements alive with the array; a case copied out of the test could be left dangling.
struct BreakdownCase {
    const char* name;
    Counts stock;
    int64_t amount;
    Counts expected;
};

// Kind 0 goes from the largest face value down and takes main coins before spare ones. What the
// stock cannot cover is dropped without an error: 1000 yen against two 100-yen coins plans just
// those two. A negative amount gives the same plan with negated counts.
TEST(MoneyCalculation, ExchangeAllDenominations) {
    const BreakdownCase cases[] = {
        {"2000 before 1000", {{M2000, 1}, {M1000, 5}}, 2000, {{M2000, 1}}},
        {"main before spare", {{S500, 1}, {M100, 3}}, 600, {{S500, 1}, {M100, 1}}},
        {"spare pays when main is empty", {{M100, 1}, {S100, 4}}, 500, {{M100, 1}, {S100, 4}}},
        {"overflow box never pays", {{A1000, 3}, {M100, 2}}, 1000, {{M100, 2}}},
        {"negative amount", {{M2000, 1}, {M500, 1}}, -2500, {{M2000, -1}, {M500, -1}}},
        {"negative stock counts as none", {{M2000, -3}, {M1000, 5}}, 2000, {{M1000, 2}}},
        {"negative spare counts as none",
         {{M10, 2}, {S10, -7}, {M1, 30}},
         50,
         {{M10, 2}, {M1, 30}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NewCassette(table26(c.stock)).Exchange(c.amount, 0), table26(c.expected))
            << c.name;
    }
}

// Kind 3 starts with as many 2000-yen notes as fit and gives them up until the rest comes out
// exactly. For 9000 with four of them and one 5000, four leave 1000 and three leave 3000, neither
// payable, but two leave 5000. A negative 2000-yen count yields an empty plan, while a negative
// 1000-yen count is merely treated as zero.
TEST(MoneyCalculation, ExchangeBillsOnly) {
    const BreakdownCase cases[] = {
        {"fewer 2000 notes until exact", {{M2000, 4}, {M5000, 1}}, 9000, {{M2000, 2}, {M5000, 1}}},
        {"coins are never planned", {{M500, 5}, {S500, 5}}, 500, {}},
        {"no exact plan: last try has no 2000", {{M2000, 3}, {M10000, 1}}, 11000, {{M10000, 1}}},
        {"negative amount", {{M10000, 1}, {M2000, 1}}, -12000, {{M10000, -1}, {M2000, -1}}},
        {"negative 2000 count plans nothing", {{M2000, -2}, {M1000, 3}}, 3000, {}},
        {"negative 2000 count, negative amount", {{M2000, -1}, {M10000, 1}}, -10000, {}},
        {"negative 1000 count counts as none", {{M2000, 1}, {M1000, -4}}, 2000, {{M2000, 1}}},
        {"no exact plan even with a 1000 note", {{M2000, 1}, {M1000, -4}}, 3000, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NewCassette(table26(c.stock)).Exchange(c.amount, 3), table26(c.expected))
            << c.name;
    }
    // The stock could pay this amount, so the empty plan comes from the kind alone.
    EXPECT_EQ(NewCassette(table26({{M1000, 5}})).Exchange(1000, 7), CountTbl26{})
        << "unknown kind plans nothing";
}

// The bills-only exchange as first described: one try per 2000-yen note given up.
CountTbl26 billsByEveryTry(const CountTbl26& stock, int64_t amount) {
    CountTbl26 plan{};
    // A negative count is raised to zero here, whereas Exchange plans nothing for one. The
    // comparison therefore uses counts from zero upwards.
    const int64_t s = std::max<int64_t>(stock[M2000], 0);
    // Tries run from the most 2000-yen notes to none and the first exact one wins, so the result
    // keeps as many of these notes as possible. With s at least zero the loop runs at least once.
    for (int64_t t = 0; t <= s; ++t) {
        plan = CountTbl26{};
        int64_t rest = amount;
        // The amount may need fewer notes than are allowed, in which case several tries in a row
        // give the same plan.
        plan[M2000] = std::min(rest / 2000, s - t);
        rest -= plan[M2000] * 2000;
        for (const auto& [entry, face] : {std::pair{M10000, 10000}, {M5000, 5000}, {M1000, 1000}}) {
            plan[entry] = std::min<int64_t>(rest / face, std::max<int64_t>(stock[entry], 0));
            rest -= plan[entry] * face;
        }
        if (rest == 0) return plan;
    }
    // Reached when no try was exact. The plan is then that of the last try, where t equals s and
    // no 2000-yen note is used.
    return plan;
}

// Covers 13 * 4 * 4 * 7 = 1456 stocks, each with 43 round amounts, so a shortcut in the exchange
// cannot differ from the plain search within this range.
TEST(MoneyCalculation, ExchangeBillsOnlyMatchesEveryTry) {
    for (int64_t s = 0; s <= 12; ++s)
        for (int64_t a = 0; a <= 3; ++a)
            for (int64_t b = 0; b <= 3; ++b)
                for (int64_t c = 0; c <= 6; ++c) {
                    const CountTbl26 stock =
                        table26({{M2000, s}, {M10000, a}, {M5000, b}, {M1000, c}});
                    for (int64_t amount = 0; amount <= 42000; amount += 1000) {
                        ASSERT_EQ(NewCassette(stock).Exchange(amount, 3),
                                  billsByEveryTry(stock, amount))
                            << "S=" << s << " A=" << a << " B=" << b << " C=" << c
                            << " amount=" << amount;
                    }
                    // Notes only make multiples of 1000, so 4500 can never be exact and this
                    // checks the fallback to the last try for each stock.
                    ASSERT_EQ(NewCassette(stock).Exchange(4500, 3), billsByEveryTry(stock, 4500));
                }
}

// With 2^62 notes, giving up one per try would not end in practical time, so the exchange must
// find the number directly. The exact amount needs 2,000,000,000,000,000 notes of 2000 and leaves
// 1000 for the single 1000-yen note.
TEST(MoneyCalculation, ExchangeBillsOnlyHugeCountsFinish) {
    // Both the 2000-yen count and the amount may come from a message.
    const CountTbl26 stock = table26({{M2000, int64_t{1} << 62}, {M1000, 1}});
    const int64_t exact = 4'000'000'000'000'001'000;
    EXPECT_EQ(NewCassette(stock).Exchange(exact, 3), table26({{M2000, exact / 2000}, {M1000, 1}}));
    // Never exact (one yen over): the try without 2000-yen notes is the result.
    EXPECT_EQ(NewCassette(stock).Exchange(exact + 1, 3), table26({{M1000, 1}}));
}

// The priority exchange takes from the overflow box first, then main, then spare stock. The
// overflow-only one stops at the box: 4000 yen against one 2000 and one 1000 in it plans 3000 and
// leaves the five main notes alone.
TEST(MoneyCalculation, OverflowExchanges) {
    const BreakdownCase priority[] = {
        {"overflow first", {{A1000, 1}, {M500, 1}}, 1500, {{A1000, 1}, {M500, 1}}},
        {"main coin before spare", {{M500, 1}, {M100, 5}}, 1000, {{M500, 1}, {M100, 5}}},
        {"overflow 2000 first", {{A2000, 1}, {A1000, 2}, {M1000, 2}}, 2000, {{A2000, 1}}},
        {"negative amount negates every place",
         {{A1000, 1}, {M500, 1}},
         -1500,
         {{A1000, -1}, {M500, -1}}},
        {"negative overflow count counts as none", {{A1000, -5}, {M1000, 2}}, 2000, {{M1000, 2}}},
    };
    for (const auto& c : priority) {
        EXPECT_EQ(NewCassette(table26(c.stock)).OverflowPriorityExchange(c.amount),
                  table26(c.expected))
            << c.name;
    }
    const BreakdownCase only[] = {
        {"main stock is not used",
         {{A2000, 1}, {A1000, 1}, {M1000, 5}},
         4000,
         {{A2000, 1}, {A1000, 1}}},
        {"coins of the box", {{A100, 3}, {A10, 9}, {S10, 9}}, 390, {{A100, 3}, {A10, 9}}},
        {"negative amount", {{A2000, 1}, {A1000, 1}}, -3000, {{A2000, -1}, {A1000, -1}}},
    };
    for (const auto& c : only) {
        EXPECT_EQ(NewCassette(table26(c.stock)).OverflowOnlyExchange(c.amount), table26(c.expected))
            << c.name;
    }
}

// The split ignores the stock, which is empty here, and uses no 2000-yen notes: 4000 becomes four
// 1000s. 18888 gives one 10000, one 5000, three 1000s, then 500 + 3 * 100 + 50 + 3 * 10 + 5 + 3. A
// negative amount negates the counts.
TEST(MoneyCalculation, AmountToTenCountTbl) {
    const struct {
        int64_t amount;
        CountTbl10 expected;
    } cases[] = {
        {4000, {0, 0, 0, 4, 0, 0, 0, 0, 0, 0}},
        {18888, {1, 1, 0, 3, 1, 3, 1, 3, 1, 3}},
        {-1500, {0, 0, 0, -1, -1, 0, 0, 0, 0, 0}},
        {0, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NewCassette({}).AmountToTenCountTbl(c.amount), c.expected) << c.amount;
    }
}

struct PayoutCase {
    const char* name;
    Counts stock;
    int64_t amount;
    Counts plan;  // entries 0-9
    // False means the amount could not be paid in full; the plan may still hold what was found up
    // to that point.
    bool result;
};

// A payout first tries without 2000-yen notes. A missing denomination may be made up from a
// limited number of lower ones: 150 yen without a 100 is paid as 50 + 10 * 10, but 1000 yen cannot
// be paid with twenty 50s because only 500 and 100 are within reach. Zero and negative amounts
// succeed with an empty plan.
TEST(MoneyCalculation, GetOutCountTbl) {
    const PayoutCase cases[] = {
        {"2000 only when needed", {{M2000, 2}, {M500, 10}}, 4000, {{M500, 8}}, true},
        {"second attempt uses 2000", {{M2000, 2}}, 4000, {{M2000, 2}}, true},
        {"no 1-yen coin", {{M2000, 5}}, 1, {}, false},
        {"zero", {{M1000, 1}}, 0, {}, true},
        {"negative amount", {{M1000, 1}}, -500, {}, true},
        {"shortfall covered by two lower", {{M50, 1}, {M10, 10}}, 150, {{M50, 1}, {M10, 10}}, true},
        {"three lower after 10000",
         {{M5000, 1}, {M1000, 5}},
         10000,
         {{M5000, 1}, {M1000, 5}},
         true},
        {"three lower after 5000", {{M500, 10}}, 5000, {{M500, 10}}, true},
        {"only two lower after 1000", {{M50, 20}}, 1000, {}, false},
        {"spare coins count under their denomination",
         {{S500, 1}, {S100, 1}},
         600,
         {{M500, 1}, {M100, 1}},
         true},
        {"overflow box never pays", {{A1000, 5}}, 1000, {}, false},
        // Fails at the 500-yen coin (index 4): no second attempt, whatever 2000 could do.
        {"failure at index 3 or above ends", {{M2000, 1}, {M500, 4}}, 2500, {{M500, 4}}, false},
        {"failure returns the plan so far", {{M1000, 1}}, 1500, {{M1000, 1}}, false},
        {"negative main count counts as none", {{M1000, -2}, {M500, 2}}, 1000, {{M500, 2}}, true},
        {"negative spare count counts as none", {{M100, 3}, {S100, -5}}, 300, {{M100, 3}}, true},
    };
    for (const auto& c : cases) {
        const auto out = NewCassette(table26(c.stock)).GetOutCountTbl(c.amount);
        // Spare coins are counted under the main entry of the same face value, so positions 10-15
        // of the plan must be zero.
        EXPECT_EQ(out.CountTbl, table<CountTbl16>(c.plan)) << c.name;
        EXPECT_EQ(out.Result, c.result) << c.name;
    }
}

// Both operations return a new table and leave the object as it was, which the last conversion
// confirms. Results may go below zero: 7 - 8 gives -1 and 2 - 5 gives -3.
TEST(MoneyCalculation, AddAndSubtractLeaveTheStock) {
    const CountTbl26 stockTable = table26({{M1000, 3}, {S10, 2}, {A1, 7}});
    const MoneyCalculation stock = NewCassette(stockTable);
    bool saturated = false;
    EXPECT_EQ(stock.Add(table26({{M1000, 1}, {A1, -8}}), &saturated),
              table26({{M1000, 4}, {S10, 2}, {A1, -1}}));
    EXPECT_EQ(stock.Subtract(table26({{S10, 5}, {M5, -1}}), &saturated),
              table26({{M1000, 3}, {S10, -3}, {A1, 7}, {M5, 1}}));
    EXPECT_FALSE(saturated);
    // The 16-entry form ends before the overflow box, so its seven 1-yen coins disappear.
    EXPECT_EQ(stock.ExCountTblToSixteenCountTbl(), table<CountTbl16>({{M1000, 3}, {S10, 2}}));
}

TEST(MoneyCalculation, Totals) {
    const MoneyCalculation stock = NewCassette(
        table26({{M10000, 1}, {M2000, 2}, {M500, 1}, {S500, 2}, {S1, 3}, {A5000, 1}, {A1, 4}}));
    EXPECT_EQ(stock.GetTotalAmount(), 10000 + 4000 + 500 + 1000 + 3 + 5000 + 4);
    // Despite its name this returns an amount in yen, not a number of pieces. It leaves out the
    // overflow box, here 5000 + 4, which gives 15503 against a total of 20507.
    EXPECT_EQ(stock.GetPayableCurrencyCount(), 10000 + 4000 + 500 + 1000 + 3);
    const auto change = stock.GetChangeAvailable();
    EXPECT_EQ(change.Amount, 15503);
    EXPECT_EQ(change.CountTbl, table26({{M10000, 1}, {M2000, 2}, {M500, 1}, {S500, 2}, {S1, 3}}));
    // The ten-entry form adds all three places by face value: 1 + 2 = 3 coins of 500 and 3 + 4 = 7
    // of 1 yen, with the 5000-yen note coming from the overflow box.
    EXPECT_EQ(stock.ExCountTblToTenCountTbl(), (CountTbl10{1, 1, 2, 0, 3, 0, 0, 0, 0, 7}));
    EXPECT_FALSE(stock.Overflows());
}

TEST(MoneyCalculation, HostileCountsSaturate) {
    // 2^62 fits in int64_t, but multiplied by 10000 it does not, and doubled it is one more than
    // the maximum.
    const int64_t huge = int64_t{1} << 62;
    const MoneyCalculation rich = NewCassette(table26({{M10000, huge}, {M1000, 2}}));
    EXPECT_EQ(rich.GetTotalAmount(), kMax);
    EXPECT_EQ(rich.GetPayableCurrencyCount(), kMax);
    EXPECT_TRUE(rich.Overflows());

    // Plans stay bounded by the amount asked for.
    const auto out = rich.GetOutCountTbl(32000);
    EXPECT_TRUE(out.Result);
    EXPECT_EQ(out.CountTbl, table<CountTbl16>({{M10000, 3}, {M1000, 2}}));
    EXPECT_EQ(rich.Exchange(32000, 0), table26({{M10000, 3}, {M1000, 2}}));

    // The smallest int64_t has no positive counterpart, so simply negating the amount would
    // overflow. The plan takes kMax / 10000 notes, which leaves 5807 yen and so uses both 1000-yen
    // notes.
    const CountTbl26 drained = rich.Exchange(kMin, 0);
    EXPECT_EQ(drained[M10000], -(kMax / 10000));
    EXPECT_EQ(drained[M1000], -2);
    EXPECT_LT(domain::Amount(drained), 0);

    bool saturated = false;
    // Saturation works per entry: the 10000-yen count stops at the maximum while the 1000-yen
    // count still adds up to 3.
    const CountTbl26 sum = rich.Add(table26({{M10000, huge}, {M1000, 1}}), &saturated);
    EXPECT_TRUE(saturated);
    EXPECT_EQ(sum[M10000], kMax);
    EXPECT_EQ(sum[M1000], 3);

    // Cleared by hand so that the next check cannot pass on the flag left by Add.
    saturated = false;
    EXPECT_EQ(rich.Subtract(table26({{M10000, kMin}}), &saturated)[M10000], kMax);
    EXPECT_TRUE(saturated);

    const MoneyCalculation owing = NewCassette(table26({{M10000, -huge}, {S1, huge}, {A1, huge}}));
    // The limit must apply to the full sum, not to each step. Stopping at the minimum after the
    // notes and then adding the two coin counts, 2^63 together, would end at 0.
    EXPECT_EQ(owing.GetTotalAmount(), kMin) << "the debt outweighs the coins";
    // Spare and overflow 1-yen coins share this entry, and 2^62 twice is one too many for int64_t.
    EXPECT_EQ(owing.ExCountTblToTenCountTbl()[9], kMax);
    EXPECT_TRUE(owing.Overflows());
}

}  // namespace
