/*
 * Exercises the cash engine together with real safe, aggregate, maintenance and status-store
 * objects; only the logger and the settings writer are test doubles. A test puts money into the
 * safe or the status store, calls the engine, and then checks the request it returns, the state it
 * keeps between calls, the log text, or the cash statuses passed to the callback. The fixture is
 * rebuilt for each test, so request ids are expected to start at 1 again and the order of engine
 * calls inside a test decides the id numbers it checks. Count tables are sparse lists of slot and
 * count, where the slot decides the denomination and the compartment.
 */
#include "usecases/cash_engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "domain/sequence_details.h"
#include "support/count_tables.h"
#include "support/fake_logger.h"

namespace {

// The counters the safe inventory persists are not looked at here.
class StubIniService : public SettingsWriter {
  public:
    void UpdateIni(const KorContext&, const std::string&, const std::string&,
                   const std::string&) override {}
    void MultipleUpdateIni(const KorContext&, const SectionKeyValue&) override {}
};

// Slots that are not listed stay zero, so comparing with such a table also proves that no other
// slot was filled. If an index is listed twice, the last count wins.
template <class Table>
Table table(std::initializer_list<std::pair<int, int64_t>> entries) {
    Table t{};
    for (const auto& [index, count] : entries) t[index] = count;
    return t;
}

// Derives the yen amount and the ten-slot table from the same counts, so the three views of one
// record cannot disagree. For example, slot 0 x 1 and slot 16 x 2 are both 10000-yen notes and
// give an amount of 30000.
SortInfoTbl record(int64_t sortType, const CountTbl26& counts) {
    return {sortType, domain::Amount(counts), domain::ToCountTbl10(counts), counts};
}
// For totals where a test needs only the yen figure, such as transaction net. The count tables
// keep their defaults, so the amount is not backed by counts here.
SortInfoTbl amountOnly(int64_t sortType, int64_t amount) {
    SortInfoTbl r;
    r.SortType = sortType;
    r.Amount = amount;
    return r;
}

// The two ids are repeated as literals in expectedHeader, so changing one place without the other
// breaks the header checks throughout the tests.
config::Configuration settings() {
    config::Configuration config;
    config.ReqInfo.ProcessID = "0000abcd";
    config.ReqInfo.PcId = "10.0.0.5";
    return config;
}

class KorMoneyTest : public ::testing::Test {
  protected:
    // Members are built in the order they are declared, not in the order of this list. The engine
    // dereferences errors and takes references to the managers and the store, so it has to stay
    // declared after all of them.
    explicit KorMoneyTest(const config::Configuration& config = settings())
        : safe(logger, ini, config),
          aggregates(logger, config, safe, ini),
          maintenance(logger, config, aggregates, safe, ini),
          engine(logger, config, *errors, safe, aggregates, store, maintenance) {
        // Runs before any test body, so the sort records exist by the time a test updates them.
        safe.InitSafeInfo();
        // Collects each published status in call order. The vector has no lock of its own, so the
        // test with several threads depends on the engine making its callbacks one at a time.
        engine.RegisterCallbackNoticeStatusdata(
            [this](const KorContext&, const StatusCash& s) { published.push_back(s); });
    }

    // n is the position of the id among all ids drawn in the test so far, including those drawn by
    // calls whose result the test ignores.
    RequestInfo expectedHeader(int n) const {
        return {"0000abcd", "10.0.0.5", "KorMoney_" + std::to_string(n)};
    }

    FakeLogger logger;
    StubIniService ini;
    std::unique_ptr<ErrorTable> errors = NewErrorManager();
    SafeInfoManager safe;
    AggregateManager aggregates;
    MaintenanceModeManager maintenance;
    MoneyStatusStore store{logger};
    CashEngineCore engine;
    KorContext ctx;
    std::vector<StatusCash> published;
};

// ---------------------------------------------------------------- state

TEST_F(KorMoneyTest, SequenceFlagsAndExchangeSettings) {
    engine.SetSequence(ctx, 47);
    EXPECT_EQ(engine.GetSequence(ctx), 47);
    EXPECT_TRUE(logger.Contains("SetSequence=47,[イニシャル動作：現金入出金機制御]"));
    // Step 7 has no description of its own, so this checks the fallback text, while 49 checks a
    // step that has one.
    EXPECT_EQ(domain::GetSquenceDetails(7), "シーケンス詳細無");
    EXPECT_EQ(domain::GetSquenceDetails(49), "非還流庫回収開始and売上金回収");

    engine.SetFlagCollect(ctx, true);
    // The flag is set as a bool but read back as a number, 1 for set and 0 for cleared.
    EXPECT_EQ(engine.GetFlagCollect(ctx), 1);
    engine.SetFlagExchange(ctx, true);
    EXPECT_EQ(engine.GetFlagExchange(ctx), 1);
    engine.SetFlagExchange(ctx, false);
    EXPECT_EQ(engine.GetFlagExchange(ctx), 0);
    EXPECT_TRUE(logger.Contains("SetFlagExchange 両替要求フラグ=false before=1 after=0"));

    // Target device and pattern outside 0 to 2 fall back to 0, which the report code shows.
    engine.SetExchangePattern(ctx, 1);
    // Step 8 is used because its code depends on the pattern: 1 and 2 give 5, while 0 gives 7.
    EXPECT_EQ(engine.RequestReportSafeInfo(ctx, 8).HistorySortCode, 5);
    engine.SetExchangePattern(ctx, 5);
    EXPECT_EQ(engine.RequestReportSafeInfo(ctx, 8).HistorySortCode, 7);
    // Pattern 2 alone would give code 5. Setting it first shows that -1 really resets the pattern
    // to 0, rather than being ignored and leaving the old value.
    engine.SetExchangePattern(ctx, 2);
    engine.SetExchangePattern(ctx, -1);
    EXPECT_EQ(engine.RequestReportSafeInfo(ctx, 8).HistorySortCode, 7);
}

TEST_F(KorMoneyTest, RequestIdsCountFromOneAndNeverRepeatAcrossThreads) {
    EXPECT_EQ(engine.NewRequestInfo(ctx), expectedHeader(1));
    EXPECT_TRUE(logger.Contains("リクエストID採番=KorMoney_1"));

    // One list per thread, sized before the threads start, so no thread needs a lock and no
    // element moves while it is being filled.
    std::vector<std::vector<std::string>> ids(4);
    std::vector<std::thread> threads;
    for (auto& mine : ids)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) mine.push_back(engine.RequestIdCalculation(ctx));
        });
    // The lists may be read only after every thread has finished.
    for (auto& t : threads) t.join();
    std::set<std::string> all;
    for (const auto& mine : ids) all.insert(mine.begin(), mine.end());
    // The set drops duplicates, so 4 x 200 = 800 distinct entries means no id was given out twice.
    EXPECT_EQ(all.size(), 800u);
    // One id came from NewRequestInfo and 800 from the threads, so the next is 802. This also
    // shows that no number was skipped.
    EXPECT_EQ(engine.RequestIdCalculation(ctx), "KorMoney_802");
}

TEST_F(KorMoneyTest, MoneySettingsAreReplacedWholeAndReadAsCopies) {
    MoneySetting a;
    a.ChangeReserveCount.M1000Count = 10;
    a.ChangeShortageCount.RegisterDataTbl[0].M100Count = 10;
    MoneySetting b;
    b.ChangeReserveCount.M1000Count = 20;
    b.ChangeShortageCount.RegisterDataTbl[0].M100Count = 20;
    engine.SetMoneySetting(a);
    MoneySetting copy = engine.GetMoneySetting();
    EXPECT_EQ(copy, a);
    // Changes only the caller's copy; the engine must still return the registered values
    // afterwards.
    copy.ChangeReserveCount.M1000Count = 99;
    EXPECT_EQ(engine.GetMoneySetting(), a);

    // A reader never sees half of one registration and half of the other.
    std::atomic<bool> stop{false};
    // Alternates between the two registrations, starting with b. Each of them has the same number
    // in both fields, so a mixed read would equal neither a nor b.
    std::thread writer([&] {
        for (int i = 0; !stop; ++i) engine.SetMoneySetting(i % 2 ? a : b);
    });
    for (int i = 0; i < 20000; ++i) {
        const MoneySetting seen = engine.GetMoneySetting();
        ASSERT_TRUE(seen == a || seen == b);
    }
    // Must come before the join, because the writer loops until it sees this flag.
    stop = true;
    writer.join();
}

// ---------------------------------------------------------------- collection requests

TEST_F(KorMoneyTest, CollectBuildsExactlyTheRequestOfThePhase) {
    RequestMoneyCollect request;
    request.RequestInfo = {"client", "pc", "r1"};
    request.CashControlId = "COL-1";
    request.CashTbl = table<CountTbl16>({{0, 1}, {11, 3}});  // 10000 x 1, spare 100 x 3

    // Payout start: the reject box goes with modes 3 and 4 only; the amount is the yen value.
    request.CollectMode = 4;
    request.OutType = 0;
    request.StatusMode = 1;
    CollectRequests built = engine.Collect(ctx, request);
    EXPECT_EQ(built.OutStart.RequestInfo, expectedHeader(1));
    EXPECT_TRUE(built.OutStart.StatusOutRejectBox);
    EXPECT_EQ(built.OutStart.OutMode, 1);
    // 10000 x 1 plus 100 x 3 from the spare slot makes 10300.
    EXPECT_EQ(built.OutStart.OutStatusCashInfoTbl.Amount, 10300);
    EXPECT_EQ(built.OutStart.OutStatusCashInfoTbl.CountTbl, request.CashTbl);
    // An empty header marks a request that was not built. Exactly one of the four may be filled
    // for each phase.
    EXPECT_TRUE(built.OutStop.RequestInfo.IsEmpty());
    EXPECT_TRUE(built.CollectStart.RequestInfo.IsEmpty());
    EXPECT_TRUE(built.CollectStop.RequestInfo.IsEmpty());
    request.CollectMode = 0;
    // This call draws id 2 although its header is not checked, which is why the collect start
    // below expects 3.
    EXPECT_FALSE(engine.Collect(ctx, request).OutStart.StatusOutRejectBox);

    // Collect start: always the plain collect mode and no amount, whatever the client said.
    request.OutType = 1;
    request.CollectMode = 4;
    built = engine.Collect(ctx, request);
    EXPECT_EQ(built.CollectStart.RequestInfo, expectedHeader(3));
    EXPECT_EQ(built.CollectStart.CollectMode, 1);
    EXPECT_EQ(built.CollectStart.Amount, 0);
    EXPECT_EQ(built.CollectStart.CountTbl, request.CashTbl);
    EXPECT_TRUE(built.OutStart.RequestInfo.IsEmpty());

    // The stops carry the client's identifier.
    request.StatusMode = 0;
    // Draws id 4 for the collect stop, so the payout stop further down gets 5.
    built = engine.Collect(ctx, request);
    EXPECT_EQ(built.CollectStop.CashControlId, "COL-1");
    EXPECT_TRUE(built.CollectStart.RequestInfo.IsEmpty());
    request.OutType = 0;
    built = engine.Collect(ctx, request);
    EXPECT_EQ(built.OutStop.CashControlId, "COL-1");
    EXPECT_EQ(built.OutStop.RequestInfo, expectedHeader(5));

    // Any other phase builds nothing and uses no request id.
    request.OutType = 2;
    request.StatusMode = 1;
    built = engine.Collect(ctx, request);
    EXPECT_TRUE(built.OutStart.RequestInfo.IsEmpty() && built.OutStop.RequestInfo.IsEmpty() &&
                built.CollectStart.RequestInfo.IsEmpty() &&
                built.CollectStop.RequestInfo.IsEmpty());
    // Five requests were built above, so getting 6 here proves that the unknown phase drew no id.
    EXPECT_EQ(engine.RequestIdCalculation(ctx), "KorMoney_6");
}

TEST_F(KorMoneyTest, CollectPayoutCountsNoNegativeEntryAndRefusesAnImpossibleAmount) {
    RequestMoneyCollect request;
    request.StatusMode = 1;
    // 1000 x 2 is valid, while -4 pieces of 100 yen would pull the total down to 1600 if they were
    // counted. The negative entry has to vanish from both the amount and the table.
    request.CashTbl = table<CountTbl16>({{3, 2}, {5, -4}});
    const RequestOutStart start = engine.Collect(ctx, request).OutStart;
    EXPECT_EQ(start.OutStatusCashInfoTbl.Amount, 2000);
    EXPECT_EQ(start.OutStatusCashInfoTbl.CountTbl, table<CountTbl16>({{3, 2}}));

    // The largest 64-bit count times 10000 yen does not fit in 64 bits. The engine is expected to
    // log the abnormal count and leave the request empty.
    request.CashTbl = table<CountTbl16>({{0, std::numeric_limits<int64_t>::max()}});
    EXPECT_TRUE(engine.Collect(ctx, request).OutStart.RequestInfo.IsEmpty());
    EXPECT_TRUE(logger.Contains("回収枚数異常"));
}

TEST_F(KorMoneyTest, MiddleAndSalesCollectSplitsSalesFromTheMoneyPaidOut) {
    // Transaction net 8000, of which 6000 already collected: 2000 of sales are left.
    safe.UpdateSortInfo(ctx, record(kSortCashOnHand, ex({{3, 10}})));
    safe.UpdateSortInfo(ctx, amountOnly(kSortTransactionNet, 8000));
    safe.UpdateSortInfo(ctx, amountOnly(kSortSalesCollected, 6000));

    RequestMoneyCollect request;
    request.CollectMode = 4;
    request.StatusMode = 1;
    // In this call the field holds the total to pay out, not the sales part. The engine works out
    // the sales part itself from the safe's totals.
    request.SalesAmount = 5000;
    const MiddleAndSalesRequests built = engine.MiddleAndSalesCollect(ctx, request);
    EXPECT_EQ(built.OutStart.RequestInfo, expectedHeader(1));
    // Stays false even with collect mode 4, unlike the payout start that Collect builds for the
    // same mode.
    EXPECT_FALSE(built.OutStart.StatusOutRejectBox);
    EXPECT_EQ(built.OutStart.OutMode, 1);
    EXPECT_EQ(built.OutStart.OutStatusCashInfoTbl.Amount, 5000);
    // The stock holds only 1000-yen notes, so 5000 is planned as five of them.
    EXPECT_EQ(built.OutStart.OutStatusCashInfoTbl.CountTbl, table<CountTbl16>({{3, 5}}));
    EXPECT_TRUE(built.OutStop.RequestInfo.IsEmpty());

    // The split is kept in the engine for later use, not returned with the requests. Sales get
    // 8000 - 6000 = 2000, or two notes, and the other three notes are the plain collection, so
    // both parts add up to the payout.
    const TempCollectAndSales split = engine.GetTempCollectAndSales();
    EXPECT_EQ(split.SpecialSequence, 48);
    EXPECT_EQ(split.CollectTotalAmount, 5000);
    EXPECT_EQ(split.CollectTotalExCollectTbl, ex({{3, 5}}));
    EXPECT_EQ(split.SalesAmount, 2000);
    EXPECT_EQ(split.SalesExCountTbl, ex({{3, 2}}));
    EXPECT_EQ(split.CollectAmount, 3000);
    EXPECT_EQ(split.CollectExCountTbl, ex({{3, 3}}));

    // Another collection request clears the split.
    RequestMoneyCollect collect;
    collect.StatusMode = 1;
    engine.Collect(ctx, collect);
    // Clearing matters because the split describes one particular payout; left behind, it would be
    // taken as belonging to the new collection.
    EXPECT_EQ(engine.GetTempCollectAndSales(), TempCollectAndSales{});
}

TEST_F(KorMoneyTest, SalesPartsThePaidOutMoneyCannotMakeUpComeFromTheFallbackWithout2000) {
    // The payout is one 5000-yen note; 2000 of sales cannot be taken from it.
    safe.UpdateSortInfo(ctx, record(kSortCashOnHand, ex({{1, 1}})));
    safe.UpdateSortInfo(ctx, amountOnly(kSortTransactionNet, 2000));
    RequestMoneyCollect request;
    request.StatusMode = 1;
    request.SalesAmount = 5000;
    engine.MiddleAndSalesCollect(ctx, request);
    TempCollectAndSales split = engine.GetTempCollectAndSales();
    EXPECT_EQ(split.CollectTotalExCollectTbl, ex({{1, 1}}));
    // Sales are written as 1000 x 2 and not as one 2000-yen note, although those notes were not
    // part of the payout.
    EXPECT_EQ(split.SalesExCountTbl, ex({{3, 2}}));
    // The collect part is the payout minus the sales part, slot by slot, so a slot can go
    // negative. The value still holds: 5000 - 2000 = 3000.
    EXPECT_EQ(split.CollectExCountTbl, ex({{1, 1}, {3, -2}}));

    // The same for the unreturned money: the overflow box holds no 500-yen coin.
    safe.UpdateSortInfo(ctx, record(kSortCashOnHand, ex({{2, 3}, {19, 3}})));
    safe.UpdateSortInfo(ctx, amountOnly(kSortTransactionNet, 2500));
    // The table passed in is what stays in the machine. Keeping the three 2000-yen notes leaves
    // only the overflow box's 1000 x 3 as collected money.
    engine.UnreturnedAndSalesCollect(ctx, ex({{2, 3}}));
    split = engine.GetTempCollectAndSales();
    EXPECT_EQ(split.SalesAmount, 2500);
    // 2500 needs a 500-yen coin, so the whole amount comes from the fallback as 1000 x 2 and 500 x
    // 1 in the main slots 3 and 4, not in the overflow slots.
    EXPECT_EQ(split.SalesExCountTbl, ex({{3, 2}, {4, 1}}));
}

TEST_F(KorMoneyTest, MiddleAndSalesCollectStopUsesTheStoredCashControlId) {
    StatusCash status;
    status.CashControlId = "CASH-7";
    store.UpdateStatusCashData(ctx, status);
    RequestMoneyCollect request;
    request.CashControlId = "CLIENT-1";
    request.StatusMode = 0;
    const MiddleAndSalesRequests built = engine.MiddleAndSalesCollect(ctx, request);
    EXPECT_EQ(built.OutStop.RequestInfo, expectedHeader(1));
    // The client's identifier is ignored here, whereas the stop built by Collect passes it on.
    EXPECT_EQ(built.OutStop.CashControlId, "CASH-7");
    EXPECT_TRUE(built.OutStart.RequestInfo.IsEmpty());

    request.StatusMode = 2;
    const MiddleAndSalesRequests none = engine.MiddleAndSalesCollect(ctx, request);
    EXPECT_TRUE(none.OutStart.RequestInfo.IsEmpty() && none.OutStop.RequestInfo.IsEmpty());
}

TEST_F(KorMoneyTest, SalesNeverExceedWhatIsLeftToCollect) {
    // More collected than taken in: nothing of the payout is sales.
    safe.UpdateSortInfo(ctx, record(kSortCashOnHand, ex({{3, 10}})));
    safe.UpdateSortInfo(ctx, amountOnly(kSortTransactionNet, 1000));
    safe.UpdateSortInfo(ctx, amountOnly(kSortSalesCollected, 3000));
    RequestMoneyCollect request;
    request.StatusMode = 1;
    request.SalesAmount = 2000;
    engine.MiddleAndSalesCollect(ctx, request);
    const TempCollectAndSales split = engine.GetTempCollectAndSales();
    // 1000 - 3000 is -2000, which is held at 0. The full 2000 paid out then counts as plain
    // collection.
    EXPECT_EQ(split.SalesAmount, 0);
    EXPECT_EQ(split.SalesExCountTbl, CountTbl26{});
    EXPECT_EQ(split.CollectAmount, 2000);
    EXPECT_EQ(split.CollectExCountTbl, ex({{3, 2}}));

    // A negative amount to take out builds nothing.
    request.SalesAmount = -1000;
    EXPECT_TRUE(engine.MiddleAndSalesCollect(ctx, request).OutStart.RequestInfo.IsEmpty());
}

// ---------------------------------------------------------------- payout and set amount

TEST_F(KorMoneyTest, OutCashStartPlansFromTheStockOrBuildsNothing) {
    // The main slots hold 1000 x 2 and 500 x 1, so 2500 is the most that can be paid; slot 19 is
    // the overflow box with 1000 x 5.
    safe.UpdateSortInfo(ctx, record(kSortCashOnHand, ex({{3, 2}, {4, 1}, {19, 5}})));
    RequestOutCash request;
    request.OutData = 1500;
    RequestOutStart start = engine.OutCashStart(ctx, request);
    EXPECT_EQ(start.RequestInfo, expectedHeader(1));
    EXPECT_FALSE(start.StatusOutRejectBox);
    EXPECT_EQ(start.OutMode, 1);
    // The plan is carried by the count table alone; the amount stays 0 even though the counts are
    // worth 1500.
    EXPECT_EQ(start.OutStatusCashInfoTbl.Amount, 0);
    EXPECT_EQ(start.OutStatusCashInfoTbl.CountTbl, table<CountTbl16>({{3, 1}, {4, 1}}));

    // 3000 would need the overflow box, which never pays.
    request.OutData = 3000;
    start = engine.OutCashStart(ctx, request);
    // Comparing the encoded forms covers every encoded field at once, so a half-filled request
    // would be noticed.
    EXPECT_EQ(json::Encode(start), json::Encode(RequestOutStart{}));
    EXPECT_TRUE(logger.Contains("有高不足:2金種以内で払出不可"));
}

TEST_F(KorMoneyTest, SetAmountRequestSnapshotsTheLogicalBalance) {
    // Worth 20003 yen and different from the counts requested below, so a snapshot taken from the
    // wrong source would show up.
    const SortInfoTbl logical = record(kSortCashOnHand, ex({{0, 2}, {15, 3}}));
    safe.UpdateAllLogicalCashAvailable(ctx, logical);
    const CountTbl26 counts = ex({{1, 1}, {10, 2}, {16, 1}});
    const RequestCashctlSetAmount built = engine.SetAmountRequestCreate(ctx, 1, counts);
    EXPECT_EQ(built.RequestInfo, expectedHeader(1));
    EXPECT_EQ(built.OperationMode, 1);
    // 5000 x 1, 500 x 2 from spare slot 10 and 10000 x 1 from overflow slot 16 make 16000. The
    // ten-slot table below folds the compartments together by denomination.
    EXPECT_EQ(built.Amount, 16000);
    EXPECT_EQ(built.CountTbl, table<CountTbl10>({{0, 1}, {1, 1}, {4, 2}}));
    EXPECT_EQ(built.ExCountTbl, counts);
    // The snapshot is the balance held before the change, not the balance being requested.
    EXPECT_EQ(engine.GetTempAmountData(),
              (TempAmountData{logical.Amount, logical.CountTbl, logical.ExCountTbl}));
    EXPECT_EQ(engine.GetTempCollectAndSales(), TempCollectAndSales{});
}

TEST_F(KorMoneyTest, UnreturnedAndSalesCollectTakesSalesFromTheOverflowBox) {
    // Main 1000 x 5 stays; the overflow box's 1000 x 3 and 500 x 2 are collected.
    const SortInfoTbl onHand = record(kSortCashOnHand, ex({{3, 5}, {19, 3}, {20, 2}}));
    safe.UpdateSortInfo(ctx, onHand);
    // Both records are needed: the collected money is worked out from the cash on hand, while the
    // snapshot checked at the end comes from the logical balance.
    safe.UpdateAllLogicalCashAvailable(ctx, onHand);
    safe.UpdateSortInfo(ctx, amountOnly(kSortTransactionNet, 2500));
    const CountTbl26 kept = ex({{3, 5}});
    const RequestCashctlSetAmount built = engine.UnreturnedAndSalesCollect(ctx, kept);
    EXPECT_EQ(built.RequestInfo, expectedHeader(1));
    EXPECT_EQ(built.OperationMode, 2);
    // The request states what remains, 1000 x 5, not what is taken out.
    EXPECT_EQ(built.Amount, 5000);
    EXPECT_EQ(built.CountTbl, table<CountTbl10>({{3, 5}}));
    EXPECT_EQ(built.ExCountTbl, kept);

    const TempCollectAndSales split = engine.GetTempCollectAndSales();
    EXPECT_EQ(split.SpecialSequence, 49);
    // On hand is 9000 and 5000 is kept, so 4000 is collected: 1000 x 3 and 500 x 2 from the
    // overflow box.
    EXPECT_EQ(split.CollectTotalAmount, 4000);
    EXPECT_EQ(split.CollectTotalExCollectTbl, ex({{19, 3}, {20, 2}}));
    EXPECT_EQ(split.SalesAmount, 2500);
    // Unlike the fallback case, the collected money can make up 2500 exactly, so the sales keep
    // their overflow slots: 1000 x 2 and 500 x 1.
    EXPECT_EQ(split.SalesExCountTbl, ex({{19, 2}, {20, 1}}));
    // The remaining 1500 yen is not recorded as a collect part. In this operation only the total
    // and the sales are filled.
    EXPECT_EQ(split.CollectAmount, 0);
    EXPECT_EQ(split.CollectExCountTbl, CountTbl26{});
    EXPECT_EQ(engine.GetTempAmountData().ExCountTbl, onHand.ExCountTbl);
}

// ---------------------------------------------------------------- data service

TEST(HistorySortCode, ByStepAndExchangePattern) {
    struct Case {
        int64_t sequence, pattern, code;
    };
    // Each row is step, exchange pattern, expected code. Steps 8 and 9 appear with all three
    // patterns because only there does the pattern change the result; 47 and -8 with pattern 1
    // check that it does not leak into other steps.
    const Case cases[] = {
        {30, 0, 1}, {31, 0, 1}, {34, 0, 1}, {36, 0, 1}, {4, 0, 2},  {5, 0, 2},  {28, 0, 2},
        {40, 0, 3}, {8, 1, 5},  {8, 2, 5},  {11, 0, 5}, {12, 0, 5}, {9, 1, 6},  {9, 2, 6},
        {18, 0, 6}, {22, 0, 6}, {24, 0, 6}, {26, 0, 6}, {8, 0, 7},  {9, 0, 7},  {15, 0, 7},
        {16, 0, 7}, {23, 0, 7}, {25, 0, 7}, {0, 0, 0},  {29, 0, 0}, {32, 0, 0}, {47, 1, 0},
        {17, 0, 0}, {35, 0, 0}, {-8, 1, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HistorySortCode(c.sequence, c.pattern), c.code) << c.sequence << "/" << c.pattern;
}

TEST_F(KorMoneyTest, SafeReportCarriesLevelsAndTheElevenSortTypes) {
    safe.UpdateSortInfo(ctx, record(kSortCashOnHand, ex({{3, 4}})));
    MoneySetting limits;
    // Four 1000-yen notes lie below this limit of 5, which yields level 2 in slot 3 of the
    // report's status table.
    limits.ChangeShortageCount.RegisterDataTbl[1].M1000Count = 5;
    engine.SetMoneySetting(limits);
    StatusAmount balance;
    balance.ExCountTbl = ex({{3, 4}});
    store.UpdateStatusAmountData(ctx, balance);
    // The report is the finished step's, whatever step runs when it goes out.
    engine.SetSequence(ctx, 29);

    // Step 12 gives code 5, while the running step 29 would give 0, so the check on the code tells
    // which of the two was used.
    const RequestReportSafeInfo report = engine.RequestReportSafeInfo(ctx, 12);
    EXPECT_EQ(report.RequestInfo, expectedHeader(1));
    EXPECT_EQ(report.HistorySortCode, 5);
    EXPECT_EQ(report.InfoSafe.CurrentStatusTbl, table<CountTbl10>({{3, 2}}));
    // Stops the test on a wrong size, since the loop below indexes eleven entries.
    ASSERT_EQ(report.InfoSafe.SortInfotbl.size(), 11u);
    for (int64_t i = 0; i < 11; ++i) EXPECT_EQ(report.InfoSafe.SortInfotbl[i].SortType, i);
    // Slot 1 holds the cash on hand without the overflow box. All four notes are in the main
    // slots, so it shows the full 4000.
    EXPECT_EQ(report.InfoSafe.SortInfotbl[1].Amount, 4000);
    EXPECT_EQ(report.GenerateDate, 0);
    EXPECT_EQ(report.StatusDetail, "");
}

TEST_F(KorMoneyTest, KordtInfoSaveRestoresTheSafeAndTheLogicalCash) {
    ResultGetTermInfoNow result;
    const SortInfoTbl cash = record(kSortCashOnHand, ex({{0, 1}, {16, 2}}));
    const SortInfoTbl initial = record(kSortInitialReplenishment, ex({{5, 7}}));
    // The third record has an unknown sort type. It must be refused without stopping the two valid
    // ones from being stored.
    result.InfoSafe.SortInfotbl = {cash, initial, record(42, ex({{1, 1}}))};
    engine.KordtInfoSave(ctx, result);

    const SafeInfo info = safe.GetSafeInfo(ctx);
    EXPECT_EQ(info.SortInfoTbl[0], cash);
    // Derived from the cash record rather than sent: the two notes in overflow slot 16 are left
    // out and only the one in the main slot remains.
    EXPECT_EQ(info.SortInfoTbl[1].ExCountTbl, ex({{0, 1}}));
    EXPECT_EQ(info.SortInfoTbl[2], initial);
    EXPECT_EQ(safe.GetLogicalCashAvailable(ctx), cash);
    // The snapshot covers all compartments: 10000 x 1 plus 10000 x 2.
    EXPECT_EQ(engine.GetTempAmountData().Amount, 30000);
    EXPECT_TRUE(logger.Contains("金庫分類情報種別不一致"));  // sort type 42 is refused
}

// ---------------------------------------------------------------- cash status

// Levels the tests set up: the 100-yen coin below its shortage caution limit, the 10-yen
// coin above its excess error limit.
MoneySetting coinLimits() {
    MoneySetting m;
    // Entry 0 of a limit table is the caution level and entry 1 the error level. With these
    // limits, three 100-yen coins give a caution, and six 10-yen coins give an error.
    m.ChangeShortageCount.RegisterDataTbl[0].M100Count = 10;
    m.ExcessChangeCount.RegisterDataTbl[1].M10Count = 5;
    return m;
}

TEST_F(KorMoneyTest, CheckAmountLimitJudgesUnitsAndPicksTheError) {
    engine.SetMoneySetting(coinLimits());
    StatusAmount balance;
    // Breaks both limits at once: 3 is below 10 for the 100-yen coin and 6 is above 5 for the
    // 10-yen coin. The error must win over the caution, and as both are coins the bill unit stays
    // at 0.
    balance.ExCountTbl = ex({{5, 3}, {7, 6}});
    store.UpdateStatusAmountData(ctx, balance);

    StatusCash status;
    status.CashControlId = "C1";
    StatusCash checked = engine.CheckAmountLimit(ctx, status);
    EXPECT_EQ(checked.CoinStatusTbl.StatusAmountCount, 1);
    EXPECT_EQ(checked.BillStatusTbl.StatusAmountCount, 0);
    // StatusError is true when all is well and false when there is an error.
    EXPECT_FALSE(checked.StatusError);
    EXPECT_EQ(checked.ErrorCode, "KRMYE035");
    EXPECT_EQ(checked.ErrorDetail, "あふれエラー:10");
    EXPECT_EQ(checked.CashControlId, "C1");

    // Caution only: level 2 for the unit and the caution error.
    balance.ExCountTbl = ex({{5, 3}});
    store.UpdateStatusAmountData(ctx, balance);
    // Feeds the previous result back in, so the old limit error has to be replaced by the caution
    // and not kept.
    checked = engine.CheckAmountLimit(ctx, checked);
    EXPECT_EQ(checked.CoinStatusTbl.StatusAmountCount, 2);
    EXPECT_EQ(checked.ErrorCode, "KRMYE052");
    EXPECT_EQ(checked.ErrorDetail, "不足注意枚数:100");

    // Within limits: an earlier limit error is cleared.
    balance.ExCountTbl = ex({{5, 10}});
    store.UpdateStatusAmountData(ctx, balance);
    checked = engine.CheckAmountLimit(ctx, checked);
    EXPECT_EQ(checked.CoinStatusTbl.StatusAmountCount, 0);
    EXPECT_TRUE(checked.StatusError);
    EXPECT_EQ(checked.ErrorCode, "");
    EXPECT_EQ(checked.ErrorDetail, "");
}

TEST_F(KorMoneyTest, StartPublishesTheInitialStatusOnceAndStopStoresWithoutCallback) {
    engine.Start();
    ASSERT_EQ(published.size(), 1u);
    const StatusCash& first = published[0];
    EXPECT_EQ(
        json::Encode(first),
        R"({"cashControlId":"","statusReady":true,"statusMode":1,"statusLine":true,)"
        R"("statusError":true,"statusCover":false,"statusAction":0,"statusInsert":false,)"
        R"("statusExit":false,"statusRjbox":false,"billStatusTbl":{"statusUnitSet":false,)"
        R"("statusInCassette":false,"statusOutCassette":false},"coinStatusTbl":)"
        R"({"statusUnitSet":false,"statusInCassette":false,"statusOutCassette":false},)"
        R"("billResidueInfoTbl":[],"coinResidueInfoTbl":[],)"
        R"("deviceStatusInfoTbl":["","","","","",""],"warningInfoTbl":[0,0,0,0,0,0,0,0,0,0]})");
    EXPECT_TRUE(logger.Contains("korMoneyHandler Start"));

    engine.Start();
    EXPECT_EQ(published.size(), 1u);  // unchanged: not published again

    // With the callback removed, Stop must still run through and store its final status; the
    // published list staying at one entry shows that nothing was sent.
    engine.RegisterCallbackNoticeStatusdata(nullptr);
    engine.Stop();
    EXPECT_EQ(published.size(), 1u);
    const StatusCash stopped = store.GetStatusCashData(ctx);
    EXPECT_EQ(stopped.StatusAction, 13);
    EXPECT_FALSE(stopped.StatusLine);
    EXPECT_TRUE(stopped.StatusReady);
}

TEST_F(KorMoneyTest, CashStatusIsPublishedOnlyWhenItChanges) {
    engine.Start();
    // Drops the status published by Start, so the sizes below count only what the error calls
    // cause.
    published.clear();

    engine.SetErrorFromRequest(ctx, false, "KORMY999", "送信失敗");
    ASSERT_EQ(published.size(), 1u);
    EXPECT_FALSE(published[0].StatusError);
    EXPECT_EQ(published[0].ErrorCode, "KORMY999");
    EXPECT_EQ(engine.GetErrorFromRequest(ctx).ErrorCode, "KORMY999");
    engine.SetErrorFromRequest(ctx, false, "KORMY999", "送信失敗");
    EXPECT_EQ(published.size(), 1u);

    // A device error is kept as it is, even with a limit beyond which the balance lies.
    engine.SetMoneySetting(coinLimits());
    // The balance is empty, so the 100-yen coin is already short. Since the device error has
    // priority, the status comes out unchanged and nothing is published.
    engine.SetErrorFromRequest(ctx, false, "KORMY999", "送信失敗");
    EXPECT_EQ(published.size(), 1u);

    // No error: the limit judgement takes over.
    engine.SetErrorFromRequest(ctx, true, "", "");
    ASSERT_EQ(published.size(), 2u);
    // Zero 100-yen coins against a limit of 10 gives the caution as soon as the device error is
    // gone.
    EXPECT_EQ(published[1].ErrorCode, "KRMYE052");
    EXPECT_EQ(published[1].CoinStatusTbl.StatusAmountCount, 2);
    const RequestError error = engine.GetErrorFromRequest(ctx);
    // The request reported no error, yet this reads false, because the getter returns the stored
    // status after the limit judgement.
    EXPECT_FALSE(error.StatusError);
    EXPECT_EQ(error.ErrorDetail, "不足注意枚数:100");
}

TEST_F(KorMoneyTest, CashStatusCarriesTheExchangeIdOnlyWhileTheExchangeRuns) {
    engine.Start();
    engine.SetExchangeCashControlId(ctx, "EX-1");
    StatusCash status = store.GetStatusCashData(ctx);
    status.CashControlId = "IN-1";
    engine.SetKormyNoticeStatus(ctx, status);  // flag not set: the exchange id is ignored
    EXPECT_EQ(store.GetStatusCashData(ctx).CashControlId, "IN-1");

    engine.SetFlagExchange(ctx, true);
    engine.SetExchangeCashControlId(ctx, "EX-2");
    // The same status, still carrying IN-1, is sent again; the running exchange replaces its id in
    // both the stored and the published status.
    engine.SetKormyNoticeStatus(ctx, status);
    EXPECT_EQ(store.GetStatusCashData(ctx).CashControlId, "EX-2");
    EXPECT_EQ(published.back().CashControlId, "EX-2");

    engine.SetFlagExchange(ctx, false);
    // Set again without a new id. If clearing the flag had kept EX-2, the status below would carry
    // it instead of its own IN-1.
    engine.SetFlagExchange(ctx, true);  // the old id is gone with the flag
    engine.SetKormyNoticeStatus(ctx, status);
    EXPECT_EQ(store.GetStatusCashData(ctx).CashControlId, "IN-1");
}

TEST_F(KorMoneyTest, ConcurrentErrorsAreNeitherLostNorPublishedOutOfOrder) {
    engine.Start();
    published.clear();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // The codes run from E0 to E49, E100 to E149 and so on, so no two calls share one. A
            // repeated code could leave the status unchanged and make the expected count
            // uncertain.
            for (int i = 0; i < 50; ++i)
                engine.SetErrorFromRequest(ctx, false, "E" + std::to_string(t * 100 + i), "");
        });
    for (auto& t : threads) t.join();
    // Every call changed the code, so every one was published, and the last one published
    // is the one stored.
    EXPECT_EQ(published.size(), 200u);
    // If storing and publishing were not one step, a thread could store last but publish earlier,
    // and these two codes would differ.
    EXPECT_EQ(published.back().ErrorCode, store.GetStatusCashData(ctx).ErrorCode);
    // The mode was set by Start, and 200 concurrent error updates must leave that unrelated field
    // as it was.
    EXPECT_EQ(store.GetStatusCashData(ctx).StatusMode, 1);
}

}  // namespace
