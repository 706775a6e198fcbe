/*
 * Covers the sum of cash sales and the manager that plans exchanges from the stock in the safe and
 * the engine's settings. The tests first store the stock and the change reserve, then ask for
 * plans and compare the target amount and the count per place. A negative target means cash has to
 * leave the safe, and its counts are negative too.
 */
#include "usecases/reverse_exchange_calculation_manager.h"

#include <gtest/gtest.h>

#include "support/engine_fixture.h"

namespace {

SalesTypeTbl salesRow(int64_t salesType, int64_t paymentType, int64_t amount) {
    return {salesType, paymentType, amount, 1};
}

TEST(CashSalesAmountTest, OnlyCashPaymentsOfTheFirstFourSalesTypesCount) {
    InfoSales sales;
    EXPECT_EQ(CashSalesAmount(sales), 0);  // no table at all
    sales.SalesTypeTbl = std::vector<SalesTypeTbl>{salesRow(0, 0, 1000),  salesRow(3, 0, 200),
                                                   salesRow(4, 0, 50000),  // type 4: no sale
                                                   salesRow(1, 1, 70000),  // card
                                                   salesRow(2, 0, 30),    salesRow(-1, 0, 9000)};
    // 1000 + 200 + 30 = 1230. Sales types 4 and -1 lie outside the range 0 to 3, and the 70000 row
    // has payment type 1 instead of 0.
    EXPECT_EQ(CashSalesAmount(sales), 1230);
}

class ReverseExchangeManagerTest : public EngineFixture {
  protected:
    ReverseExchangeCalculationManager manager{logger, safe, engine};
};

TEST_F(ReverseExchangeManagerTest, WorksOnTheCashOnHandAndTheChangeReserve) {
    safe.UpdateAllLogicalCashAvailable(ctx, sortRecord(0, ex({{1, 1}, {3, 30}})));
    // The setting is read, changed and written back whole, so fields other than these two counts
    // keep their values.
    MoneySetting setting = engine.GetMoneySetting();
    setting.ChangeReserveCount.M5000Count = 2;
    setting.ChangeReserveCount.M1000Count = 20;
    engine.SetMoneySetting(setting);

    const auto reserve = manager.BaseExchange(ctx, calculation::reverse::kBillsToReserve);
    ASSERT_TRUE(reserve);
    // Reserve minus stock: 2 x 5000 + 20 x 1000 = 30000 against 5000 + 30 x 1000 = 35000.
    EXPECT_EQ(reserve->TargetAmount, -5000);
    EXPECT_EQ(reserve->ExchangeExCountTbl, ex({{1, -1}}));

    // The uncollected sales: what was collected already is taken off, even below zero.
    safe.UpdateSalesCompleteAmount(ctx, 8000);
    const auto uncollected =
        manager.SalesMoneyExchange(ctx, calculation::reverse::kCashSalesUncollected, 6000, false);
    ASSERT_TRUE(uncollected);
    // 6000 in sales minus 8000 already collected gives -2000, paid as two 1000-yen notes.
    EXPECT_EQ(uncollected->TargetAmount, -2000);
    EXPECT_EQ(uncollected->ExchangeExCountTbl, ex({{3, -2}}));
    const auto sales =
        manager.SalesMoneyExchange(ctx, calculation::reverse::kCashSales, 6000, false);
    ASSERT_TRUE(sales);
    // This type ignores the 8000 collected, so the full 6000 is split into one 5000-yen and one
    // 1000-yen note.
    EXPECT_EQ(sales->ExchangeExCountTbl, ex({{1, 1}, {3, 1}}));
}

}  // namespace
