#include "usecases/current_status.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// Shortage entries 0 (caution) and 1 (error), excess entries 0 and 1.
struct Limits {
    RegisterDataTbl& short0;
    RegisterDataTbl& short1;
    ExRegisterDataTbl& excess0;
    ExRegisterDataTbl& excess1;
};

struct Case {
    const char* name;
    bool billBox;
    bool coinBox;
    std::function<void(Limits&, MoneyList&)> setup;
    CurrentStatusTbl levels;
    int64_t error;
};

TEST(CurrentStatus, LevelTableAndErrorChoice) {
    const Case cases[] = {
        {"all limits 0",
         true,
         true,
         [](Limits&, MoneyList& m) {
             m.M10000 = 0;
             m.A500 = kMax;
             m.M1 = -5;
         },
         {},
         0},
        {"coin shortage counts spare",
         false,
         false,
         [](Limits& l, MoneyList& m) {
             l.short0.M100Count = 5;
             m.M100 = 3;
             m.S100 = 4;
         },
         {},
         0},
        {"coin short with spare too",
         false,
         false,
         [](Limits& l, MoneyList& m) {
             l.short0.M100Count = 5;
             m.M100 = 3;
             m.S100 = 1;
         },
         {0, 0, 0, 0, 0, 1, 0, 0, 0, 0},
         52},
        {"bill shortage ignores spare-like fields",
         false,
         false,
         [](Limits& l, MoneyList& m) {
             l.short0.M10000Count = 5;
             m.M10000 = 4;
             m.A10000 = 100;
         },
         {1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         47},
        {"level 2 beats 1",
         false,
         false,
         [](Limits& l, MoneyList& m) {
             l.short0.M1000Count = 10;
             l.short1.M1000Count = 5;
             m.M1000 = 2;
         },
         {0, 0, 0, 2, 0, 0, 0, 0, 0, 0},
         21},
        {"shortage error beats excess caution",
         false,
         false,
         [](Limits& l, MoneyList& m) {
             l.excess0.M10000Count = 40;
             m.M10000 = 50;
             l.short1.M100Count = 10;
             m.M100 = 0;
         },
         {3, 0, 0, 0, 0, 2, 0, 0, 0, 0},
         23},
        {"two excess errors: larger denomination",
         false,
         false,
         [](Limits& l, MoneyList& m) {
             l.excess1.M10Count = 500;
             m.M10 = 900;
             l.excess1.M5000Count = 50;
             m.M5000 = 100;
             l.short1.M10000Count = 1;
         },
         {2, 4, 0, 0, 0, 0, 0, 4, 0, 0},
         29},
        {"excess caution of the smallest coin",
         false,
         false,
         [](Limits& l, MoneyList& m) {
             l.excess0.M1Count = 100;
             m.M1 = 101;
         },
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 3},
         66},
        {"limits equal to the count",
         false,
         false,
         [](Limits& l, MoneyList& m) {
             m.M2000 = 7;
             l.short0.M2000Count = 7;
             l.short1.M2000Count = 7;
             l.excess0.M2000Count = 7;
             l.excess1.M2000Count = 7;
             m.M50 = 20;
             m.S50 = 5;
             l.short0.M50Count = 25;
         },
         {},
         0},
        {"coin excess on main only: spare and box ignored",
         false,
         false,
         [](Limits& l, MoneyList& m) {
             l.excess0.M500Count = 10;
             l.excess0.CoinOverBox = 1;
             m.M500 = 10;
             m.S500 = 100;
             m.A500 = 1000;
         },
         {},
         0},
        {"coin excess on main",
         false,
         false,
         [](Limits& l, MoneyList& m) {
             l.excess0.M500Count = 10;
             m.M500 = 11;
         },
         {0, 0, 0, 0, 3, 0, 0, 0, 0, 0},
         61},
        {"coin excess on box ignores main",
         false,
         true,
         [](Limits& l, MoneyList& m) {
             l.excess0.M500Count = 10;
             m.M500 = 1000;
             m.A500 = 10;
         },
         {},
         0},
        {"bill box sum gives 68 whatever single limits say",
         true,
         false,
         [](Limits& l, MoneyList& m) {
             m.A10000 = m.A5000 = m.A2000 = m.A1000 = 10;
             l.excess1.BillOverBox = 39;
             l.excess1.M10000Count = 100;
             l.short1.M5000Count = 5;
             l.excess0.M1000Count = 5;
         },
         {4, 4, 4, 4, 0, 0, 0, 0, 0, 0},
         68},
        {"bill box sum equal to the limit",
         true,
         false,
         [](Limits& l, MoneyList& m) {
             m.A10000 = m.A5000 = m.A2000 = m.A1000 = 10;
             l.excess1.BillOverBox = 40;
         },
         {},
         0},
        {"bill box limit ignored without bill box type",
         false,
         true,
         [](Limits& l, MoneyList& m) {
             m.A10000 = 1000;
             l.excess1.BillOverBox = 1;
         },
         {},
         0},
        {"bill box caution 69",
         true,
         false,
         [](Limits& l, MoneyList& m) {
             m.A1000 = 31;
             l.excess0.BillOverBox = 30;
             l.short0.M100Count = 1;
         },
         {3, 3, 3, 3, 0, 1, 0, 0, 0, 0},
         69},
        {"bill shortage breaks the all-bills caution",
         true,
         false,
         [](Limits& l, MoneyList& m) {
             m.A1000 = 31;
             l.excess0.BillOverBox = 30;
             l.short1.M10000Count = 1;
         },
         {2, 3, 3, 3, 0, 0, 0, 0, 0, 0},
         18},
        {"coin box error 38",
         false,
         true,
         [](Limits& l, MoneyList& m) {
             m.A100 = 30;
             m.A1 = 30;
             l.excess1.CoinOverBox = 59;
         },
         {0, 0, 0, 0, 4, 4, 4, 4, 4, 4},
         38},
        {"coin box caution 67",
         false,
         true,
         [](Limits& l, MoneyList& m) {
             m.A5 = 60;
             l.excess0.CoinOverBox = 59;
             l.excess1.CoinOverBox = 60;
         },
         {0, 0, 0, 0, 3, 3, 3, 3, 3, 3},
         67},
        {"bill box error before coin box error",
         true,
         true,
         [](Limits& l, MoneyList& m) {
             m.A10000 = 2;
             m.A500 = 2;
             l.excess1.BillOverBox = 1;
             l.excess1.CoinOverBox = 1;
         },
         {4, 4, 4, 4, 4, 4, 4, 4, 4, 4},
         68},
        {"coin box error before bill box caution",
         true,
         true,
         [](Limits& l, MoneyList& m) {
             m.A10000 = 2;
             m.A500 = 2;
             l.excess0.BillOverBox = 1;
             l.excess1.CoinOverBox = 1;
         },
         {3, 3, 3, 3, 4, 4, 4, 4, 4, 4},
         38},
        {"huge main plus spare is not short",
         false,
         false,
         [](Limits& l, MoneyList& m) {
             m.M100 = kMax;
             m.S100 = kMax;
             l.short1.M100Count = 5;
         },
         {},
         0},
        {"huge box counts exceed the box limit",
         true,
         false,
         [](Limits& l, MoneyList& m) {
             m.A10000 = m.A5000 = kMax;
             l.excess1.BillOverBox = kMax;
         },
         {4, 4, 4, 4, 0, 0, 0, 0, 0, 0},
         68},
    };
    for (const auto& c : cases) {
        MoneySetting setting;
        MoneyList money;
        Limits limits{setting.ChangeShortageCount.RegisterDataTbl[0],
                      setting.ChangeShortageCount.RegisterDataTbl[1],
                      setting.ExcessChangeCount.RegisterDataTbl[0],
                      setting.ExcessChangeCount.RegisterDataTbl[1]};
        c.setup(limits, money);
        const auto status =
            NewCurrentStatus({.CoinOverFlowBoxType = c.coinBox, .BillOverFlowBoxType = c.billBox});
        const CurrentStatusTbl levels = status.makeCurrentStatusTbl(setting, money);
        EXPECT_EQ(levels, c.levels) << c.name;
        EXPECT_EQ(status.ErrorCheckCurrentStatusTbl(levels), c.error) << c.name;
    }
}

// Tables the level passes cannot all produce, to pin the order of the error choice.
TEST(CurrentStatus, ErrorChoiceOnGivenTables) {
    const struct {
        bool billBox;
        bool coinBox;
        CurrentStatusTbl levels;
        int64_t error;
    } cases[] = {
        {false, false, {2, 0, 0, 0, 0, 0, 0, 0, 0, 4}, 37},
        {false, false, {3, 1, 0, 0, 0, 0, 0, 0, 0, 0}, 57},
        {false, false, {1, 3, 0, 0, 0, 0, 0, 0, 0, 0}, 58},
        {false, false, {4, 4, 4, 4, 0, 0, 0, 0, 0, 0}, 28},
        {false, true, {4, 4, 4, 4, 0, 0, 0, 0, 0, 0}, 28},
        {false, false, {0, 0, 0, 0, 3, 3, 3, 3, 3, 3}, 61},
        {true, true, {3, 3, 3, 3, 3, 3, 3, 3, 3, 3}, 69},
        {false, true, {2, 0, 0, 0, 3, 3, 3, 3, 3, 3}, 67},
        {true, false, {4, 4, 4, 4, 4, 4, 4, 4, 4, 2}, 68},
        {false, false, {0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 56},
    };
    for (const auto& c : cases) {
        const auto status =
            NewCurrentStatus({.CoinOverFlowBoxType = c.coinBox, .BillOverFlowBoxType = c.billBox});
        EXPECT_EQ(status.ErrorCheckCurrentStatusTbl(c.levels), c.error)
            << ::testing::PrintToString(c.levels);
    }
}

// One pass marks only where its entry's limits are set, and leaves other marks alone.
TEST(CurrentStatus, ChecksKeepEarlierMarks) {
    const auto status = NewCurrentStatus({});
    MoneyList money;
    money.M10 = 3;
    money.M50 = 90;
    CurrentStatusTbl tbl{7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
    RegisterDataTbl shortage;
    shortage.M10Count = 4;
    status.CheckShortage(tbl, money, 2, shortage);
    ExRegisterDataTbl excess;
    excess.M50Count = 80;
    status.CheckExcess(tbl, money, 4, excess);
    EXPECT_EQ(tbl, (CurrentStatusTbl{7, 7, 7, 7, 7, 7, 4, 2, 7, 7}));
}

}  // namespace
