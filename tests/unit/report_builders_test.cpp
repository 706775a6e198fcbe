// The report builders: the position of every number is the print service's contract.

#include "usecases/report_builders.h"

#include <gtest/gtest.h>

#include <numeric>

#include "support/fake_logger.h"
#include "usecases/print_data_manager.h"

namespace {

// Supplies the logger and context the builders take. The aggregates are built in each test, so no
// counts carry over from one test to another.
class ReportBuildersTest : public ::testing::Test {
  protected:
    // Some of everything, so sections and totals differ from one another.
    static AggregateSafeInfo someAggregate() {
        AggregateSafeInfo agg;
        // Each table follows its own formula, so a builder that reads the wrong one gives
        // different numbers. Place 7, for example, gets 8 before, 14 before replenishing, 1
        // replenished, 4 before collecting, 2 collected, 23 after and 1 from sales.
        for (std::size_t i = 0; i < 26; ++i) {
            const auto n = static_cast<int64_t>(i);
            agg.BeforeAmountCountTbl[i] = n + 1;
            agg.BeforeReplenishCountTbl[i] = 2 * n;
            agg.ReplenishCountTbl[i] = n % 3;
            agg.BeforeCollectCountTbl[i] = n % 4 + 1;
            agg.CollectCountTbl[i] = n % 5;
            agg.AfterAmountCountTbl[i] = 30 - n;
            agg.SalesCollectCountTbl[i] = n % 2;
        }
        return agg;
    }

    FakeLogger logger;
    KorContext ctx;
};

TEST_F(ReportBuildersTest, EveryReportHasItsLengthAndAZeroAggregateGivesZeros) {
    const AggregateSafeInfo zero;
    const report::NumInfoTbl cashCount = report::CashCountReport(logger, ctx, zero);
    // Compares the whole table, which fixes both the length of 70 and the zeros; the other reports
    // are checked for length alone.
    EXPECT_EQ(cashCount, report::NumInfoTbl(70, 0));
    EXPECT_EQ(report::SummarySalesReport(logger, ctx, {}).size(), 12u);
    EXPECT_EQ(report::BillReplenishReport(logger, ctx, zero).size(), 18u);
    EXPECT_EQ(report::CoinUnitReport(logger, ctx, zero, {}, 11).size(), 54u);
    EXPECT_EQ(report::CashSalesCollectReport(logger, ctx, zero, 0).size(), 72u);
    EXPECT_EQ(report::CoinUnitDiffReport(logger, ctx, {}).size(), 18u);
    EXPECT_EQ(report::SummaryReport(logger, ctx, zero, {}, {}).size(), 112u);
    EXPECT_EQ(report::ReplenishReport(logger, ctx, zero).size(), 42u);
    EXPECT_TRUE(logger.Contains("キャッシュカウントレポート作成データ ---"));
    EXPECT_TRUE(logger.Contains("  釣銭準備金 : 0"));
}

TEST_F(ReportBuildersTest, TotalsRepeatWhereTheTemplatesShowThemTwice) {
    const AggregateSafeInfo agg = someAggregate();
    const report::NumInfoTbl cashCount = report::CashCountReport(logger, ctx, agg);
    EXPECT_EQ(cashCount[67], cashCount[66]);
    EXPECT_EQ(cashCount[68], cashCount[52]);
    // The end iterator is exclusive, so this adds positions 59 to 64. The int64_t start value
    // makes the sum run in 64 bits instead of int.
    EXPECT_EQ(cashCount[65], std::accumulate(cashCount.begin() + 59, cashCount.begin() + 65,
                                             int64_t{0}));
    const report::NumInfoTbl summary = report::SummaryReport(logger, ctx, agg, {}, {});
    EXPECT_EQ(summary[111], summary[66]);
    const report::NumInfoTbl sales = report::CashSalesCollectReport(logger, ctx, agg, 1234);
    EXPECT_EQ(sales[70], sales[69]);
    // The sales amount is passed in separately and not derived from the aggregate, so the same
    // 1234 must appear at both of its positions.
    EXPECT_EQ(sales[27], 1234);
    EXPECT_EQ(sales[71], 1234);
}

// Spare 500, 50 and 5-yen coins have no column of their own but count in the yen totals over
// all 26 places.
TEST_F(ReportBuildersTest, SpareFiftiesAndFivesCountOnlyInTheFullTotals) {
    AggregateSafeInfo agg;
    agg.ReplenishCountTbl[10] = 1;  // spare 500
    agg.ReplenishCountTbl[12] = 1;  // spare 50
    agg.ReplenishCountTbl[14] = 1;  // spare 5
    const report::NumInfoTbl cashCount = report::CashCountReport(logger, ctx, agg);
    // The loop covers the per-denomination columns where a misplaced spare coin would show up as a
    // 1.
    for (std::size_t i = 13; i <= 25; ++i) EXPECT_EQ(cashCount[i], 0) << i;
    // 500 + 50 + 5 = 555: the yen total includes the three coins that the cash count columns leave
    // out.
    EXPECT_EQ(report::ReplenishReport(logger, ctx, agg)[40], 555);
    const report::NumInfoTbl replenish = report::ReplenishReport(logger, ctx, agg);
    EXPECT_EQ(replenish[14], 1);  // ten columns: 500 yen, main and spare together
}

TEST_F(ReportBuildersTest, CoinUnitReportsShowTheReservePutInAndWhatCameOut) {
    AggregateSafeInfo agg;
    agg.BeforeAmountCountTbl[5] = 10;  // main 100-yen coins before
    agg.AfterAmountCountTbl[5] = 50;
    agg.ReplenishCountTbl[0] = 7;  // a 10000-yen deposit the unit report does not show
    CountTbl16 reserve{};
    // Places 4 to 9 are the main coins from 500 yen down to 1 yen; the other reserve entries stay
    // zero from the initialiser.
    for (std::size_t i = 4; i <= 9; ++i) reserve[i] = 50;
    // For report 11 the put-in section starts at position 13, so place 5 lands at 18, and the
    // counts before start at 26, so place 5 lands at 31. The put-in counts come from the reserve,
    // which is why the deposit of 7 notes is missing at 13.
    const report::NumInfoTbl main = report::CoinUnitReport(logger, ctx, agg, reserve, 11);
    EXPECT_EQ(main[18], 50);
    EXPECT_EQ(main[31], 10);
    EXPECT_EQ(main[13], 0);
    // 50 x 666 = 33300 yen, the reserve of all six coins.
    EXPECT_EQ(main[52], 50 * (500 + 100 + 50 + 10 + 5 + 1));

    // Report 14 takes the put-in section from the replenish counts instead: 7 notes at position
    // 13, none at 18, and 7 x 10000 yen in total. The reserve has no influence here.
    const report::NumInfoTbl manual = report::CoinUnitReport(logger, ctx, agg, reserve, 14);
    EXPECT_EQ(manual[13], 7);  // unchanged
    EXPECT_EQ(manual[18], 0);
    EXPECT_EQ(manual[52], 70000);
}

// Report 0 counts every sale, report 18 only sales type 0, with slots of its own; amounts are
// copied as received.
TEST_F(ReportBuildersTest, SalesFillTheirSlotsAsEachReportCountsThem) {
    ResultGetSalesinfo info;
    // Each row is sales type, payment type, amount and count. The last row is negative in both
    // amount and count, so it reduces the totals.
    info.InfoSales.SalesTypeTbl = std::vector<SalesTypeTbl>{
        {0, 0, 1000, 2}, {1, 0, 500, 1}, {0, 3, 300, 1}, {0, 5, 70, 1}, {0, 1, -200, -1}};
    const SummarySales daily = SalesBySlot(info);
    // Payment type 0 adds up over sales types 0 and 1: 1000 + 500. Payment type 3 goes to slot 2
    // and type 1 to slot 1, giving 1500 + 300 - 200 = 1600.
    EXPECT_EQ(daily.Amount[0], 1500);
    EXPECT_EQ(daily.Amount[2], 300);
    EXPECT_EQ(daily.Amount[1], -200);
    EXPECT_EQ(daily.TotalAmount, 1600);  // the payment type 5 entry is skipped
    const SummarySales summary = SalesBySlotForSummary(info);
    // The 500 of sales type 1 is left out here. Payment type 3 now has slot 3 and type 5 has slot
    // 4, so the total is 1000 - 200 + 300 + 70 = 1170.
    EXPECT_EQ(summary.Amount[0], 1000);
    EXPECT_EQ(summary.Amount[3], 300);
    EXPECT_EQ(summary.Amount[4], 70);
    EXPECT_EQ(summary.TotalAmount, 1170);

    const report::NumInfoTbl sales = report::SummarySalesReport(logger, ctx, daily);
    // Slots are written as pairs of amount and count, with the total pair after the used ones: the
    // counts 3 - 1 + 1 give 3. Unused positions stay zero.
    EXPECT_EQ(sales, (report::NumInfoTbl{1500, 3, -200, -1, 300, 1, 1600, 3, 0, 0, 0, 0}));
    const report::NumInfoTbl receipt = report::SummaryReport(logger, ctx, {}, {}, summary);
    // Just the first twelve positions are compared, where the sales pairs stand; slot 2 has no
    // sale and keeps its zero pair.
    EXPECT_EQ((report::NumInfoTbl(receipt.begin(), receipt.begin() + 12)),
              (report::NumInfoTbl{1000, 2, -200, -1, 0, 0, 300, 1, 70, 1, 1170, 3}));
}

}  // namespace
