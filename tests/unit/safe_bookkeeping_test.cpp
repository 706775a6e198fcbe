// The safe bookkeeping and the cash-discrepancy check, driven through the cash engine with
// the real safe inventory, aggregates and maintenance mode.

#include "usecases/safe_bookkeeping.h"

#include <algorithm>

#include "support/engine_fixture.h"

namespace {

class BookkeepingTest : public EngineFixture {
  protected:
    void finishedDeposit(int64_t sequence, const CountTbl26& counts) {
        engine.SetSequence(ctx, sequence);
        engine.SensorCashctlNoticeInStatus(ctx, progress<InStatus>(101, 101, counts));
        engine.SensorCashctlNoticeInStatus(ctx, progress<InStatus>(103, 103, counts));
    }
    void payout(int64_t sequence, int64_t coin, int64_t bill, const CountTbl26& counts,
                const std::string& id = "OUT-1") {
        engine.SetSequence(ctx, sequence);
        engine.SensorCashctlNoticeOutStatus(ctx, progress<OutStatus>(coin, bill, counts, id), true);
    }
};

struct DepositBookingCase {
    int64_t sequence;
    std::vector<int64_t> sortTypes;  // sort types that grow by the deposit
    bool logicalCash;                // the logical cash grows too
};

TEST_F(BookkeepingTest, DepositsAreBookedBySequenceValue) {
    const CountTbl26 counts = ex({{3, 2}, {5, 1}});
    const DepositBookingCase cases[] = {
        {30, {3}, true},   {32, {3}, true}, {33, {3}, true}, {28, {6}, false},
        {10, {6}, true},   {12, {6}, true}, {38, {6}, true}, {2, {2, 6}, true},
        {4, {2, 6}, true}, {29, {3}, true}, {31, {3}, true}, {0, {}, false},
    };
    for (const DepositBookingCase& c : cases) {
        SCOPED_TRACE(c.sequence);
        std::array<int64_t, kSortTypeCount> before{};
        for (int64_t t = 0; t < kSortTypeCount; ++t) before[t] = sort(t).Amount;
        const int64_t logicalBefore = safe.GetLogicalCashAvailable(ctx).Amount;
        finishedDeposit(c.sequence, counts);
        for (int64_t t : {2, 3, 4, 6, 7, 9}) {
            const bool grows =
                std::find(c.sortTypes.begin(), c.sortTypes.end(), t) != c.sortTypes.end();
            EXPECT_EQ(sort(t).Amount - before[t], grows ? 2100 : 0) << "sort type " << t;
        }
        EXPECT_EQ(safe.GetLogicalCashAvailable(ctx).Amount - logicalBefore,
                  c.logicalCash ? 2100 : 0);
        // A fresh record for the next case, so its final notice changes it again.
        store.UpdateStatusInData(ctx, StatusIndata{});
    }
    EXPECT_TRUE(logger.Contains("- 対象無し"));
}

TEST_F(BookkeepingTest, APayoutInProgressAt22BooksNothingButTheNetsAreRecomputed) {
    safe.UpdateSortInfo(ctx, sortRecord(kSortTransactionIn, ex({{3, 3}})));
    safe.UpdateSortInfo(ctx, sortRecord(kSortReplenishmentIn, ex({{5, 4}})));
    payout(22, 201, 201, ex({{3, 1}}));
    EXPECT_EQ(sort(kSortReplenishmentOut).Amount, 0);
    EXPECT_EQ(safe.GetCollectCount(), 0);
    EXPECT_TRUE(logger.Contains("補充出金庫更新なし"));
    EXPECT_EQ(sort(kSortTransactionNet).Amount, 3000);
    EXPECT_EQ(sort(kSortReplenishmentNet).Amount, 400);

    payout(22, 204, 204, ex({{3, 1}}));
    EXPECT_EQ(sort(kSortReplenishmentOut).Amount, 1000);
    EXPECT_EQ(sort(kSortReplenishmentNet).Amount, -600);
    EXPECT_EQ(safe.GetCollectCount(), 1);
}

TEST_F(BookkeepingTest, AFinishedPayoutAt26IsWithdrawnAndCollectedAsSales) {
    payout(26, 201, 201, ex({{1, 1}}));
    EXPECT_EQ(sort(kSortSalesCollected).Amount, 0);
    payout(26, 204, 204, ex({{1, 1}}));
    EXPECT_EQ(sort(kSortReplenishmentOut).Amount, 5000);
    EXPECT_EQ(sort(kSortSalesCollected).Amount, 5000);
    EXPECT_EQ(safe.GetCollectCount(), 1);
    EXPECT_EQ(safe.GetSalesInfo().SalesCompleteCount, 1);
    EXPECT_EQ(safe.GetSalesInfo().SalesCompleteAmount, 5000);
}

TEST_F(BookkeepingTest, TheMiddleCollectionSalesMarkIsConsumedByTheFirstWithdrawal) {
    safe.UpdateSortInfo(ctx, sortRecord(kSortCashOnHand, ex({{3, 10}})));
    safe.UpdateSortInfo(ctx, sortRecord(kSortTransactionIn, ex({{3, 2}})));
    safe.UpdateBalanceInfo(ctx);
    RequestMoneyCollect request;
    request.StatusMode = 1;
    request.SalesAmount = 5000;
    engine.MiddleAndSalesCollect(ctx, request);
    ASSERT_EQ(engine.GetTempCollectAndSales().SpecialSequence, 48);

    payout(18, 201, 201, ex({{3, 2}}), "M-1");  // still running: no withdrawal, mark kept
    EXPECT_EQ(engine.GetTempCollectAndSales().SpecialSequence, 48);
    payout(18, 204, 204, ex({{3, 5}}), "M-1");
    EXPECT_EQ(sort(kSortSalesCollected).Amount, 2000);
    EXPECT_EQ(engine.GetTempCollectAndSales(), TempCollectAndSales{});
    payout(18, 204, 204, ex({{3, 1}}), "M-2");
    EXPECT_EQ(sort(kSortReplenishmentOut).Amount, 6000);
    EXPECT_EQ(sort(kSortSalesCollected).Amount, 2000);
    EXPECT_EQ(safe.GetSalesInfo().SalesCompleteCount, 1);
}

struct ProgressBookingCase {
    int64_t sequence;
    bool lowersLogicalCash;
};

TEST_F(BookkeepingTest, PayoutProgressNoticesBookTheMoneyOnce) {
    for (const ProgressBookingCase c : {ProgressBookingCase{34, true}, {36, true}}) {
        SCOPED_TRACE(c.sequence);
        safe.ClearCashInfo(ctx);
        safe.UpdateAllLogicalCashAvailable(ctx, sortRecord(kSortCashOnHand, ex({{3, 10}})));
        const std::string id = "P-" + std::to_string(c.sequence);
        payout(c.sequence, 201, 201, ex({{3, 1}}), id);
        payout(c.sequence, 201, 201, ex({{3, 3}}), id);
        payout(c.sequence, 204, 204, ex({{3, 3}}), id);
        payout(c.sequence, 204, 204, ex({{3, 3}}), id);  // the final notice repeated
        const SortInfoTbl out = sort(kSortTransactionOut);
        EXPECT_EQ(out.Amount, 3000);
        EXPECT_EQ(out.ExCountTbl, ex({{3, 3}}));
        EXPECT_EQ(safe.GetLogicalCashAvailable(ctx).Amount, c.lowersLogicalCash ? 7000 : 10000);
    }
    // Another payout starts from its own first notice.
    payout(34, 201, 201, ex({{5, 2}}), "P-next");
    EXPECT_EQ(sort(kSortTransactionOut).Amount, 3200);
}

// A cancelled intake: what never entered the books does not leave them, what was booked in
// goes out again, and what the intake kept of unbooked money is a deposit.
TEST_F(BookkeepingTest, ACancelledIntakeBooksOnlyWhatStayedInTheUnit) {
    struct Case {
        const char* name;
        bool confirmedFirst;  // the deposit was booked in before the cancel
        CountTbl26 inserted, returned;
        int64_t transactionIn, transactionOut, logicalChange;
        CountTbl26 insertedAfterConfirm = {};  // held again when the cancel comes
    };
    const Case cases[] = {
        {"held and given back whole", false, ex({{3, 1}}), ex({{3, 1}}), 0, 0, 0},
        {"a coin kept", false, ex({{3, 1}, {4, 1}}), ex({{3, 1}}), 500, 0, 500},
        {"confirmed, then given back", true, ex({{3, 1}}), ex({{3, 1}}), 1000, 1000, 0},
        // The unit gives back what it holds since the confirm; the confirmed note stays in.
        {"confirmed, more held and given back", true, ex({{3, 1}}), ex({{3, 1}}), 1000, 0, 1000,
         ex({{3, 1}})},
    };
    int serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        safe.ClearCashInfo(ctx);
        store.UpdateStatusInData(ctx, StatusIndata{});
        const std::string id = "IN-" + std::to_string(++serial);
        const int64_t logicalBefore = safe.GetLogicalCashAvailable(ctx).Amount;
        engine.SetSequence(ctx, c.confirmedFirst ? 30 : 29);
        engine.SensorCashctlNoticeInStatus(ctx, progress<InStatus>(101, 101, c.inserted, id));
        if (c.confirmedFirst)
            engine.SensorCashctlNoticeInStatus(ctx, progress<InStatus>(103, 103, c.inserted, id));
        if (c.insertedAfterConfirm != CountTbl26{})
            engine.SensorCashctlNoticeInStatus(
                ctx, progress<InStatus>(101, 101, c.insertedAfterConfirm, id));
        engine.SetSequence(ctx, 31);
        engine.SensorCashctlNoticeOutStatus(ctx, progress<OutStatus>(201, 201, {}, id), true);
        engine.SensorCashctlNoticeOutStatus(ctx, progress<OutStatus>(204, 204, c.returned, id),
                                            true);
        EXPECT_EQ(sort(kSortTransactionIn).Amount, c.transactionIn);
        EXPECT_EQ(sort(kSortTransactionOut).Amount, c.transactionOut);
        EXPECT_EQ(safe.GetLogicalCashAvailable(ctx).Amount - logicalBefore, c.logicalChange);
    }
}

TEST_F(BookkeepingTest, AFinishedPayoutIsNotUndoneByALateNotice) {
    safe.UpdateAllLogicalCashAvailable(ctx, sortRecord(kSortCashOnHand, ex({{3, 10}})));
    const auto notice = [&](int64_t code, const CountTbl26& counts, const std::string& id) {
        engine.SensorCashctlNoticeOutStatus(ctx, progress<OutStatus>(code, code, counts, id), true);
    };
    engine.SetSequence(ctx, 34);
    notice(201, ex({{3, 1}}), "P-1");
    notice(204, ex({{3, 2}}), "P-1");
    notice(201, ex({{3, 1}}), "P-1");  // late: must not take a note back out
    notice(204, ex({{3, 2}}), "P-1");  // repeated: must not count twice
    EXPECT_EQ(sort(kSortTransactionOut).Amount, 2000);
    EXPECT_EQ(safe.GetLogicalCashAvailable(ctx).Amount, 8000);

    // The next payout books its own notices.
    notice(204, ex({{3, 1}}), "P-2");
    EXPECT_EQ(sort(kSortTransactionOut).Amount, 3000);
    EXPECT_EQ(safe.GetLogicalCashAvailable(ctx).Amount, 7000);
}

TEST_F(BookkeepingTest, ARefundBalancePayoutLowersOnlyTheLogicalCashByWhatWasPaid) {
    safe.UpdateAllLogicalCashAvailable(ctx, sortRecord(kSortCashOnHand, ex({{3, 10}})));
    payout(45, 201, 201, ex({{3, 1}}), "R-1");
    payout(45, 209, 209, ex({{3, 2}}), "R-1");  // failed after two of the planned notes
    EXPECT_EQ(safe.GetLogicalCashAvailable(ctx).Amount, 8000);
    EXPECT_EQ(sort(kSortTransactionOut).Amount, 0);
}

struct PayoutLogicalCase {
    int64_t sequence;
    int64_t logicalDrop;  // of a 2,000-yen payout, finished and reported twice
};

// Whatever step paid it, money the unit paid out leaves the logical cash once, by what it
// paid; a set amount has set the logical cash to its counts already.
TEST_F(BookkeepingTest, EveryPayoutLowersTheLogicalCashOnceByWhatWasPaid) {
    const PayoutLogicalCase cases[] = {{34, 2000}, {9, 2000}, {18, 2000}, {22, 2000},
                                       {26, 2000}, {38, 0},   {28, 0}};
    int n = 0;
    for (const PayoutLogicalCase& c : cases) {
        SCOPED_TRACE(c.sequence);
        safe.UpdateAllLogicalCashAvailable(ctx, sortRecord(kSortCashOnHand, ex({{3, 10}})));
        const std::string id = "P-" + std::to_string(++n);
        if (c.sequence == 9) {
            engine.SetExchangePattern(ctx, 0);
            StatusExchange exchange;
            exchange.CashControlId = id;
            exchange.Amount = 2000;
            exchange.ExCountTbl = ex({{3, 2}});
            exchange.CountTbl = domain::ToCountTbl10(exchange.ExCountTbl);
            store.UpdateStatusExchangeData(ctx, exchange);
        }
        payout(c.sequence, 201, 201, ex({{3, 1}}), id);
        payout(c.sequence, 204, 204, ex({{3, 2}}), id);
        payout(c.sequence, 204, 204, ex({{3, 2}}), id);
        EXPECT_EQ(safe.GetLogicalCashAvailable(ctx).Amount, 10000 - c.logicalDrop);
    }
}

TEST_F(BookkeepingTest, ABalanceTakesOverTheDeviceCashAndTheChangeAvailable) {
    engine.SensorCashctlNoticeAmountStatus(ctx, balance(504, 504, ex({{3, 2}, {11, 4}, {19, 1}})));
    EXPECT_EQ(safe.GetDeviceCashAvailable(ctx).Amount, 3400);
    const SortInfoTbl change = sort(kSortChangeAvailable);
    EXPECT_EQ(change.Amount, 2400);
    EXPECT_EQ(change.ExCountTbl, ex({{3, 2}, {11, 4}}));
    EXPECT_EQ(change.CountTbl, (CountTbl10{0, 0, 0, 2, 0, 4}));

    // Neither 502 on both units nor a final code: nothing is taken over.
    engine.SensorCashctlNoticeAmountStatus(ctx, balance(502, 504, ex({{3, 9}})));
    EXPECT_EQ(safe.GetDeviceCashAvailable(ctx).Amount, 3400);
}

TEST_F(BookkeepingTest, TheRunningMaintenanceOperationKeepsItsAggregates) {
    safe.UpdateSortInfo(ctx, sortRecord(kSortReplenishmentIn, ex({{3, 1}})));
    startMaintenance(1);
    finishedDeposit(12, ex({{3, 4}}));
    payout(22, 204, 204, ex({{5, 2}}));
    AggregateSafeInfo info = aggregates.GetAggregateSafeInfo(ctx, 1).Info;
    EXPECT_EQ(info.ReplenishCountTbl, ex({{3, 4}}));
    EXPECT_EQ(info.CollectCountTbl, ex({{5, 2}}));

    payout(26, 204, 204, ex({{6, 1}}), "S-1");
    EXPECT_EQ(aggregates.GetAggregateSafeInfo(ctx, 1).Info.SalesCollectCountTbl, ex({{6, 1}}));

    // Once the operation has ended the aggregates stay as they are.
    RequestMaintenanceMode end;
    end.Mode = 1;
    end.Action = false;
    maintenance.SetReceiveData(ctx, end);
    finishedDeposit(12, ex({{3, 1}}));
    EXPECT_EQ(aggregates.GetAggregateSafeInfo(ctx, 1).Info.ReplenishCountTbl, ex({{3, 4}}));
}

TEST_F(BookkeepingTest, OverflowSalesAreAddedOnlyWhenAsked) {
    engine.SetOverflowCollectSales(ctx, false, 1000, {0, 0, 0, 1}, ex({{19, 1}}));
    EXPECT_EQ(sort(kSortSalesCollected).Amount, 0);
    engine.SetOverflowCollectSales(ctx, true, 1000, {0, 0, 0, 1}, ex({{19, 1}}));
    engine.SetOverflowCollectSales(ctx, true, 500, {0, 0, 0, 0, 1}, ex({{20, 1}}));
    const SortInfoTbl sales = sort(kSortSalesCollected);
    EXPECT_EQ(sales.Amount, 1500);
    EXPECT_EQ(sales.ExCountTbl, ex({{19, 1}, {20, 1}}));
    EXPECT_EQ(safe.GetSalesInfo().SalesCompleteAmount, 1500);
    EXPECT_EQ(safe.GetSalesInfo().SalesCompleteCount, 2);
}

// ---------------------------------------------------------------- discrepancy check

class DiscrepancyTest : public BookkeepingTest {
  protected:
    DiscrepancyTest() {
        safe.UpdateAllLogicalCashAvailable(ctx, sortRecord(kSortCashOnHand, ex({{0, 1}})));
        engine.InitialDiscrepantOn(true);
    }
    // One 5000-yen note and two 10-yen coins more than the service counted.
    const CountTbl26 differing = ex({{0, 1}, {1, 1}, {7, 2}});
    const CountTbl26 agreeing = ex({{0, 1}});
};

TEST_F(DiscrepancyTest, ADifferenceIsPublishedWithItsDenominationsUntilTheBalancesAgree) {
    engine.SensorCashctlNoticeAmountStatus(ctx, balance(504, 504, differing));
    StatusCash published = cash.Last();
    EXPECT_FALSE(published.StatusError);
    EXPECT_EQ(published.ErrorCode, "KRMYE100");
    EXPECT_EQ(published.ErrorDetail, "不一致金種[ 5千円 10円 ]");
    EXPECT_EQ(store.GetStatusCashData(ctx), published);
    EXPECT_TRUE(logger.Contains("不一致エラー検知"));
    EXPECT_TRUE(logger.Contains("釣銭不一致発生"));
    EXPECT_EQ(safe.GetLogicalCashAvailable(ctx).Amount, 10000);  // not overwritten

    // Every publication repeats the check while the balances differ.
    engine.SensorCashctlNoticeStatus(ctx, unitStatus(false));
    EXPECT_EQ(cash.Last().ErrorCode, "KRMYE100");

    engine.SensorCashctlNoticeAmountStatus(ctx, balance(504, 504, agreeing));
    published = cash.Last();
    EXPECT_TRUE(published.StatusError);
    EXPECT_EQ(published.ErrorCode, "");
    EXPECT_EQ(published.ErrorDetail, "");
}

TEST_F(DiscrepancyTest, AStatusThatCarriesTheOldErrorLosesItOnceTheBalancesAgree) {
    engine.SensorCashctlNoticeAmountStatus(ctx, balance(504, 504, differing));
    ASSERT_EQ(cash.Last().ErrorCode, "KRMYE100");
    // The device agrees again without a balance notice of its own (e.g. counted by hand);
    // an out-stop answer leaves the status as it was.
    safe.UpdateDeviceCashAvailable(ctx, sortRecord(kSortDeviceCash, agreeing));
    ResultOutStop outStop;
    outStop.Result = true;
    engine.RecvCashctlALLRequest(ctx, outStop);
    EXPECT_TRUE(cash.Last().StatusError);
    EXPECT_EQ(store.GetStatusCashData(ctx).ErrorCode, "");
}

TEST_F(DiscrepancyTest, MaintenanceSuspendsTheCheckOnlyAfterTheStartUpCheck) {
    startMaintenance(1);
    // Before the start-up balance result has been processed, the state does not matter.
    engine.SensorCashctlNoticeAmountStatus(ctx, balance(504, 504, differing));
    EXPECT_EQ(cash.Last().ErrorCode, "KRMYE100");

    engine.InitialDiscrepanctStartOne();
    // A pending check stops and leaves the status just stored.
    StatusCash status = store.GetStatusCashData(ctx);
    status.StatusError = true;
    status.ErrorCode.clear();
    status.ErrorDetail.clear();
    engine.SetKormyNoticeStatus(ctx, status);
    EXPECT_TRUE(cash.Last().StatusError);
    EXPECT_TRUE(logger.Contains("補充・締め処理中は釣銭不一致対象外"));

    // A difference found during replenishment raises nothing.
    engine.SensorCashctlNoticeAmountStatus(ctx, balance(504, 504, ex({{0, 1}, {3, 1}})));
    EXPECT_TRUE(cash.Last().StatusError);
    EXPECT_EQ(store.GetStatusCashData(ctx).ErrorCode, "");

    // Switched off, nothing is checked at all, whatever the maintenance state.
    RequestMaintenanceMode end;
    end.Mode = 1;
    end.Action = false;
    maintenance.SetReceiveData(ctx, end);
    engine.InitialDiscrepantOn(false);
    engine.SensorCashctlNoticeAmountStatus(ctx, balance(504, 504, differing));
    EXPECT_EQ(store.GetStatusCashData(ctx).ErrorCode, "");
}

TEST(DiscrepancyDetail, LabelsInDenominationOrder) {
    EXPECT_EQ(DiscrepancyDetail({0, -1, 0, 0, 0, 0, 0, 2}), "不一致金種[ 5千円 10円 ]");
    EXPECT_EQ(DiscrepancyDetail({1, 0, 1, 1, 1, 1, 1, 0, 1, 1}),
              "不一致金種[ 1万円  2千円  千円  500円  100円  50円  5円  1円 ]");
    EXPECT_EQ(DiscrepancyDetail({}), "不一致金種[]");
}

}  // namespace
