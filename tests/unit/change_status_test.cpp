/*
 * Checks the reports that ChangeStatus builds from the cash records in the store. Each test first
 * stores a deposit, a payout or a bill box record, then asks the builder for a report by sequence
 * number and compares the supply type, the trade totals and the six cash rows. Money going out is
 * negative in supply reports but positive in the exchange payment. A refund takes two steps:
 * SetRefund keeps the unpaid remainder in the builder, and a later supply report reads it from
 * there.
 */
#include "usecases/change_status.h"

#include <gtest/gtest.h>

#include "domain/json_mapping.h"
#include "support/engine_fixture.h"

namespace {

// 26-entry places of the coins used below.
constexpr int kMain100 = 5;
// Both 100-yen places fold into place 5 of the ten-place table, so a count there is the sum of
// main and spare coins.
constexpr int kSpare100 = 11;

class ChangeStatusTest : public EngineFixture {
  protected:
    // Amount and the ten-place table are derived from the 26-place counts, so the three parts of a
    // stored record agree.
    void storeIn(const CountTbl26& counts) {
        StatusIndata in;
        in.Amount = domain::Amount(counts);
        in.CountTbl = domain::ToCountTbl10(counts);
        in.ExCountTbl = counts;
        store.UpdateStatusInData(ctx, in);
    }
    // Payouts are stored with positive counts; turning them negative is left to the builder.
    void storeOut(const CountTbl26& counts) {
        StatusOutdata out;
        out.Amount = domain::Amount(counts);
        out.CountTbl = domain::ToCountTbl10(counts);
        out.ExCountTbl = counts;
        store.UpdateStatusOutData(ctx, out);
    }
    const std::vector<CashInfoTblInfo>& rows(const RequestChangeSupply& r) {
        // The row table must be set. The returned reference points into r, so the report has to
        // outlive it, which is why the tests keep each report in a named variable.
        return *r.InfoTrade.CashInfoTbl;
    }

    // The base class is constructed first, so the members passed here already exist. GoogleTest
    // makes a new fixture for each test, so a refund kept in the builder does not reach the next
    // one.
    ChangeStatus builder{logger, safe, store, engine};
};

CountTbl26 negate(CountTbl26 t) {
    for (auto& v : t) v = -v;
    return t;
}

TEST_F(ChangeStatusTest, AfterAConfirmedReplenishmentTheDepositIsReportedAlone) {
    const CountTbl26 deposit = ex({{3, 2}, {kMain100, 10}});  // 3000 yen
    storeIn(deposit);
    storeOut(ex({{3, 1}}));  // an older payout must not show

    const RequestChangeSupply r = builder.RequestChangeSupply(ctx, 12, 1);
    EXPECT_EQ(r.SupplyType, 11);
    EXPECT_EQ(r.InfoTrade.DepositAmount, 3000);
    EXPECT_EQ(r.InfoTrade.BillingAmount, 3000);
    EXPECT_EQ(r.InfoTrade.PaymentPlanAmount, 0);
    EXPECT_EQ(r.InfoTrade.PaymentAmount, 0);
    EXPECT_EQ(r.InfoTrade.PayoutBlance, 0);
    ASSERT_EQ(rows(r).size(), 6u);
    EXPECT_EQ(rows(r)[0], (CashInfoTblInfo{0, 3000, domain::ToCountTbl10(deposit), deposit}));
    // Rows without money are still sent, zeroed but numbered, so a row's index always equals its
    // InfoType.
    for (int i = 1; i < 6; ++i) EXPECT_EQ(rows(r)[i], CashInfoTblInfo{i}) << "row " << i;
    EXPECT_EQ(r.RequestInfo.RequestId.rfind("KorMoney_", 0), 0u);
    EXPECT_EQ(r.InfoSafe.SortInfotbl.size(), 11u);
    EXPECT_EQ(r.InfoSafe.SortInfotbl[3].SortType, 3);
}

TEST_F(ChangeStatusTest, AfterACollectionPayoutTheMoneyTakenIsNegated) {
    const CountTbl26 paid = ex({{1, 1}});  // one 5000-yen note
    storeOut(paid);

    const RequestChangeSupply r = builder.RequestChangeSupply(ctx, 18, 1);
    EXPECT_EQ(r.SupplyType, 13);
    // Serves as a pattern for the planned row 1 and the paid row 2, which differ only in InfoType.
    const CashInfoTblInfo taken{0, -5000, domain::ToCountTbl10(negate(paid)), negate(paid)};
    EXPECT_EQ(rows(r)[1], (CashInfoTblInfo{1, taken.Amount, taken.CountTbl, taken.ExCountTbl}));
    EXPECT_EQ(rows(r)[2], (CashInfoTblInfo{2, taken.Amount, taken.CountTbl, taken.ExCountTbl}));
    EXPECT_EQ(r.InfoTrade.BillingAmount, -5000);
    EXPECT_EQ(r.InfoTrade.DepositAmount, 0);
    EXPECT_EQ(r.InfoTrade.PaymentPlanAmount, -5000);
    EXPECT_EQ(r.InfoTrade.PaymentAmount, -5000);
}

TEST_F(ChangeStatusTest, EachStepFillsItsOwnRows) {
    storeIn(ex({{3, 1}}));   // in: 1000
    storeOut(ex({{6, 6}}));  // out: 300
    OutStatus box;
    box.Amount = 20000;
    box.ExCountTbl = ex({{16, 2}});
    box.CountTbl = domain::ToCountTbl10(box.ExCountTbl);
    store.UpdateStatusBillBox(ctx, box);  // bill box: 20000
    // All three records are filled before the loop, so an expected zero means that the step
    // ignores a record, not that none was there. Sequence 17 takes the 20000 from the bill box
    // instead of the payout. Sequences 0, 29 and 38 give supply type 0 and empty rows.
    const struct {
        int64_t sequence;
        int64_t supplyType;
        int64_t row0, row1, row2;
    } cases[] = {
        {4, 10, 1000, 0, 0},
        {5, 10, 0, 0, 0},
        {9, 15, 1000, -300, -300},
        {15, 15, 1000, -300, -300},
        {12, 11, 1000, 0, 0},
        {16, 20, 0, 0, 0},
        {17, 17, 0, -20000, -20000},
        {18, 13, 0, -300, -300},
        {22, 13, 0, -300, -300},
        {23, 13, 0, -300, -300},
        {24, 13, 0, -300, -300},
        {25, 13, 0, -300, -300},
        {26, 14, 1000, -300, -300},
        {28, 19, 1000, -300, -300},
        {0, 0, 0, 0, 0},
        {29, 0, 0, 0, 0},
        {38, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sequence);
        const RequestChangeSupply r = builder.RequestChangeSupply(ctx, c.sequence, 1);
        EXPECT_EQ(r.SupplyType, c.supplyType);
        EXPECT_EQ(rows(r)[0].Amount, c.row0);
        EXPECT_EQ(rows(r)[1].Amount, c.row1);
        EXPECT_EQ(rows(r)[2].Amount, c.row2);
        EXPECT_EQ(rows(r)[5].Amount, 0);
        // The rows are already signed, so billing is a plain sum: for sequence 9 it is 1000 +
        // (-300) = 700.
        EXPECT_EQ(r.InfoTrade.BillingAmount, c.row0 + c.row2);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(rows(r)[i].InfoType, i);
    }
}

TEST_F(ChangeStatusTest, ARefundRemainderIsReportedWithItsBalance) {
    // Planned: 1000 yen as ten 100-yen coins (amount 0 in the request); paid: 600.
    RequestOutStart plan;
    plan.OutMode = 1;
    plan.OutStatusCashInfoTbl.CountTbl[kMain100] = 10;
    OutStatus paid;
    paid.ExCountTbl = ex({{kMain100, 6}});
    paid.Amount = 600;
    // The planned yen come from the last argument because the request amount is 0. The remainder
    // is 1000 - 600 = 400 yen and 10 - 6 = 4 coins.
    builder.SetRefund(ctx, plan, paid, 1000);
    EXPECT_EQ(builder.RefundInfo().Amount, 400);
    EXPECT_EQ(builder.RefundInfo().ExCountTbl, ex({{kMain100, 4}}));
    EXPECT_EQ(builder.RefundInfo().CountTbl[5], 4);
    EXPECT_TRUE(logger.Contains("korMoneyHandler refundInfo="));

    storeOut(paid.ExCountTbl);
    const RequestChangeSupply r = builder.RequestChangeSupply(ctx, 45, 0);
    EXPECT_EQ(r.SupplyType, 7);
    // Paid less planned, both negative: -600 - (-400) = -200.
    EXPECT_EQ(r.InfoTrade.PayoutBlance, -200);
    EXPECT_EQ(rows(r)[1].Amount, -400);
    EXPECT_EQ(rows(r)[1].ExCountTbl, ex({{kMain100, -4}}));
    EXPECT_EQ(rows(r)[2].Amount, -600);
    EXPECT_EQ(rows(r)[5].Amount, -600);
    EXPECT_EQ(rows(r)[5].InfoType, 5);

    // Paid in full: no remainder row.
    const RequestChangeSupply full = builder.RequestChangeSupply(ctx, 45, 1);
    // The remainder is still held in the builder, but with 1 as the last argument it is not used:
    // row 1 shows the full payout and row 5 stays zero.
    EXPECT_EQ(full.SupplyType, 8);
    EXPECT_EQ(rows(full)[1].Amount, -600);
    EXPECT_EQ(rows(full)[5].Amount, 0);
    EXPECT_EQ(full.InfoTrade.PayoutBlance, 0);
}

TEST_F(ChangeStatusTest, RefundCountsBalanceMainAgainstSpareCoins) {
    // Planned less paid is taken for each place. If one place is negative and the other positive,
    // the surplus is set off against the shortage, and no result goes below zero.
    const struct {
        int64_t planMain, planSpare, paidMain, paidSpare;
        int64_t main, spare;
    } cases[] = {
        {2, 3, 3, 0, 0, 2},  // main -1, spare 3: the extra main coin paid a spare one
        {3, 0, 0, 2, 1, 0},  // paid from the spare stock: 3 planned, 2 paid, 1 owed
        {0, 0, 1, 1, 0, 0},  // both -1: more paid than planned, nothing owed
        {1, 0, 0, 3, 0, 0},  // spare -3 outweighs main 1: nothing owed, never negative
        {5, 6, 5, 6, 0, 0},  // paid as planned
        {4, 2, 1, 0, 3, 2},  // paid short in both places: nothing to net
    };
    for (const auto& c : cases) {
        // c is a reference into the array, so its address less the start of the array gives the
        // case number.
        SCOPED_TRACE(::testing::Message() << "case " << (&c - cases));
        RequestOutStart plan;
        plan.OutStatusCashInfoTbl.CountTbl[kMain100] = c.planMain;
        plan.OutStatusCashInfoTbl.CountTbl[kSpare100] = c.planSpare;
        OutStatus paid;
        paid.ExCountTbl[kMain100] = c.paidMain;
        paid.ExCountTbl[kSpare100] = c.paidSpare;
        // The builder is reused for all cases, so each call has to replace the earlier remainder
        // and not add to it.
        builder.SetRefund(ctx, plan, paid, 0);
        const CashInfoTblInfo refund = builder.RefundInfo();
        EXPECT_EQ(refund.ExCountTbl[kMain100], c.main);
        EXPECT_EQ(refund.ExCountTbl[kSpare100], c.spare);
        EXPECT_EQ(refund.CountTbl[5], c.main + c.spare);  // the 100-yen coins still owed
        EXPECT_EQ(refund.Amount, 0);                      // nothing planned in yen: never negative
    }
}

TEST_F(ChangeStatusTest, AnExchangeBookedAsASaleReportsThePayoutAndTheSales) {
    const CountTbl26 in = ex({{0, 1}});                   // 10000 in
    const CountTbl26 out = ex({{3, 9}, {kMain100, 10}});  // 10000 out
    storeIn(in);
    storeOut(out);
    ResultGetSalesinfo sales;
    sales.InfoSales.SalesAmount = 1200;
    sales.InfoSales.ExchangeTotal = 300;
    sales.InfoSales.SalesTypeTbl = std::vector<SalesTypeTbl>{{1, 2, 1200, 3}};

    const RequestChangePayment r = builder.RequestChangePayment(ctx, 5, sales);
    // The payout is added to the exchange total of the sales: 300 + 10000 = 10300. SalesAmount
    // stays as it was.
    EXPECT_EQ(r.InfoSales.ExchangeTotal, 10300);
    EXPECT_EQ(r.InfoSales.SalesAmount, 1200);
    EXPECT_EQ(r.InfoTrade.DepositAmount, 10000);
    EXPECT_EQ(r.InfoTrade.PaymentAmount, 10000);
    EXPECT_EQ(r.InfoTrade.BillingAmount, 0);
    EXPECT_EQ((*r.InfoTrade.CashInfoTbl)[2].ExCountTbl, out);  // not negated
    const std::string text = json::Encode(r);
    const std::string head = R"({"requestInfo":{"processId":")";
    // rfind with position 0 tests for a prefix. The process id after it is not fixed, so the rest
    // of the text is searched in pieces.
    EXPECT_EQ(text.rfind(head, 0), 0u) << text;
    EXPECT_NE(text.find(R"("},"tradeType":9,"requestId":"EXCHANGE","resultCode":5,"infoTrade":{)"
                        R"("statusTrade":false,"typeTrade":false,"billingAmount":0,)"
                        R"("depositAmount":10000,"paymentPlanAmount":0,"paymentAmount":10000,)"
                        R"("payoutBlance":0,"paymentType":0,"cashInfoTbl":[{"infoType":0,)"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(R"("infoSales":{"salesAmount":1200,"exchangeTotal":10300,"salesTypeTbl":)"
                        R"([{"salesType":1,"paymentType":2,"amount":1200,"count":3}]},)"
                        R"("infoSafe":{"currentStatusTbl":[)"),
              std::string::npos)
        << text;
    // Without the flag, requestId follows tradeType directly, as matched above; once set,
    // cancelFlag appears between the two.
    RequestChangePayment cancelled = r;
    cancelled.CancelFlag = true;
    EXPECT_NE(json::Encode(cancelled).find(R"("tradeType":9,"cancelFlag":true,"requestId")"),
              std::string::npos);
}

}  // namespace
