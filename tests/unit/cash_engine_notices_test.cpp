// The cash engine's device notice processing, driven directly with the real status store
// and safe inventory.

#include <atomic>
#include <future>
#include <thread>

#include "support/engine_fixture.h"
#include "usecases/exchange_plan.h"
#include "usecases/notice_flag_rules.h"

namespace {

using namespace std::chrono_literals;

// Takes the fixture's default bound for the outlet wait. It has to be longer than the 1.5 s for
// which a test below keeps the outlet occupied.
class NoticesTest : public EngineFixture {};

// ---------------------------------------------------------------- deposit notices

struct DepositCase {
    // The two codes are the input. action, result and actionEx are the flags expected afterwards,
    // copies tells whether the notice's id and counts reach the record, and forbidsBalance is the
    // expected answer of the balance rule for the same codes.
    int64_t coin, bill;
    bool action;
    std::optional<bool> result;
    int64_t actionEx;
    bool copies;
    bool forbidsBalance;
};

TEST_F(NoticesTest, DepositFlagTableAndTheCodesThatCopyCounts) {
    // The stored record before each notice: flags no rule produces, so "unchanged" shows.
    StatusIndata stored;
    stored.CashControlId = "OLD";
    stored.StatusAction = true;
    stored.StatusResult = false;
    stored.StatusActionEx = 7;
    stored.Amount = 1;
    const std::optional<bool> none;
    // Flags, copying and the balance rule are independent of each other. (102, 102) matches no
    // flag rule and keeps true/false/7, yet its counts are copied and it forbids the balance;
    // (104, 104) finishes the deposit but copies nothing.
    const DepositCase cases[] = {
        {101, 101, true, none, 0, true, false},    {104, 101, true, none, 0, true, true},
        {103, 103, false, true, 0, true, false},   {104, 104, false, true, 0, false, false},
        {103, 204, false, true, 0, true, false},   {204, 103, false, true, 0, true, false},
        {102, 204, false, true, 0, true, true},    {204, 102, false, true, 0, true, true},
        {109, 109, false, false, 0, true, false},  {109, 103, false, false, 0, true, false},
        {204, 204, false, true, 4, true, false},   {209, 209, false, false, 9, false, false},
        {201, 209, false, false, 9, false, false}, {201, 201, true, none, 1, false, false},
        {201, 103, true, none, 1, false, false},   {103, 104, true, false, 7, false, true},
        {102, 102, true, false, 7, true, true},    {0, 0, true, false, 7, false, false},
    };
    for (const DepositCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.coin << "/" << c.bill);
        // Written again for every row, so that no row sees the flags or the id left by the one
        // before.
        store.UpdateStatusInData(ctx, stored);
        const InStatus notice = progress<InStatus>(c.coin, c.bill, ex({{3, 2}}), "NEW");
        EXPECT_TRUE(engine.SensorCashctlNoticeInStatus(ctx, notice));
        const StatusIndata record = store.GetStatusInData(ctx);
        EXPECT_EQ(record.StatusAction, c.action);
        EXPECT_EQ(record.StatusResult, c.result);
        EXPECT_EQ(record.StatusActionEx, c.actionEx);
        EXPECT_EQ(record.CashControlId, c.copies ? "NEW" : "OLD");
        // Two pieces in entry 3 are two 1000-yen notes, hence 2000; without a copy the stored 1
        // stays.
        EXPECT_EQ(record.Amount, c.copies ? 2000 : 1);
        EXPECT_EQ(notice_rules::InNoticeForbidsBalance({c.coin, c.bill}), c.forbidsBalance);
    }
}

TEST_F(NoticesTest, DepositInProgressWithA104KeepsTheDeviceBalanceUntilTheNextBalance) {
    // (104, 101) is one of the pairs for which the table above expects the balance to be
    // forbidden: the deposit is still running although one unit reports 104.
    engine.SensorCashctlNoticeInStatus(ctx, progress<InStatus>(104, 101, ex({{3, 1}})));
    EXPECT_TRUE(store.GetStatusInData(ctx).StatusAction);
    EXPECT_TRUE(logger.Contains("デバイス有高更新 無"));

    // Four 1000-yen notes: the amount record shows 4000 while the device balance in the inventory
    // stays at 0.
    engine.SensorCashctlNoticeAmountStatus(ctx, balance(502, 502, ex({{3, 4}})));
    EXPECT_EQ(safe.GetDeviceCashAvailable(ctx).Amount, 0);
    EXPECT_EQ(store.GetStatusAmountData(ctx).Amount, 4000);  // the record itself is stored

    // The flag is consumed: the next balance is taken over.
    engine.SensorCashctlNoticeAmountStatus(ctx, balance(502, 502, ex({{3, 5}})));
    EXPECT_EQ(safe.GetDeviceCashAvailable(ctx).Amount, 5000);
}

TEST_F(NoticesTest, TheSameFinalDepositNoticeTwiceIsBookedOnce) {
    // The step selects where a deposit is booked; at 30 it lands in the transaction-in sort
    // checked below.
    engine.SetSequence(ctx, 30);
    const InStatus finished = progress<InStatus>(103, 103, ex({{3, 1}, {5, 2}}));
    engine.SensorCashctlNoticeInStatus(ctx, finished);
    engine.SensorCashctlNoticeInStatus(ctx, finished);
    // One 1000-yen note and two 100-yen coins make 1200. Booking the repeat as well would give
    // 2400.
    EXPECT_EQ(sort(kSortTransactionIn).Amount, 1200);
    EXPECT_EQ(safe.GetLogicalCashAvailable(ctx).Amount, 1200);
    // The deposit notice itself is the link's to publish; the cash status took its id.
    EXPECT_EQ(indata.Size(), 0u);
    EXPECT_EQ(store.GetStatusCashData(ctx).CashControlId, "CC-1");

    // (104, 104) ends the record without its counts and books only when that changed it.
    engine.SensorCashctlNoticeInStatus(ctx, progress<InStatus>(101, 101, ex({{3, 1}})));
    // The nine notes in this notice are ignored. What gets booked is the 1000 already in the
    // record from the (101, 101) notice, so the total goes from 1200 to 2200.
    engine.SensorCashctlNoticeInStatus(ctx, progress<InStatus>(104, 104, ex({{3, 9}})));
    EXPECT_EQ(sort(kSortTransactionIn).Amount, 2200);
    engine.SensorCashctlNoticeInStatus(ctx, progress<InStatus>(104, 104, ex({{3, 9}})));
    EXPECT_EQ(sort(kSortTransactionIn).Amount, 2200);
}

// An exchange's count repeated: booked once, and its plan stays the one made before the
// deposit was in the stock.
TEST_F(NoticesTest, AnExchangesCountTwiceIsBookedAndPlannedOnce) {
    // Twenty 1000-yen notes: enough to change the 10000-yen note counted below, and the base for
    // the 30000 expected at the end.
    safe.UpdateAllLogicalCashAvailable(ctx, sortRecord(kSortCashOnHand, ex({{3, 20}})));
    engine.SetSequence(ctx, 8);
    engine.SetFlagExchange(ctx, true);
    engine.SetExchangePattern(ctx, 0);
    const InStatus counted = progress<InStatus>(103, 103, ex({{0, 1}}));
    engine.SensorCashctlNoticeInStatus(ctx, counted);
    const CountTbl16 plan = engine.ExchangePayoutPlan(ctx);
    EXPECT_EQ(domain::Amount(plan), 10000);
    engine.SensorCashctlNoticeInStatus(ctx, counted);
    // 20000 in stock plus the 10000 deposit, added once although the notice came twice.
    EXPECT_EQ(safe.GetLogicalCashAvailable(ctx).Amount, 30000);
    // The tables are compared rather than their amounts, because a plan made anew could reach the
    // same 10000 with other denominations.
    EXPECT_EQ(engine.ExchangePayoutPlan(ctx), plan);
}

TEST_F(NoticesTest, ADepositNoticeWithAnErrorPutsItIntoTheCashStatusAndTheNextClearsIt) {
    // 109 from the coin unit is enough to fail the deposit, even though the bill unit still
    // reports 101.
    InStatus failed = progress<InStatus>(109, 101);
    failed.ErrorCode = "E1\n";
    failed.ErrorDetail = "jam";
    engine.SensorCashctlNoticeInStatus(ctx, failed);
    StatusCash status = cash.Last();
    // StatusError has an inverted sense: false means there is an error, true means there is none.
    EXPECT_FALSE(status.StatusError);
    EXPECT_EQ(status.ErrorCode, "E1\n");
    EXPECT_EQ(store.GetStatusInData(ctx).ErrorDetail, "jam");
    EXPECT_FALSE(logger.Contains("E1\n"));  // escaped in the log

    // This notice carries no error, and that alone resets the cash status; no separate reset call
    // is needed.
    engine.SensorCashctlNoticeInStatus(ctx, progress<InStatus>(101, 101));
    status = cash.Last();
    EXPECT_TRUE(status.StatusError);
    EXPECT_EQ(status.ErrorCode, "");
}

// ---------------------------------------------------------------- exchange

TEST_F(NoticesTest, WhileExchangingADepositNoticeUpdatesBothRecordsAndNotTheCashStatus) {
    // With this flag set, a deposit notice also feeds the exchange record, and publishing goes
    // through that record instead of the cash status.
    engine.SetFlagExchange(ctx, true);
    engine.SetExchangeCashControlId(ctx, "EX-1");
    // A baseline is taken instead of assuming zero, so statuses published earlier do not disturb
    // the comparison.
    const std::size_t statuses = cash.Size();
    engine.SensorCashctlNoticeInStatus(ctx, progress<InStatus>(101, 101, ex({{3, 1}}), "IN-1"));

    EXPECT_EQ(store.GetStatusInData(ctx).CashControlId, "IN-1");
    const StatusExchange record = store.GetStatusExchangeData(ctx);
    EXPECT_EQ(record.CashControlId, "IN-1");
    // InOutType tells the two halves of an exchange apart: 1 while the deposit side reports, 2 for
    // the payout side.
    EXPECT_EQ(record.InOutType, 1);
    EXPECT_TRUE(record.StatusAction);
    EXPECT_FALSE(record.StatusResult.has_value());
    EXPECT_EQ(record.Amount, 1000);
    ASSERT_EQ(exchange.Size(), 1u);
    EXPECT_EQ(cash.Size(), statuses);
    EXPECT_EQ(store.GetStatusCashData(ctx).CashControlId, "");

    // The finished deposit side is stored but not published by this step.
    engine.SensorCashctlNoticeInStatus(ctx, progress<InStatus>(103, 103, ex({{3, 1}}), "IN-1"));
    EXPECT_EQ(store.GetStatusExchangeData(ctx).StatusResult, std::optional<bool>(true));
    EXPECT_EQ(exchange.Size(), 1u);

    // The payout side carries the exchange's id; its end clears the flag.
    engine.SensorCashctlNoticeOutStatus(ctx, progress<OutStatus>(201, 201, ex({{5, 5}}), "OUT"),
                                        true);
    // The notice came in as OUT, but the record takes the id given to SetExchangeCashControlId,
    // and so does the cash status.
    EXPECT_EQ(store.GetStatusExchangeData(ctx).CashControlId, "EX-1");
    EXPECT_EQ(store.GetStatusExchangeData(ctx).InOutType, 2);
    EXPECT_EQ(exchange.Size(), 2u);
    EXPECT_EQ(store.GetStatusCashData(ctx).CashControlId, "EX-1");
    engine.SensorCashctlNoticeOutStatus(ctx, progress<OutStatus>(204, 204, ex({{5, 10}}), "OUT"),
                                        true);
    // (204, 204) means both units have finished paying out, and that ends the exchange. The final
    // state is not published by this step, and the cash status now takes the notice's own id
    // instead of EX-1.
    EXPECT_EQ(engine.GetFlagExchange(ctx), 0);
    EXPECT_EQ(exchange.Size(), 2u);
    EXPECT_EQ(store.GetStatusCashData(ctx).CashControlId, "OUT");
}

// One exchange: the pattern asked for, what was put in, what is in stock, and the plan expected as
// ten counts by denomination, from 10000 yen in entry 0 down to 1 yen in entry 9.
struct SinglePieceCase {
    const char* name;
    int64_t pattern;
    CountTbl26 deposit;
    CountTbl26 stock;
    CountTbl10 plan;
};

TEST_F(NoticesTest, SinglePieceExchangePlans) {
    const CountTbl26 plenty = ex({{1, 3}, {3, 20}, {4, 5}, {5, 20}, {11, 5}});
    // Each plan is worth what was deposited. Pattern 2 turns 10000 into 5000 + 5 x 1000, pattern 1
    // into 10 x 1000. With only 5000 + 4 x 1000 = 9000 in stock, the 10000-yen note itself goes
    // back. In the spare row, 1000 becomes 500 + 5 x 100, and the deposited 100 makes it six.
    const SinglePieceCase cases[] = {
        {"10000 by pattern 2", 2, ex({{0, 1}}), plenty, {0, 1, 0, 5}},
        {"10000 by pattern 1", 1, ex({{0, 1}}), plenty, {0, 0, 0, 10}},
        {"a 5-yen coin comes back", 2, ex({{8, 1}}), plenty, {0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"too little change", 2, ex({{0, 1}}), ex({{1, 1}, {3, 4}}), {1}},
        // Spare coins pay too; the rest of the deposit goes back with the replacement.
        {"1000 with spare 100s",
         2,
         ex({{3, 1}, {5, 1}}),
         ex({{4, 1}, {11, 5}}),
         {0, 0, 0, 0, 1, 6}},
        // A negative count from outside never makes a plan negative.
        {"negative count", 2, ex({{0, 1}, {9, -3}}), plenty, {0, 1, 0, 5}},
        {"nothing deposited", 2, {}, plenty, {}},
    };
    for (const SinglePieceCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Stock, flag and pattern are set again in every row, so a row does not start from what
        // the previous exchange left behind.
        safe.UpdateSortInfo(ctx, sortRecord(kSortCashOnHand, c.stock));
        engine.SetFlagExchange(ctx, true);
        engine.SetExchangePattern(ctx, c.pattern);
        // The row's name doubles as the control id, which keeps the notices of two rows with equal
        // deposits distinct.
        engine.SensorCashctlNoticeInStatus(ctx, progress<InStatus>(101, 101, c.deposit, c.name));
        EXPECT_EQ(store.GetStatusExchangeData(ctx).ExchangeCountTbl, c.plan);
        // What is paid out is the plan of the counted deposit.
        engine.SensorCashctlNoticeInStatus(ctx, progress<InStatus>(103, 103, c.deposit, c.name));
        // The notice shows ten denominations while the payout uses a table of sixteen entries, so
        // the expected plan is converted before the comparison.
        EXPECT_EQ(engine.ExchangePayoutPlan(ctx), exchange_plan::InMainEntries(c.plan));
    }
}

TEST_F(NoticesTest, ArithmeticExchangePlansFromTheStockWithTheDeposit) {
    // The stock is one 2000-yen note, ten 1000-yen notes and four 500-yen coins; there is no
    // 5000-yen note to hand back.
    safe.UpdateSortInfo(ctx, sortRecord(kSortCashOnHand, ex({{2, 1}, {3, 10}, {4, 4}})));
    engine.SetFlagExchange(ctx, true);
    engine.SetExchangePattern(ctx, 0);
    engine.SetExchangeTargetDevice(ctx, 1);  // bills only
    engine.SensorCashctlNoticeInStatus(ctx, progress<InStatus>(101, 101, ex({{1, 1}})));
    // 5000 is made up from the largest stocked note downwards: 2000 + 3 x 1000.
    EXPECT_EQ(store.GetStatusExchangeData(ctx).ExchangeCountTbl, (CountTbl10{0, 0, 1, 3}));
    // Target 0 lifts the restriction to bills, so the 500 deposited next can be planned as a coin.
    engine.SetExchangeTargetDevice(ctx, 0);
    engine.SensorCashctlNoticeInStatus(ctx, progress<InStatus>(101, 101, ex({{4, 1}})));
    EXPECT_EQ(store.GetStatusExchangeData(ctx).ExchangeCountTbl, (CountTbl10{0, 0, 0, 0, 1}));
}

// 500-yen coins only in the spare tube: the plan pays one from there, and the payout keeps
// it in its spare entry; the notice shows it under its denomination.
TEST_F(NoticesTest, AnArithmeticExchangePaysTheSpareCoinsItPlans) {
    safe.UpdateSortInfo(ctx, sortRecord(kSortCashOnHand, ex({{5, 3}, {10, 2}})));
    engine.SetFlagExchange(ctx, true);
    engine.SetExchangePattern(ctx, 0);
    // Seven 100-yen coins are 700, planned as one 500 and two 100s; the three 100s in stock could
    // not cover it without the spare 500.
    engine.SensorCashctlNoticeInStatus(ctx, progress<InStatus>(101, 101, ex({{5, 7}})));
    EXPECT_EQ(store.GetStatusExchangeData(ctx).ExchangeCountTbl, (CountTbl10{0, 0, 0, 0, 1, 2}));
    EXPECT_EQ(engine.ExchangePayoutPlan(ctx), CountTbl16{});  // nothing counted yet
    // Only the finished count, (103, 103), turns the plan shown in the notice into one that can be
    // paid out.
    engine.SensorCashctlNoticeInStatus(ctx, progress<InStatus>(103, 103, ex({{5, 7}})));
    CountTbl16 paid{};
    paid[5] = 2;   // main 100
    paid[10] = 1;  // spare 500
    EXPECT_EQ(engine.ExchangePayoutPlan(ctx), paid);
    EXPECT_EQ(domain::Amount(paid), 700);

    // The payout under way: nothing is left to pay a second time.
    engine.SensorCashctlNoticeOutStatus(ctx, progress<OutStatus>(201, 201, ex({{5, 2}, {10, 1}})),
                                        true);
    EXPECT_EQ(engine.ExchangePayoutPlan(ctx), CountTbl16{});
}

// ---------------------------------------------------------------- payout notices

struct PayoutCase {
    // There is no copies column as for deposits, because a payout notice hands over its counts
    // whatever its codes are.
    int64_t coin, bill;
    bool action;
    std::optional<bool> result;
    bool forbidsBalance;
};

TEST_F(NoticesTest, PayoutFlagRule) {
    const std::optional<bool> none;
    // The balance stays forbidden while either unit is still paying, so (204, 201) forbids it
    // although the coin unit has finished. Pairs with both units at 204 or 209 allow it again, as
    // does (203, 203), which has no flag rule.
    const PayoutCase cases[] = {
        {201, 201, true, none, true},   {204, 201, true, none, true},
        {201, 204, true, none, true},   {202, 204, true, none, true},
        {204, 204, false, true, false}, {209, 209, false, false, false},
        {203, 203, true, false, false},  // no rule: flags as stored
    };
    for (const PayoutCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.coin << "/" << c.bill);
        StatusOutdata stored;
        // Action true with result false is a pair that no payout rule sets, so the (203, 203) row
        // can show that the flags were left alone.
        stored.StatusAction = true;
        stored.StatusResult = false;
        store.UpdateStatusOutData(ctx, stored);
        engine.SensorCashctlNoticeOutStatus(ctx, progress<OutStatus>(c.coin, c.bill, ex({{3, 1}})),
                                            true);
        const StatusOutdata record = store.GetStatusOutData(ctx);
        EXPECT_EQ(record.StatusAction, c.action);
        EXPECT_EQ(record.StatusResult, c.result);
        EXPECT_EQ(record.Amount, 1000);  // counts are copied for any codes
        EXPECT_EQ(notice_rules::OutNoticeForbidsBalance({c.coin, c.bill}), c.forbidsBalance);

        // The balance that follows is taken over exactly when the rule allows it.
        safe.UpdateDeviceCashAvailable(ctx, SortInfoTbl{});
        engine.SensorCashctlNoticeAmountStatus(ctx, balance(504, 504, ex({{0, 1}})));
        EXPECT_EQ(safe.GetDeviceCashAvailable(ctx).Amount, c.forbidsBalance ? 0 : 10000);
    }
}

// ---------------------------------------------------------------- collection

class OutletTest : public EngineFixture {
  protected:
    // One second keeps the test short while leaving time to send another notice during the wait.
    OutletTest() : EngineFixture(1s) {}
};

TEST_F(OutletTest, TheBoundedOutletWaitStoresTheRecordWarnsAndLetsTheNextNoticeThrough) {
    engine.SensorCashctlNoticeStatus(ctx, unitStatus(true));  // the bills stay in the outlet
    // The collection flag makes the payout notice below count as a collection step; together with
    // the occupied outlet, that is what causes the wait.
    engine.SetFlagCollect(ctx, true);
    std::mutex linkNoticeLock;  // the link's lock that serialises device notices

    std::atomic<bool> payoutBooked{false};
    // std::launch::async is required: a deferred task would not start until its future was waited
    // on, and the loop on payoutBooked would spin forever.
    auto payout = std::async(std::launch::async, [&] {
        const OutStatus notice = progress<OutStatus>(204, 204, ex({{3, 2}}));
        bool collection = false;
        {
            // The lock covers just the booking and is released at the end of this block, before
            // the step that may wait for the outlet.
            std::lock_guard lock(linkNoticeLock);
            collection = engine.SensorCashctlNoticeOutStatus(ctx, notice, true);
        }
        payoutBooked = true;
        // As the link does: the collection step waits outside its notice lock.
        if (collection) engine.SensorCashctlNoticeCollectStatus(ctx, notice);
    });
    while (!payoutBooked) std::this_thread::sleep_for(1ms);
    // Gives the payout thread time to get from setting payoutBooked into the outlet wait, while
    // staying well below the one-second bound.
    std::this_thread::sleep_for(100ms);
    // While it waits neither an engine lock nor the link's is held: the next deposit notice
    // behind the link's lock goes through.
    auto next = std::async(std::launch::async, [&] {
        std::lock_guard lock(linkNoticeLock);
        engine.SensorCashctlNoticeInStatus(ctx, progress<InStatus>(101, 101, ex({{5, 1}}), "D1"));
    });
    ASSERT_EQ(next.wait_for(5s), std::future_status::ready);
    // The payout must still be waiting here. If it had already finished, the deposit notice going
    // through would prove nothing about the locks.
    EXPECT_EQ(payout.wait_for(0s), std::future_status::timeout);
    EXPECT_EQ(store.GetStatusInData(ctx).CashControlId, "D1");

    ASSERT_EQ(payout.wait_for(10s), std::future_status::ready);
    // Running into the bound does not drop the collection: the record is stored as finished with 2
    // x 1000, and the log has the warning.
    const StatusCollectData record = store.GetStatusCollectData(ctx);
    EXPECT_FALSE(record.StatusAction);
    EXPECT_EQ(record.StatusResult, std::optional<bool>(true));
    EXPECT_EQ(record.Amount, 2000);
    EXPECT_TRUE(logger.Contains("[WARN ] "));
    EXPECT_TRUE(logger.Contains("出金口紙幣抜取待"));
}

TEST_F(NoticesTest, AUnitStatusClearingTheOutletEndsTheWait) {
    engine.SensorCashctlNoticeStatus(ctx, unitStatus(true));
    engine.SetFlagCollect(ctx, true);
    const auto start = std::chrono::steady_clock::now();
    auto payout = std::async(std::launch::async, [&] {
        // (201, 201) is a payout still in progress, so the record is expected to end with
        // StatusAction true rather than with a result.
        const OutStatus notice = progress<OutStatus>(201, 201, ex({{3, 1}}));
        if (engine.SensorCashctlNoticeOutStatus(ctx, notice, true))
            engine.SensorCashctlNoticeCollectStatus(ctx, notice);
    });
    // Long enough to show that the wait lasts until the outlet is emptied and does not end by
    // itself after a moment.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(store.GetStatusCollectData(ctx).Amount, 0);  // still waiting
    engine.SensorCashctlNoticeStatus(ctx, unitStatus(false));
    ASSERT_EQ(payout.wait_for(10s), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    EXPECT_TRUE(store.GetStatusCollectData(ctx).StatusAction);
    EXPECT_EQ(store.GetStatusCollectData(ctx).Amount, 1000);
    // The bounded wait warns when it runs out, so the absence of a warning shows that the unit
    // status ended it.
    EXPECT_FALSE(logger.Contains("[WARN ] "));
}

// A late payout of an operation the client has moved on from is booked, but is neither the
// running collection's record nor a reason to hold the notices behind it at the outlet.
TEST_F(NoticesTest, APayoutOfAnEarlierOperationIsNotTakenForTheRunningCollection) {
    engine.SensorCashctlNoticeStatus(ctx, unitStatus(true));
    engine.SetFlagCollect(ctx, true);
    const auto start = std::chrono::steady_clock::now();
    // The last argument is false for a payout that does not belong to the current operation. The
    // false returned tells the caller to skip the collection step, so nothing waits although the
    // outlet is occupied and the collection flag is set.
    EXPECT_FALSE(engine.SensorCashctlNoticeOutStatus(
        ctx, progress<OutStatus>(204, 204, ex({{3, 1}}), "LATE"), false));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
    // The late payout shows up in the payout record alone; the collection record keeps its 0.
    EXPECT_EQ(store.GetStatusCollectData(ctx).Amount, 0);
    EXPECT_EQ(store.GetStatusOutData(ctx).CashControlId, "LATE");
    EXPECT_EQ(store.GetStatusOutData(ctx).Amount, 1000);
}

TEST_F(NoticesTest, CollectionNoticesUpdateCountsKeepFlagsAndEndTheCollection) {
    StatusCollectData stored;
    stored.StatusAction = true;
    store.UpdateStatusCollectData(ctx, stored);
    engine.SetFlagCollect(ctx, true);

    // Only one unit has reached 304, so neither the counts are taken nor the collection ended.
    engine.SensorCashctlNoticeCollectStatus(ctx, progress<CollectStatus>(302, 304, ex({{3, 1}})));
    EXPECT_EQ(store.GetStatusCollectData(ctx).Amount, 0);
    EXPECT_EQ(engine.GetFlagCollect(ctx), 1);

    engine.SensorCashctlNoticeCollectStatus(ctx, progress<CollectStatus>(304, 304, ex({{3, 3}})));
    const StatusCollectData record = store.GetStatusCollectData(ctx);
    EXPECT_EQ(record.Amount, 3000);
    // The flags stay as stored even though the collection is over; its end shows in
    // GetFlagCollect, not in StatusAction.
    EXPECT_TRUE(record.StatusAction);
    EXPECT_FALSE(record.StatusResult.has_value());
    ASSERT_EQ(collectdata.Size(), 1u);
    EXPECT_EQ(engine.GetFlagCollect(ctx), 0);
    // Unchanged: not published again.
    engine.SensorCashctlNoticeCollectStatus(ctx, progress<CollectStatus>(304, 304, ex({{3, 3}})));
    EXPECT_EQ(collectdata.Size(), 1u);
}

TEST_F(NoticesTest, RecordsTheEngineMakesItself) {
    // Makes a failed payout record with no device notice behind it, then stores and publishes the
    // same record. The error code comes from entry 71 of the error table.
    engine.SensorFailedNoticeOutData(ctx);
    const StatusOutdata failed = outdata.Last();
    EXPECT_EQ(failed.CashControlId, "OutCash_1");
    EXPECT_EQ(failed.StatusResult, std::optional<bool>(false));
    EXPECT_EQ(failed.ErrorCode, errors->GetErrorInfo(71).ErrCode);
    EXPECT_EQ(failed.ErrorDetail, "有高不足エラー");
    EXPECT_EQ(store.GetStatusOutData(ctx), failed);

    engine.SetFlagCollect(ctx, true);
    engine.SensorZeroNoticeCollect(ctx);
    // Comparing the encoded text also fixes the field order and shows that a record without an
    // error has no error fields. The id is again OutCash_1, so making a record does not advance
    // the number.
    EXPECT_EQ(json::Encode(collectdata.Last()),
              R"({"cashControlId":"OutCash_1","statusAction":false,"statusResult":true,)"
              R"("amount":0,"countTbl":[0,0,0,0,0,0,0,0,0,0],)"
              R"("exCountTbl":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]})");
    EXPECT_EQ(engine.GetFlagCollect(ctx), 0);

    // The amount is passed in by the caller, here 1000 + 500, one piece of each.
    engine.SensorOverflowOnlyNoticeCollect(ctx, 1500, {0, 0, 0, 1, 1}, ex({{19, 1}, {20, 1}}));
    EXPECT_EQ(collectdata.Last().Amount, 1500);
    EXPECT_EQ(collectdata.Last().CashControlId, "OutCash_1");
    EXPECT_EQ(store.GetStatusCollectData(ctx).Amount, 0);  // published, not stored
    // With the callback removed the call must still return normally. The count stays at 2: the
    // zero record and the first overflow record.
    engine.RegisterCallbackNoticeCollectdata(nullptr);
    engine.SensorOverflowOnlyNoticeCollect(ctx, 1500, {}, {});
    EXPECT_EQ(collectdata.Size(), 2u);
}

// ---------------------------------------------------------------- unit status and results

TEST_F(NoticesTest, UnitStatusWithTheBillUnitInErrorPublishesTheBillError) {
    NoticeStatus n = unitStatus(false);
    n.CoinStatusTbl.ErrorCode = "COIN";
    // As in the cash status, false marks the unit as being in error.
    n.BillStatusTbl.StatusError = false;
    n.BillStatusTbl.ErrorCode = "B100";
    n.BillStatusTbl.ErrorDetail = "紙幣詰まり";
    n.CoinStatusTbl.StatusCover = true;
    n.CoinStatusTbl.StatusInsert = true;
    n.BillStatusTbl.StatusUnitSet = true;
    n.DeviceStatusInfoTbl = {"a", "b", "c", "d", "e", "f", "g", "h"};
    n.WarningInfoTbl = {1, 2};
    engine.SensorCashctlNoticeStatus(ctx, n);
    const StatusCash status = cash.Last();
    EXPECT_FALSE(status.StatusError);
    EXPECT_EQ(status.ErrorCode, "B100");
    EXPECT_EQ(status.ErrorDetail, "紙幣詰まり");
    EXPECT_FALSE(status.StatusCover);  // both units must report it
    EXPECT_TRUE(status.StatusInsert);  // either unit
    EXPECT_TRUE(status.BillStatusTbl.StatusUnitSet);
    EXPECT_FALSE(status.CoinStatusTbl.StatusUnitSet);
    // Eight entries came in and the first six are kept, so the last one is f.
    EXPECT_EQ(status.DeviceStatusInfoTbl->size(), 6u);
    EXPECT_EQ(status.DeviceStatusInfoTbl->back(), "f");
    // Warnings are filled up with zeros to ten entries: two given, eight added.
    EXPECT_EQ(*status.WarningInfoTbl, (std::vector<int64_t>{1, 2, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(status.StatusMode, 1);  // kept from the start

    // Coin unit in error, bill unit fine: the coin unit's error.
    n.BillStatusTbl.StatusError = true;
    n.CoinStatusTbl.StatusError = false;
    engine.SensorCashctlNoticeStatus(ctx, n);
    EXPECT_EQ(cash.Last().ErrorCode, "COIN");
}

TEST_F(NoticesTest, CashControlResultsSetIdAndErrorAndAnOutStopChangesNothing) {
    ResultOutStart started;
    started.Result = true;
    started.CashControlId = "R-1";
    engine.RecvCashctlALLRequest(ctx, started);
    EXPECT_EQ(cash.Last().CashControlId, "R-1");

    ResultCollectStop stopped;
    stopped.Result = false;
    stopped.ErrorCode = "KRMYE013";
    stopped.ErrorDetail = "x";
    engine.RecvCashctlALLRequest(ctx, stopped);
    EXPECT_EQ(cash.Last().ErrorCode, "KRMYE013");
    // The failed answer brings no id of its own, and the one from the earlier start stays in
    // place.
    EXPECT_EQ(cash.Last().CashControlId, "R-1");

    // An out-stop answer neither publishes a status nor clears the error left by the collect stop,
    // even though its result is true.
    const std::size_t before = cash.Size();
    ResultOutStop outStop;
    outStop.Result = true;
    engine.RecvCashctlALLRequest(ctx, outStop);
    EXPECT_EQ(cash.Size(), before);
    EXPECT_EQ(store.GetStatusCashData(ctx).ErrorCode, "KRMYE013");

    ResultReportSafeInfo report;
    report.Result = true;
    engine.RecvRequestReportSafeInfo(ctx, report);
    // A successful report does clear the earlier error, unlike the out-stop above.
    EXPECT_TRUE(cash.Last().StatusError);
    report.Result = false;
    report.ErrorCode = "KRMYE020";
    engine.RecvRequestReportSafeInfo(ctx, report);
    EXPECT_EQ(cash.Last().ErrorCode, "KRMYE020");
    EXPECT_TRUE(logger.Contains("[ERROR] "));
}

TEST_F(NoticesTest, UnitStatusClearingTheOutletSurvivesAConcurrentResult) {
    // The race depends on timing, so it is run many times; each round has its own id, which makes
    // a leftover from the previous round visible.
    for (int i = 0; i < 200; ++i) {
        engine.SensorCashctlNoticeStatus(ctx, unitStatus(true));
        ResultInStart result;
        result.Result = true;
        result.CashControlId = "R-" + std::to_string(i);
        std::atomic<bool> go{false};
        std::thread unit([&] {
            // Both threads spin on the flag so that their calls start as close together as
            // possible.
            while (!go) {
            }
            engine.SensorCashctlNoticeStatus(ctx, unitStatus(false));
        });
        std::thread answer([&] {
            while (!go) {
            }
            engine.RecvCashctlALLRequest(ctx, result);
        });
        go = true;
        // Both threads are joined before the first ASSERT: a failing ASSERT returns from the test,
        // and destroying a joinable std::thread ends the program.
        unit.join();
        answer.join();
        const StatusCash status = store.GetStatusCashData(ctx);
        // If the result handler wrote back a whole status read before the unit status arrived,
        // StatusExit would be true again here.
        ASSERT_FALSE(status.StatusExit) << i;
        ASSERT_EQ(status.CashControlId, result.CashControlId) << i;
        ASSERT_EQ(cash.Last(), status) << i;  // the last published is the one stored
    }
}

TEST_F(NoticesTest, PrintStatusIsPublishedWhenItChangesAndEveryCompletion) {
    PrintStatus running;
    running.StatusPrint = 2;
    running.CountPlan = 3;
    running.CountEnd = 1;
    // Set on purpose while printing still runs: the published status must leave the result out
    // until completion.
    running.StatusResult = true;
    engine.RecvPrintALLRequest(ctx, running);
    ASSERT_EQ(report.Size(), 1u);
    EXPECT_FALSE(report.Last().StatusResult.has_value());
    engine.RecvPrintALLRequest(ctx, running);
    EXPECT_EQ(report.Size(), 1u);

    PrintStatus done = running;
    // 5 is a completion. Both identical calls below are published, taking the count from 1 to 3,
    // whereas the repeated running status was not.
    done.StatusPrint = 5;
    engine.RecvPrintALLRequest(ctx, done);
    engine.RecvPrintALLRequest(ctx, done);
    EXPECT_EQ(report.Size(), 3u);
    EXPECT_EQ(report.Last().StatusResult, std::optional<bool>(true));
}

// ---------------------------------------------------------------- set amount and publishing

TEST_F(NoticesTest, SetAmountSplitsTheBalanceChangeIntoDepositAndPayout) {
    // From 11000 to 15700: five more 1000-yen notes are the 5000 deposit and three fewer 100-yen
    // coins the 300 payout.
    const CountTbl26 before = ex({{3, 10}, {5, 10}});
    const CountTbl26 after = ex({{3, 15}, {5, 7}});
    safe.UpdateAllLogicalCashAvailable(ctx, sortRecord(kSortCashOnHand, before));
    // Has to come before the logical balance is overwritten; afterwards the old and new counts are
    // equal and no difference is left to split.
    engine.SetAmountRequestCreate(ctx, 0, after);
    // The link sets the logical balance to the requested counts before it sends.
    safe.UpdateAllLogicalCashAvailable(ctx, sortRecord(kSortCashOnHand, after));
    engine.SetSequence(ctx, 28);

    EXPECT_TRUE(engine.RecvSetAmountNoticeAmountStatus(ctx, balance(504, 509, after), 28));
    const StatusIndata in = store.GetStatusInData(ctx);
    EXPECT_EQ(in.CashControlId, "SetAmountIndata_1");
    EXPECT_EQ(in.Amount, 5000);
    EXPECT_EQ(in.ExCountTbl, ex({{3, 5}}));
    EXPECT_EQ(in.StatusResult, std::optional<bool>(true));
    const StatusOutdata out = store.GetStatusOutData(ctx);
    EXPECT_EQ(out.CashControlId, "RetAmountOutdata_1");
    EXPECT_EQ(out.Amount, 300);
    EXPECT_EQ(out.CountTbl, (CountTbl10{0, 0, 0, 0, 0, 3}));
    EXPECT_EQ(store.GetStatusAmountData(ctx).Amount, 15700);
    // Booked at 28: the deposit as replenishment, the payout as a withdrawal.
    EXPECT_EQ(sort(kSortReplenishmentIn).Amount, 5000);
    EXPECT_EQ(sort(kSortReplenishmentOut).Amount, 300);
    // The logical balance already held the requested counts, so booking must not apply the
    // difference again; that would give 15700 + 5000 - 300 = 20400.
    EXPECT_EQ(safe.GetLogicalCashAvailable(ctx).Amount, 15700);
}

// Every set amount's deposit record carries the same id: an equal second one is still booked.
TEST_F(NoticesTest, TwoEqualSetAmountsAreBothBooked) {
    CountTbl26 counts = ex({{3, 10}});
    safe.UpdateAllLogicalCashAvailable(ctx, sortRecord(kSortCashOnHand, counts));
    for (int run = 1; run <= 2; ++run) {
        // Five more 1000-yen notes each time, so both runs give a deposit of 5000 and the sort
        // grows to 5000 and then 10000.
        counts[3] += 5;
        engine.SetAmountRequestCreate(ctx, 0, counts);
        safe.UpdateAllLogicalCashAvailable(ctx, sortRecord(kSortCashOnHand, counts));
        engine.SetSequence(ctx, 28);
        engine.RecvSetAmountNoticeAmountStatus(ctx, balance(504, 504, counts), 28);
        EXPECT_EQ(sort(kSortReplenishmentIn).Amount, run * 5000) << "run " << run;
    }
    EXPECT_EQ(safe.GetLogicalCashAvailable(ctx).Amount, 20000);
}

TEST_F(NoticesTest, PublishingDecisionsSendTheStoredRecords) {
    engine.SensorCashctlNoticeInStatus(ctx, progress<InStatus>(101, 101, ex({{3, 1}})));
    // The argument is the decision itself: false sends nothing even though the record has just
    // changed.
    engine.SetKormyNoticeIndata(ctx, false);
    EXPECT_EQ(indata.Size(), 0u);
    engine.SetKormyNoticeIndata(ctx, true);
    EXPECT_EQ(indata.Last(), store.GetStatusInData(ctx));
    // These three records were not touched in this test, yet true publishes them; the call does
    // not look for a change.
    engine.SetKormyNoticeOutdata(ctx, true);
    engine.SetKormyNoticeCollectdata(ctx, true);
    engine.SetKormyNoticeExchangedata(ctx, true);
    engine.SetKormyNoticeAmountData(ctx);
    engine.SetKormyNoticeAmountData(ctx);
    EXPECT_EQ(outdata.Size(), 1u);
    EXPECT_EQ(collectdata.Size(), 1u);
    EXPECT_EQ(exchange.Size(), 1u);
    EXPECT_EQ(amount.Size(), 2u);  // always, changed or not

    // Each call publishes an exchange record of its own, on top of the one sent above, and leaves
    // it with StatusAction false.
    engine.InStatusExchange(ctx);
    engine.InStatusExchange(ctx);
    EXPECT_EQ(exchange.Size(), 3u);
    EXPECT_FALSE(exchange.Last().StatusAction);
}

}  // namespace
