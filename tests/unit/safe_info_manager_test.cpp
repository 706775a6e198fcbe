/*
 * Exercises the safe inventory manager directly, with a fake logger and a fake settings writer in
 * place of the real services. Each fixture test starts from a manager initialised with 7 sales
 * completions and 3 collections, applies updates, then checks the returned copies, the settings
 * writes and the log text. The updates are linked: cash on hand (sort type 0) feeds change
 * available (1), and the logical cash is mirrored into cash on hand. Count tables come in two
 * widths, 26 slots by storage place and 10 by denomination, and the helpers derive the narrow one
 * from the wide one.
 */
#include "usecases/safe_info_manager.h"

#include <gtest/gtest.h>

#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "support/count_tables.h"
#include "support/fake_logger.h"

namespace {

// Records what would be written to the settings file.
class FakeIniService : public SettingsWriter {
  public:
    // One settings write. The defaulted comparison lets a test compare the whole history with an
    // expected vector, so an extra, absent or reordered write fails too.
    struct Write {
        std::string section, key, data;
        bool operator==(const Write&) const = default;
    };

    void UpdateIni(const KorContext&, const std::string& section, const std::string& key,
                   const std::string& data) override {
        // The concurrency test calls this from several threads, so each access to the list takes
        // the mutex.
        std::lock_guard lock(mutex_);
        writes_.push_back({section, key, data});
    }
    // Flattens a batch into the same list as single writes, so expectations do not depend on which
    // of the two calls was used. The lock is held for the whole batch, which keeps its entries
    // together.
    void MultipleUpdateIni(const KorContext&, const SectionKeyValue& sectionKeyValue) override {
        std::lock_guard lock(mutex_);
        for (const auto& [section, pairs] : sectionKeyValue)
            for (const auto& [key, data] : pairs) writes_.push_back({section, key, data});
    }
    // Returns a copy made under the lock, so the caller can go through it while other threads
    // still write. The mutex is mutable because this method is const.
    std::vector<Write> Writes() const {
        std::lock_guard lock(mutex_);
        return writes_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<Write> writes_;
};

// Sets just the two counters that the manager takes from the settings at start; the rest of the
// configuration keeps its defaults.
config::Configuration configWithCounters(int64_t sales, int64_t collect) {
    config::Configuration config;
    config.ProInfo.SalesCompleteCount = sales;
    config.ProInfo.CollectCount = collect;
    return config;
}

// Builds a record whose three views agree, because the 10-slot table and the amount are both
// computed from the 26-slot one. For {3: 2, 19: 1} the 1000-yen slot of the narrow table becomes 3
// and the amount 3000. Tests that need views that disagree change a field afterwards.
SortInfoTbl record(int64_t sortType, const CountTbl26& ex) {
    SortInfoTbl r;
    r.SortType = sortType;
    r.ExCountTbl = ex;
    r.CountTbl = domain::ToCountTbl10(ex);
    r.Amount = domain::Amount(ex);
    return r;
}

// The members are initialised in the order they are declared, not in the order of the initialiser
// list. The logger and the settings writer must stay above the manager, which receives them in its
// constructor, and the context above the key taken from it.
class SafeInfoManagerTest : public ::testing::Test {
  protected:
    SafeInfoManagerTest() : manager(logger, ini, configWithCounters(7, 3)) {
        manager.InitSafeInfo();
    }

    // Reads one entry from a fresh snapshot, using the sort type as the index. It does no range
    // check, so pass only 0 to 10; the tests for other values go through GetSortInfo.
    SortInfoTbl entry(int64_t sortType) { return manager.GetSafeInfo(ctx).SortInfoTbl[sortType]; }

    FakeLogger logger;
    FakeIniService ini;
    SafeInfoManager manager;
    KorContext ctx;
    // Log lines carry this key in 【】, so an expectation built with it matches entries logged for
    // this context.
    std::string key = ctx.GetUniqueKey();
};

}  // namespace

TEST_F(SafeInfoManagerTest, StartsEmptyWithPersistedCountersAndNamedSortTypes) {
    const SafeInfo info = manager.GetSafeInfo(ctx);
    EXPECT_EQ(info.SalesCompleteAmount, 0);
    EXPECT_EQ(info.SalesCompleteCount, 7);
    EXPECT_EQ(info.CollectCount, 3);
    // Even without money, each entry already carries its own index as its sort type, so an empty
    // entry 5 differs from a default record, whose sort type is 0.
    for (int i = 0; i < kSortTypeCount; ++i) EXPECT_EQ(info.SortInfoTbl[i], record(i, {}));
    EXPECT_EQ(manager.GetDeviceCashAvailable(ctx).SortType, kSortDeviceCash);
    EXPECT_TRUE(
        logger.Contains("[INFO ] 金庫情報 起動時初期化 {SalesCompleteAmount:0 "
                        "SalesCompleteCount:7 CollectCount:3 SortInfoTbl:[{SortType:0 "));

    // Sort types 0 to 10 have a label after the number. Other values, negative ones included, come
    // back as the bare number instead of failing.
    const std::vector<std::pair<int64_t, std::string>> names = {
        {0, "0:現金有高"}, {1, "1:釣銭枚数"}, {2, "2:初期補充"},   {3, "3:取引入金"},
        {4, "4:取引出金"}, {5, "5:取引差引"}, {6, "6:補充入金"},   {7, "7:補充出金"},
        {8, "8:補充差引"}, {9, "9:売上回収"}, {10, "10:入金可能"}, {11, "11"},
        {12, "12"},        {-1, "-1"},        {91, "91"}};
    for (const auto& [sortType, name] : names)
        EXPECT_EQ(manager.GetInfoSafeSortTypeName(sortType), name) << sortType;
}

// Change available is cash on hand without the overflow slots, 16 to 25 of the wide table. The
// spare coins in slots 10 to 15 stay in, since they can still be paid out as change.
TEST(ChangeAvailableFrom, LeavesOutTheOverflowBoxAndNeverGoesNegative) {
    // 1000 yen: two in the main stock, one in the overflow box.
    SortInfoTbl cash = record(0, ex({{3, 2}, {19, 1}, {10, 4}}));
    ASSERT_EQ(cash.CountTbl[3], 3);
    // The narrow 1000-yen count goes from 3 to 2 once the overflow note is taken off, and the four
    // spare 500-yen coins remain. That gives 2 x 1000 + 4 x 500 = 4000, from a total of 5000.
    SortInfoTbl change = ChangeAvailableFrom(cash);
    EXPECT_EQ(change.SortType, 1);
    EXPECT_EQ(change.CountTbl[3], 2);
    EXPECT_EQ(change.CountTbl[4], 4);
    EXPECT_EQ(change.ExCountTbl, ex({{3, 2}, {10, 4}}));
    EXPECT_EQ(change.Amount, 4000);

    // A countTbl that says less than the overflow box holds.
    cash = record(0, ex({{5, 1}, {21, 3}}));
    // Makes the two tables disagree: the narrow count says 2 coins, but the overflow slot alone
    // holds 3. The result 2 - 3 = -1 is raised to 0. The amount is still 100, because it follows
    // the one coin left in the wide table and not the narrow count.
    cash.CountTbl[5] = 2;
    change = ChangeAvailableFrom(cash);
    EXPECT_EQ(change.CountTbl[5], 0);
    EXPECT_EQ(change.Amount, 100);

    // Taking 3 from the smallest int64 would overflow, so this input needs a subtraction that
    // cannot wrap round to a large positive count.
    cash.CountTbl[5] = std::numeric_limits<int64_t>::min();
    EXPECT_EQ(ChangeAvailableFrom(cash).CountTbl[5], 0);
}

TEST_F(SafeInfoManagerTest, ReplacingCashOnHandDerivesChangeAvailable) {
    // One of the three notes lies in the overflow slot, so cash on hand stores 3000 while the
    // derived entry must show 2000.
    const SortInfoTbl cash = record(0, ex({{3, 2}, {19, 1}}));
    EXPECT_TRUE(manager.UpdateSortInfo(ctx, cash));
    EXPECT_EQ(entry(0), cash);
    const SortInfoTbl change = entry(1);
    EXPECT_EQ(change.CountTbl[3], 2);
    EXPECT_EQ(change.ExCountTbl[3], 2);
    EXPECT_EQ(change.ExCountTbl[19], 0);
    EXPECT_EQ(change.Amount, 2000);
    EXPECT_TRUE(
        logger.Contains("[TRACE] 【" + key +
                        "】更新 分類別金庫情報 [0:現金有高]  更新情報={SortType:0 Amount:3000 "));

    // Another sort type leaves change available alone.
    const SortInfoTbl deposit = record(10, ex({{0, 5}}));
    EXPECT_TRUE(manager.UpdateSortInfo(ctx, deposit));
    EXPECT_EQ(entry(10), deposit);
    EXPECT_EQ(entry(1), change);
}

TEST_F(SafeInfoManagerTest, SortTypesOutsideTheElevenChangeNothing) {
    // Puts a note into a valid entry first, so the snapshots compared below are not all zero and
    // the final lookup has something to find.
    manager.UpdateSortInfo(ctx, record(2, ex({{0, 1}})));
    const SafeInfo before = manager.GetSafeInfo(ctx);
    const SortInfoTbl logicalBefore = manager.GetLogicalCashAvailable(ctx);
    // The values next to the valid range, two larger codes and both int64 limits. None may reach
    // an index: the replacing update returns false, the cumulative ones drop the money, and the
    // lookup returns a default record with Found false.
    for (const int64_t sortType :
         {int64_t{-1}, int64_t{11}, int64_t{91}, int64_t{92}, std::numeric_limits<int64_t>::max(),
          std::numeric_limits<int64_t>::min()}) {
        SCOPED_TRACE(sortType);
        EXPECT_FALSE(manager.UpdateSortInfo(ctx, record(sortType, ex({{0, 1}}))));
        manager.UpdateSortInfoCumulative(ctx, sortType, 10000, {1}, ex({{0, 1}}));
        manager.UpdateSortInfoCumulativeNoUpdateLogicalCash(ctx, sortType, 10000, {1},
                                                            ex({{0, 1}}));
        const SortInfoResult got = manager.GetSortInfo(ctx, sortType);
        EXPECT_FALSE(got.Found);
        EXPECT_EQ(got.Info, SortInfoTbl{});
        EXPECT_EQ(manager.GetSafeInfo(ctx), before);
        EXPECT_EQ(manager.GetLogicalCashAvailable(ctx), logicalBefore);
    }
    EXPECT_TRUE(logger.Contains("[ERROR] 【" + key + "】- 金庫分類情報種別不一致"));
    EXPECT_TRUE(logger.Contains("[ERROR] 【" + key + "】更新 金庫分類情報 金庫分類情報種別不一致"));
    EXPECT_TRUE(logger.Contains("[TRACE] 【" + key + "】safeInfoManager GetSortInfo 取得失敗"));
    // The log shows the requested number 11 outside the record and SortType 0 inside it, because a
    // failed lookup returns the default record.
    EXPECT_TRUE(logger.Contains(
        "[TRACE] 【" + key + "】取得 分類別金庫情報 [11][{SortType:0 Amount:0 CountTbl:[0 0 0 "));

    const SortInfoResult found = manager.GetSortInfo(ctx, 2);
    EXPECT_TRUE(found.Found);
    EXPECT_EQ(found.Info, record(2, ex({{0, 1}})));
}

// Adding to sort type 3 or 6 also raises the logical cash, and through it cash on hand and change
// available. The other types tried here change only their own entry.
TEST_F(SafeInfoManagerTest, OnlyTransactionAndReplenishmentDepositsMoveTheLogicalCash) {
    struct Case {
        int64_t sortType;
        bool movesLogicalCash;
    };
    for (const Case c : {Case{2, false}, Case{3, true}, Case{4, false}, Case{6, true},
                         Case{7, false}, Case{9, false}}) {
        SCOPED_TRACE(c.sortType);
        // A new manager for each case, because logical cash left over from an earlier deposit
        // would spoil the checks for the types that must not move it.
        SafeInfoManager fresh(logger, ini, configWithCounters(0, 0));
        fresh.InitSafeInfo();
        const SortInfoTbl added = record(c.sortType, ex({{3, 2}, {19, 1}}));
        fresh.UpdateSortInfoCumulative(ctx, c.sortType, added.Amount, added.CountTbl,
                                       added.ExCountTbl);
        // The same amount is added twice to show that the update accumulates rather than replaces.
        // Two notes and one overflow note become 4 and 2, so the logical cash is 6000 and change
        // available 4000.
        fresh.UpdateSortInfoCumulative(ctx, c.sortType, added.Amount, added.CountTbl,
                                       added.ExCountTbl);
        const SafeInfo info = fresh.GetSafeInfo(ctx);
        EXPECT_EQ(info.SortInfoTbl[c.sortType], record(c.sortType, ex({{3, 4}, {19, 2}})));

        const SortInfoTbl logical = fresh.GetLogicalCashAvailable(ctx);
        if (c.movesLogicalCash) {
            EXPECT_EQ(logical, record(0, ex({{3, 4}, {19, 2}})));
            EXPECT_EQ(info.SortInfoTbl[0], logical);
            EXPECT_EQ(info.SortInfoTbl[1].Amount, 4000);
        } else {
            EXPECT_EQ(logical, SortInfoTbl{});
            EXPECT_EQ(info.SortInfoTbl[0], record(0, {}));
            EXPECT_EQ(info.SortInfoTbl[1], record(1, {}));
        }
        for (int other = 2; other < kSortTypeCount; ++other) {
            if (other == c.sortType) continue;
            EXPECT_EQ(info.SortInfoTbl[other], record(other, {}));
        }
    }

    // The variant without logical cash never touches it.
    manager.UpdateSortInfoCumulativeNoUpdateLogicalCash(ctx, 3, 1000, {0, 0, 0, 1}, ex({{3, 1}}));
    EXPECT_EQ(entry(3).Amount, 1000);
    EXPECT_EQ(manager.GetLogicalCashAvailable(ctx), SortInfoTbl{});
    EXPECT_EQ(entry(0), record(0, {}));
}

// Sums that leave the int64 range must stop at its limit, since signed overflow is undefined in
// C++ and a wrapped count would turn a huge deposit into a negative one.
TEST_F(SafeInfoManagerTest, HostileCountsSaturateInsteadOfWrapping) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    CountTbl10 counts{};
    counts[0] = kMax;
    const CountTbl26 table = ex({{0, kMax}});
    manager.UpdateSortInfoCumulative(ctx, 3, kMax, counts, table);
    manager.UpdateSortInfoCumulative(ctx, 3, kMax, counts, table);
    const SortInfoTbl deposits = entry(3);
    EXPECT_EQ(deposits.Amount, kMax);
    EXPECT_EQ(deposits.CountTbl[0], kMax);
    EXPECT_EQ(deposits.ExCountTbl[0], kMax);
    EXPECT_EQ(manager.GetLogicalCashAvailable(ctx).ExCountTbl[0], kMax);

    SortInfoTbl out;
    out.Amount = kMax;
    out.ExCountTbl = ex({{1, kMax}});
    // The first payout takes the empty 5000-yen slot to -max, which is min + 1 and still fits. The
    // second would go past the lower limit and stops at min. Logical counts may thus be negative,
    // while the narrow count of change available stays at 0.
    manager.UpdateOutLogicalCashAvailable(ctx, out);
    manager.UpdateOutLogicalCashAvailable(ctx, out);
    const SortInfoTbl logical = manager.GetLogicalCashAvailable(ctx);
    EXPECT_EQ(logical.ExCountTbl[1], std::numeric_limits<int64_t>::min());
    EXPECT_EQ(logical.SortType, 0);
    EXPECT_EQ(entry(1).CountTbl[1], 0);
}

// UpdateBalanceInfo fills entry 5 with 3 minus 4 and entry 8 with 6 minus 7. The updates before it
// leave both nets alone, so it has to run before they are read.
TEST_F(SafeInfoManagerTest, BalanceInfoIsDepositsMinusPayouts) {
    manager.UpdateSortInfoCumulativeNoUpdateLogicalCash(ctx, 3, 11000, {1, 0, 0, 1},
                                                        ex({{0, 1}, {3, 1}}));
    manager.UpdateSortInfoCumulativeNoUpdateLogicalCash(ctx, 4, 1500, {0, 0, 0, 1, 1},
                                                        ex({{3, 1}, {4, 1}}));
    manager.UpdateSortInfoCumulativeNoUpdateLogicalCash(ctx, 6, 500, {0, 0, 0, 0, 1}, ex({{4, 1}}));
    manager.UpdateSortInfoCumulativeNoUpdateLogicalCash(ctx, 7, 5000, {0, 1}, ex({{1, 1}}));
    manager.UpdateBalanceInfo(ctx);

    SortInfoTbl transactionNet;
    transactionNet.SortType = 5;
    transactionNet.Amount = 9500;
    // Each slot is subtracted by itself and may go below zero: the 1000-yen notes cancel out, and
    // the 500-yen coin that was only paid out shows as -1. The amount is 11000 - 1500 = 9500.
    transactionNet.CountTbl = {1, 0, 0, 0, -1};
    transactionNet.ExCountTbl = ex({{0, 1}, {4, -1}});
    EXPECT_EQ(entry(5), transactionNet);

    SortInfoTbl replenishmentNet;
    replenishmentNet.SortType = 8;
    replenishmentNet.Amount = -4500;
    replenishmentNet.CountTbl = {0, -1, 0, 0, 1};
    replenishmentNet.ExCountTbl = ex({{1, -1}, {4, 1}});
    EXPECT_EQ(entry(8), replenishmentNet);
    EXPECT_TRUE(logger.Contains("[DEBUG] 【" + key +
                                "】取引・補充差引更新 after 取引差引={SortType:5 Amount:9500 "));

    // The balance before replenishment is a separate copy of entry 8. It stays a default record
    // until it is taken explicitly, so UpdateBalanceInfo alone does not change it.
    EXPECT_EQ(manager.GetBeforeReplenishmentBalance(), SortInfoTbl{});
    manager.UpdateBeforeReplenishmentBalance(ctx);
    EXPECT_EQ(manager.GetBeforeReplenishmentBalance(), replenishmentNet);
}

TEST_F(SafeInfoManagerTest, ClearCashInfoKeepsStockAndDepositTable) {
    manager.UpdateAllLogicalCashAvailable(ctx, record(0, ex({{0, 2}, {16, 1}})));
    manager.UpdateSortInfo(ctx, record(2, ex({{1, 1}})));
    manager.UpdateSortInfo(ctx, record(10, ex({{2, 1}})));
    // Fills entries 3 to 9 through the variant that leaves the logical cash alone, so the stock
    // entries 0 and 1 hold just what was set above.
    for (int64_t sortType = 3; sortType <= 9; ++sortType)
        manager.UpdateSortInfoCumulativeNoUpdateLogicalCash(ctx, sortType, 10,
                                                            {0, 0, 0, 0, 0, 0, 0, 1}, ex({{7, 1}}));
    manager.UpdateSalesCompleteAmount(ctx, 12345);
    const SafeInfo before = manager.GetSafeInfo(ctx);

    manager.ClearCashInfo(ctx);
    const SafeInfo after = manager.GetSafeInfo(ctx);
    for (const int kept : {0, 1, 2, 10})
        EXPECT_EQ(after.SortInfoTbl[kept], before.SortInfoTbl[kept]);
    for (int cleared = 3; cleared <= 9; ++cleared)
        EXPECT_EQ(after.SortInfoTbl[cleared], record(cleared, {}));
    EXPECT_EQ(after.CollectCount, 0);
    EXPECT_EQ(after.SalesCompleteAmount, 12345);
    EXPECT_EQ(after.SalesCompleteCount, 7);
    // The exact history also shows that setting the sales amount writes nothing to the settings;
    // only the reset of the collection counter does.
    EXPECT_EQ(ini.Writes(), (std::vector<FakeIniService::Write>{{"PROGRAM", "CollectCount", "0"}}));
    EXPECT_TRUE(logger.Contains("[TRACE] 【" + key + "】回収操作回数クリア"));
    EXPECT_TRUE(logger.Contains(
        "[TRACE] 【" + key +
        "】END:入出金・売上金回収済みクリア クリア後金庫情報={SalesCompleteAmount:12345 "));
}

TEST_F(SafeInfoManagerTest, EqualTotalsTakeTheDeviceDistribution) {
    manager.UpdateAllLogicalCashAvailable(ctx, record(0, ex({{4, 2}})));  // 500 x 2
    manager.UpdateDeviceCashAvailable(ctx, record(0, ex({{3, 1}})));      // 1000 x 1
    // The record was passed in with sort type 0, but the manager stores it under the device cash
    // type.
    EXPECT_EQ(manager.GetDeviceCashAvailable(ctx).SortType, kSortDeviceCash);

    // This getter can change state. When both totals agree, here 1000 yen, the device's split into
    // denominations replaces the logical one, and cash on hand and change available follow it.
    const AvailableBalance balance = manager.GetAvailableBalance(ctx);
    EXPECT_FALSE(balance.Mismatch);
    SortInfoTbl zero;
    zero.SortType = kSortBalanceDifference;
    EXPECT_EQ(balance.Difference, zero);
    EXPECT_EQ(manager.GetLogicalCashAvailable(ctx).ExCountTbl, ex({{3, 1}}));
    EXPECT_EQ(entry(0).ExCountTbl, ex({{3, 1}}));
    EXPECT_EQ(entry(0).SortType, 0);
    EXPECT_EQ(entry(1).CountTbl[3], 1);
    EXPECT_TRUE(
        logger.Contains("[DEBUG] 【" + key + "】- デバイス有高を上書 mismatch=false result=false"));
    EXPECT_TRUE(logger.Contains("[TRACE] 【" + key + "】取得 デバイス有高‐論理有高差分"));
}

TEST_F(SafeInfoManagerTest, DifferentTotalsReportTheDifference) {
    const SortInfoTbl logical = record(0, ex({{0, 1}}));
    manager.UpdateAllLogicalCashAvailable(ctx, logical);
    // Device minus logical: two 1000-yen notes more and two 500-yen coins fewer give 2000 - 1000 =
    // 1000. As the totals differ, the logical cash and cash on hand must stay as they were.
    manager.UpdateDeviceCashAvailable(ctx, record(0, ex({{0, 1}, {3, 2}, {4, -2}})));

    const AvailableBalance balance = manager.GetAvailableBalance(ctx);
    EXPECT_TRUE(balance.Mismatch);
    EXPECT_EQ(balance.Difference.SortType, kSortBalanceDifference);
    EXPECT_EQ(balance.Difference.Amount, 1000);
    EXPECT_EQ(balance.Difference.ExCountTbl, ex({{3, 2}, {4, -2}}));
    EXPECT_EQ(balance.Difference.CountTbl, (CountTbl10{0, 0, 0, 2, -2}));
    EXPECT_EQ(manager.GetLogicalCashAvailable(ctx), logical);
    EXPECT_EQ(entry(0), logical);
    EXPECT_TRUE(logger.Contains("[DEBUG] 【" + key +
                                "】- mismatch =true result ={SortType:92 Amount:1000 "));
}

TEST_F(SafeInfoManagerTest, CountersArePersistedAndSurviveARestart) {
    manager.CountUpSalesCompleteCount(ctx);
    manager.CountUpCollectCount(ctx);
    manager.CountUpCollectCount(ctx);
    manager.UpdateSalesCompleteAmount(ctx, 5000);
    // The sales amount is replaced, not added to: 5000 followed by 3000 reads back as 3000. The
    // two counters above go up by one per call.
    manager.UpdateSalesCompleteAmount(ctx, 3000);
    EXPECT_EQ(manager.GetSalesInfo().SalesCompleteAmount, 3000);
    EXPECT_EQ(manager.GetSalesInfo().SalesCompleteCount, 8);
    EXPECT_EQ(manager.GetCollectCount(), 5);

    manager.ClearSalesInfo(ctx);
    EXPECT_EQ(manager.GetSalesInfo().SalesCompleteAmount, 0);
    EXPECT_EQ(manager.GetSalesInfo().SalesCompleteCount, 0);
    EXPECT_EQ(manager.GetCollectCount(), 5);
    // Every change of a counter is written at once with its new value, so the two collections
    // appear as 4 and 5. Clearing the sales data writes only the sales counter and leaves the
    // collection count at 5.
    EXPECT_EQ(ini.Writes(),
              (std::vector<FakeIniService::Write>{{"PROGRAM", "SalesCompleteCount", "8"},
                                                  {"PROGRAM", "CollectCount", "4"},
                                                  {"PROGRAM", "CollectCount", "5"},
                                                  {"PROGRAM", "SalesCompleteCount", "0"}}));

    // The next start loads the counters from the settings; the amount starts from zero.
    manager.UpdateSalesCompleteAmount(ctx, 3000);
    // The fake writer does not feed a configuration, so the last values written, 0 and 5, are
    // handed over by hand to stand for the reloaded settings.
    SafeInfoManager restarted(logger, ini, configWithCounters(0, 5));
    restarted.InitSafeInfo();
    EXPECT_EQ(restarted.GetSalesInfo().SalesCompleteAmount, 0);
    EXPECT_EQ(restarted.GetCollectCount(), 5);
}

TEST_F(SafeInfoManagerTest, InventoryLogEntryLayout) {
    manager.UpdateSalesCompleteAmount(ctx, 2500);
    manager.UpdateSortInfo(ctx, record(10, ex({{0, 12}, {25, 3}})));
    // Wider counts keep their digits; the columns only pad.
    manager.UpdateDeviceCashAvailable(ctx, record(0, ex({{4, 100}, {5, 12345}, {6, -1234}})));
    manager.UpdateAllLogicalCashAvailable(ctx, record(0, ex({{15, -7}})));
    // Counting the lines first lets the test demand exactly one new entry, so the whole table is
    // logged in a single call and other threads' lines cannot fall between its rows.
    const size_t before = logger.Lines().size();
    manager.OutputLogSafeInfoExCountTbl(ctx);
    const std::vector<std::string> lines = logger.Lines();
    ASSERT_EQ(lines.size(), before + 1);

    // Thirteen columns, each padded to three characters and parted by one space. Two such halves
    // joined by a space make a full row of 26.
    const std::string zeros = "  0   0   0   0   0   0   0   0   0   0   0   0   0";
    const std::string zeroRow = "[" + zeros + " " + zeros + "]";
    // Logical cash: -7 one-yen spare coins, mirrored into cash on hand; change available
    // keeps the spare stock.
    const std::string logicalRow =
        "[  0   0   0   0   0   0   0   0   0   0   0   0   0   0   0  -7"
        "   0   0   0   0   0   0   0   0   0   0]";
    std::string expected = "[DEBUG] 【" + key +
                           "】\n"
                           "金庫情報出力 10000,5000,2000,1000,500,100,50,10,5,1,500予備,"
                           "100予備,50予備,10予備,5予備,1予備,10000あふれ,5000あふれ,"
                           "2000あふれ,1000あふれ,500あふれ,100あふれ,50あふれ,10あふれ,"
                           "5あふれ,1あふれ\n"
                           "売上回収金額 2500円\n"
                           "売上回収回数 7回\n"
                           "回収操作回数 3回\n"
                           "現金有高[00] " +
                           logicalRow +
                           "\n"
                           "釣銭可能[01] " +
                           logicalRow +
                           "\n"
                           "初期補充[02] " +
                           zeroRow +
                           "\n"
                           "取引入金[03] " +
                           zeroRow +
                           "\n"
                           "取引出金[04] " +
                           zeroRow +
                           "\n"
                           "取引差引[05] " +
                           zeroRow +
                           "\n"
                           "補充入金[06] " +
                           zeroRow +
                           "\n"
                           "補充出金[07] " +
                           zeroRow +
                           "\n"
                           "補充差引[08] " +
                           zeroRow +
                           "\n"
                           "売上回収[09] " +
                           zeroRow +
                           "\n"
                           "入金可能[10] [ 12   0   0   0   0   0   0   0   0   0   0   0   0 " +
                           zeros.substr(0, zeros.size() - 4) +
                           "   3]\n"
                           "デバ有高[12] [  0   0   0   0 100 12345 -1234   0   0   0   0   0   0 " +
                           zeros +
                           "]\n"
                           "論理有高[13] " +
                           logicalRow;
    // Compares the complete text, so any change to a label, a column width or the row order needs
    // the same change here. The row of sort type 10 cuts four characters, one zero column with its
    // space, off the second half to make room for the 3 in the last slot.
    EXPECT_EQ(lines.back(), expected);
}

// Four threads mix deposits, payouts, counter updates and balance checks on one manager. If any
// read and write back were not a single locked step, an update would be lost and the exact totals
// below would fall short.
TEST_F(SafeInfoManagerTest, ConcurrentUpdatesLoseNothing) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 1000;
    constexpr int kPayoutsPerRound = 5;
    const CountTbl26 oneNote = ex({{3, 1}});
    const CountTbl10 oneNoteCounts = domain::ToCountTbl10(oneNote);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            KorContext own;
            // Even threads book transaction deposits and odd ones replenishments. Both raise the
            // same logical cash, so threads working on different entries still compete for it. The
            // number of threads must stay even for the expected halves to hold.
            const int64_t depositType = (t % 2 == 0) ? 3 : 6;
            for (int i = 0; i < kRounds; ++i) {
                manager.UpdateSortInfoCumulative(own, depositType, 1000, oneNoteCounts, oneNote);
                for (int p = 0; p < kPayoutsPerRound; ++p) {
                    manager.UpdateSortInfoCumulativeNoUpdateLogicalCash(own, 4, 1000, oneNoteCounts,
                                                                        oneNote);
                }
                manager.CountUpCollectCount(own);
                // The device cash is never set here and stays at 0, while the thread's own deposit
                // has already made the logical total positive. The totals therefore differ, and
                // the check does not overwrite the logical cash that is being counted.
                if (i % 100 == 0) manager.GetAvailableBalance(own);
            }
        });
    }
    for (auto& thread : threads) thread.join();

    // Two threads with 1000 rounds each give 2000 notes per deposit type and 4000 in the logical
    // cash. The payouts come to 4 x 1000 x 5 = 20000 notes and leave the logical cash alone.
    constexpr int64_t kEach = kThreads / 2 * kRounds;
    EXPECT_EQ(entry(3).ExCountTbl[3], kEach);
    EXPECT_EQ(entry(6).ExCountTbl[3], kEach);
    EXPECT_EQ(entry(4).Amount, kThreads * kRounds * kPayoutsPerRound * 1000);
    EXPECT_EQ(entry(4).CountTbl[3], kThreads * kRounds * kPayoutsPerRound);
    const SortInfoTbl logical = manager.GetLogicalCashAvailable(ctx);
    EXPECT_EQ(logical.ExCountTbl[3], 2 * kEach);
    EXPECT_EQ(logical.Amount, 2 * kEach * 1000);
    EXPECT_EQ(entry(0).ExCountTbl, logical.ExCountTbl);
    EXPECT_EQ(entry(1).CountTbl[3], 2 * kEach);
    EXPECT_EQ(manager.GetCollectCount(), 3 + kThreads * kRounds);
    // The file ends with the last value.
    EXPECT_EQ(ini.Writes().back().data, std::to_string(3 + kThreads * kRounds));
}
