/*
 * Checks how money is counted and converted across three table layouts: ten denominations from
 * 10000 down to 1, a 16-entry form with six spare coin entries appended, and a 26-entry form with
 * ten overflow entries after those. The sums, the conversions between layouts and the exchange
 * patterns are compared with hand-computed numbers. The last tests pin the JSON form of the
 * records that carry these tables, in both directions.
 */
#include "domain/money.h"

#include <gtest/gtest.h>

#include <limits>

#include "domain/cash_tables.h"
#include "domain/exchange_pattern.h"
#include "domain/json_mapping.h"

namespace {

// Each value is its index plus one, so a result shows which entries went into it: 37 for the
// 500-yen coin is 5 + 11 + 21, from indexes 4, 10 and 20.
CountTbl26 sequence26() {
    CountTbl26 table{};
    for (int i = 0; i < 26; ++i) table[i] = i + 1;
    return table;
}

TEST(Money, AmountsOfEachLayout) {
    EXPECT_EQ(domain::Amount(CountTbl10{1, 1, 1, 1, 1, 1, 1, 1, 1, 1}), 18666);
    CountTbl16 sixteen{};
    sixteen[3] = 2;   // main 1000
    sixteen[11] = 3;  // spare 100
    EXPECT_EQ(domain::Amount(sixteen), 2300);
    CountTbl26 all{};
    all[0] = 1;    // main 10000
    all[15] = 4;   // spare 1
    all[18] = 2;   // overflow 2000
    all[20] = -1;  // overflow 500 leaving the safe
    EXPECT_EQ(domain::Amount(all), 10000 + 4 + 4000 - 500);

    bool saturated = false;
    CountTbl10 hostile{};
    // 2^62 pieces of 10000 do not fit in int64_t, so the sum has to stop at the limit and raise
    // the flag rather than wrap round.
    hostile[0] = int64_t{1} << 62;
    EXPECT_EQ(domain::Amount(hostile, &saturated), std::numeric_limits<int64_t>::max());
    EXPECT_TRUE(saturated);
    // The flag argument may be left out, and a negative overflow stops at the lower limit.
    hostile[0] = -(int64_t{1} << 62);
    EXPECT_EQ(domain::Amount(hostile), std::numeric_limits<int64_t>::min());
}

TEST(Money, DerivedTables) {
    const CountTbl26 table = sequence26();
    // Bills: main + overflow; coins: main + spare + overflow.
    EXPECT_EQ(domain::ToCountTbl10(table),
              (CountTbl10{1 + 17, 2 + 18, 3 + 19, 4 + 20, 5 + 11 + 21, 6 + 12 + 22, 7 + 13 + 23,
                          8 + 14 + 24, 9 + 15 + 25, 10 + 16 + 26}));
    const CountTbl16 first16 = domain::ToCountTbl16(table);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(first16[i], i + 1);
}

TEST(Money, ExchangePatterns) {
    const struct {
        int64_t moneyType;
        int64_t pattern;
        // Pairs of table index and piece count; a pattern with a single denomination fills its
        // second pair with a zero count.
        std::array<std::pair<int, int64_t>, 2> pieces;
        bool found;
    } cases[] = {
        {10000, 1, {{{3, 10}, {3, 0}}}, true}, {10000, 2, {{{1, 1}, {3, 5}}}, true},
        {10000, 0, {{{1, 1}, {3, 5}}}, true},  {5000, 1, {{{3, 5}, {3, 0}}}, true},
        {2000, 2, {{{3, 2}, {3, 0}}}, true},   {1000, 2, {{{4, 1}, {5, 5}}}, true},
        {500, 1, {{{5, 5}, {5, 0}}}, true},    {100, 1, {{{7, 10}, {7, 0}}}, true},
        {100, 2, {{{6, 1}, {7, 5}}}, true},    {50, 2, {{{7, 5}, {7, 0}}}, true},
        {10, 1, {{{9, 10}, {9, 0}}}, true},    {10, 2, {{{8, 1}, {9, 5}}}, true},
        {5, 1, {{{0, 0}, {0, 0}}}, false},     {1, 2, {{{0, 0}, {0, 0}}}, false},
        {3000, 1, {{{0, 0}, {0, 0}}}, false},
    };
    for (const auto& c : cases) {
        CountTbl16 expected{};
        // Adding instead of assigning lets the filler repeat an index: {3, 10} then {3, 0} still
        // leaves ten 1000-yen bills.
        for (const auto& [index, count] : c.pieces) expected[index] += count;
        const auto data = domain::GetExchangeData(c.moneyType, c.pattern);
        EXPECT_EQ(data.CountTbl, expected) << c.moneyType << "/" << c.pattern;
        EXPECT_EQ(data.Found, c.found) << c.moneyType << "/" << c.pattern;
    }
}

TEST(Money, MoneyListNamesEveryEntry) {
    const MoneyList list = domain::NewMoneyList(sequence26());
    EXPECT_EQ(list.M10000, 1);
    EXPECT_EQ(list.M1, 10);
    EXPECT_EQ(list.S500, 11);
    EXPECT_EQ(list.S1, 16);
    EXPECT_EQ(list.A10000, 17);
    EXPECT_EQ(list.A1, 26);
}

TEST(Money, RecordKeysInWireOrder) {
    SortInfoTbl sort;
    sort.SortType = 3;
    sort.Amount = 10000;
    sort.CountTbl[0] = 1;
    sort.ExCountTbl[0] = 1;
    EXPECT_EQ(json::Encode(sort),
              R"({"sortType":3,"amount":10000,"countTbl":[1,0,0,0,0,0,0,0,0,0],)"
              R"("exCountTbl":[1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]})");

    CashInfoTblInfo info;
    info.InfoType = 2;
    // The first 22 characters end just after the second key, which is enough to pin the order of
    // the first two.
    EXPECT_EQ(json::Encode(info).substr(0, 22), R"({"infoType":2,"amount")");

    OutStatusCashInfoTbl out;
    out.Amount = 600;
    out.CountTbl[10] = 1;
    out.CountTbl[5] = 1;
    EXPECT_EQ(json::Encode(out), R"({"amount":600,"countTbl":[0,0,0,0,0,1,0,0,0,0,1,0,0,0,0,0]})");
}

TEST(Money, FixedTablesArePaddedOrCutOnInput) {
    SortInfoTbl sort;
    ASSERT_TRUE(json::Decode(R"({"sortType":1,"amount":5,"countTbl":[0,0,0,0,0,0,0,0,0,5,7,7],)"
                             R"("exCountTbl":[2]})",
                             sort)
                    .Ok());
    EXPECT_EQ(sort.CountTbl, (CountTbl10{0, 0, 0, 0, 0, 0, 0, 0, 0, 5}));
    EXPECT_EQ(sort.ExCountTbl[0], 2);
    // 2 x 10000: the 25 entries absent from the input add nothing.
    EXPECT_EQ(domain::Amount(sort.ExCountTbl), 20000);
}

}  // namespace
