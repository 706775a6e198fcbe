/*
 * Checks that the aggregate store keeps its count tables per mode, refuses unknown modes and
 * leaves the settings file in step with memory. The fixture tests build a Service over a
 * SettingsFolder and, depending on the test, compare the store, the ini text and a second Service
 * loaded from the same folder. The last test swaps the real settings writer for one that stalls
 * its first write, to see in what order concurrent changes reach the file.
 */
#include "usecases/aggregate_manager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "support/fake_logger.h"
#include "support/settings_folder.h"

namespace {

const std::string kZeros = "[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]";
// The ini file spells the third key RepelenishCountTbl while the struct field is
// ReplenishCountTbl; these names are looked up in the file, so they must keep its spelling.
const char* const kKeys[] = {"BeforeAmountCountTbl", "BeforeReplenishCountTbl",
                             "RepelenishCountTbl",   "BeforeCollectCountTbl",
                             "CollectCountTbl",      "AfterAmountCountTbl",
                             "SalesCollectCountTbl"};

// Marks the two ends of the 26 entries: with a nonzero last, a table that was cut short or shifted
// no longer compares equal.
CountTbl26 filled(int64_t first, int64_t last = 0) {
    CountTbl26 table{};
    table[0] = first;
    table[25] = last;
    return table;
}

SortInfoTbl sortInfo(int64_t sortType, const CountTbl26& ex) {
    SortInfoTbl record;
    record.SortType = sortType;
    record.ExCountTbl = ex;
    return record;
}

// The store as the service builds it: from the loaded settings, over a real safe inventory
// and settings writer.
struct Service {
    explicit Service(const SettingsFolder& settings)
        : config(settings.Load()),
          ini(logger, settings.Path()),
          safe(logger, ini, config),
          aggregates(logger, config, safe, ini) {}

    // The members are built in this order and the later ones take references to earlier ones, so
    // moving one could hand a constructor an object that does not exist yet.
    FakeLogger logger;
    config::Configuration config;
    IniService ini;
    SafeInfoManager safe;
    AggregateManager aggregates;
};

class AggregateManagerTest : public ::testing::Test {
  protected:
    // The service reads this folder as it is built, and store refers into the service: the three
    // must stay in this order.
    SettingsFolder settings;
    std::unique_ptr<Service> service = std::make_unique<Service>(settings);
    AggregateManager& store = service->aggregates;
    KorContext ctx;
};

TEST_F(AggregateManagerTest, AnInvalidModeIsRefusedLoggedAndNeverWritten) {
    const std::string before = settings.Text();
    // The valid modes are 1 and 100; 0, 5, -1 and 2 each go to a different method, so all four of
    // these show their own refusal.
    EXPECT_FALSE(store.UpdateAggregateCountTbl(ctx, 0, kAggregateReplenish, filled(1)));
    EXPECT_FALSE(store.UpdateBeforeCountTbl(ctx, 5, kAggregateBeforeAmount));
    EXPECT_FALSE(store.ClearAggregateSafeInfo(ctx, -1));
    const AggregateResult got = store.GetAggregateSafeInfo(ctx, 2);
    EXPECT_FALSE(got.Found);
    EXPECT_EQ(got.Info, AggregateSafeInfo{});

    EXPECT_EQ(settings.Text(), before);
    EXPECT_TRUE(
        service->logger.Contains("[ERROR] 【" + ctx.GetUniqueKey() +
                                 "】aggregateManager checkDataExist 動作要求情報不正 mode=0"));
    EXPECT_TRUE(store.GetAggregateSafeInfo(ctx, kAggregateModeClosing).Found);
}

TEST_F(AggregateManagerTest, TablesSurviveARestart) {
    // Each snapshot has its own source: cash on hand (4 and 9) becomes BeforeAmount, replenishment
    // in (6) BeforeReplenish and replenishment out (7) BeforeCollect. Distinct numbers expose a
    // mix-up.
    service->safe.UpdateAllLogicalCashAvailable(ctx, sortInfo(kSortCashOnHand, filled(4, 9)));
    service->safe.UpdateSortInfo(ctx, sortInfo(kSortReplenishmentIn, filled(6)));
    service->safe.UpdateSortInfo(ctx, sortInfo(kSortReplenishmentOut, filled(7)));

    for (int64_t tbl : {kAggregateBeforeAmount, kAggregateBeforeReplenish, kAggregateBeforeCollect})
        EXPECT_TRUE(store.UpdateBeforeCountTbl(ctx, kAggregateModeReplenish, tbl));
    EXPECT_TRUE(store.UpdateAggregateCountTbl(ctx, 1, kAggregateReplenish, filled(3)));
    EXPECT_TRUE(store.UpdateAggregateCountTbl(ctx, 1, kAggregateCollect, filled(5)));
    EXPECT_TRUE(store.UpdateAggregateCountTbl(ctx, 1, kAggregateAfterAmount, filled(66)));
    EXPECT_TRUE(store.UpdateAggregateCountTbl(ctx, 1, kAggregateSalesCollect, filled(77)));
    EXPECT_TRUE(store.UpdateAggregateCountTbl(ctx, 100, kAggregateSalesCollect, filled(-2)));
    // Snapshot tables are not written from outside: true, nothing changed.
    EXPECT_TRUE(store.UpdateAggregateCountTbl(ctx, 1, kAggregateBeforeAmount, filled(999)));
    // An unknown number still succeeds for a valid mode: only the found flag fails.
    EXPECT_TRUE(store.UpdateBeforeCountTbl(ctx, 1, kAggregateReplenish));

    AggregateSafeInfo expected;
    expected.BeforeAmountCountTbl = filled(4, 9);
    expected.BeforeReplenishCountTbl = filled(6);
    expected.ReplenishCountTbl = filled(3);
    expected.BeforeCollectCountTbl = filled(7);
    expected.CollectCountTbl = filled(5);
    expected.AfterAmountCountTbl = filled(66);
    expected.SalesCollectCountTbl = filled(77);
    EXPECT_EQ(store.GetAggregateSafeInfo(ctx, 1).Info, expected);
    EXPECT_EQ(settings.Value("AggregateData_1", "RepelenishCountTbl"),
              "[3,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]");

    // The second Service shares only the folder with the first, so equal tables must have come
    // through the file.
    Service restarted(settings);
    EXPECT_EQ(restarted.aggregates.GetAggregateSafeInfo(ctx, 1).Info, expected);
    EXPECT_EQ(restarted.aggregates.GetAggregateSafeInfo(ctx, 100).Info.SalesCollectCountTbl,
              filled(-2));
    EXPECT_TRUE(restarted.logger.Contains("[INFO ] 集計管理 初期化"));

    restarted.aggregates.OutputLogAggregateExCountTbl();
    EXPECT_TRUE(restarted.logger.Contains("[DEBUG] [補充]処理後有高金種 [66 0 0"));
    EXPECT_TRUE(restarted.logger.Contains("[DEBUG] [締め]売上金回収金種 [-2 0 0"));
}

TEST_F(AggregateManagerTest, ClearingLeavesExactlyTwoZeroSections) {
    // Both lists are shorter than 26: the missing entries count as zero, so [1] is later written
    // back as a 1 and 25 zeros.
    SettingsFolder dirty(
        "[AggregateData_1]\nSalesCollectCountTbl=[5,5]\n"
        "[AggregateData_100]\nRepelenishCountTbl=[1]\n");
    Service loaded(dirty);
    EXPECT_EQ(loaded.aggregates.GetAggregateSafeInfo(ctx, 1).Info.SalesCollectCountTbl[1], 5);

    loaded.aggregates.ClearAggregateSafeInfo(ctx, 1);
    EXPECT_EQ(dirty.Value("AggregateData_1", "SalesCollectCountTbl"), kZeros);
    EXPECT_EQ(dirty.Value("AggregateData_100", "RepelenishCountTbl"),
              "[1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]");

    loaded.aggregates.ClearAggregateData(ctx);
    for (const char* section : {"AggregateData_1", "AggregateData_100"})
        for (const char* key : kKeys)
            EXPECT_EQ(dirty.Value(section, key), kZeros) << section << key;
    // The search starts one character past the first [AggregateData_100] header, so a repeat of it
    // or another mode's section after it would be found.
    EXPECT_EQ(dirty.Text().find("[AggregateData_", dirty.Text().find("[AggregateData_100]") + 1),
              std::string::npos);
    EXPECT_EQ(loaded.aggregates.GetAggregateSafeInfo(ctx, 100).Info, AggregateSafeInfo{});
}

TEST_F(AggregateManagerTest, DiffTblIsAfterMinusBefore) {
    EXPECT_EQ(store.DiffTbl(ctx, filled(3, 2), filled(3, 2)), CountTbl26{});
    // The before table comes first: 1 - 3 = -2 at entry 0 and 5 - 2 = 3 at entry 25, so negative
    // differences are kept.
    EXPECT_EQ(store.DiffTbl(ctx, filled(3, 2), filled(1, 5)), filled(-2, 3));
}

// Holds the first write back until a second one arrives (or 300 ms pass), the way a slow
// disk lets a later change overtake an earlier one. Keeps what was written last.
class SlowFirstWrite : public SettingsWriter {
  public:
    void UpdateIni(const KorContext&, const std::string&, const std::string&,
                   const std::string&) override {}
    void MultipleUpdateIni(const KorContext&, const SectionKeyValue& sections) override {
        std::unique_lock lock(mutex_);
        if (++calls_ == 1) {
            // Waiting releases mutex_, so a second write can enter meanwhile; a store that lets
            // only one write through at a time simply runs into the 300 ms.
            cv_.wait_for(lock, std::chrono::milliseconds(300), [this] { return calls_ > 1; });
        } else {
            cv_.notify_all();
        }
        // Has to come after the wait: if writes overlap, the second call stores its map, then the
        // first wakes and puts the older one over it, which the test would catch.
        last_ = sections;
    }
    SectionKeyValue Last() const {
        std::lock_guard lock(mutex_);
        return last_;
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    int calls_ = 0;
    SectionKeyValue last_;
};

// Each change writes the whole map: the file must end with the newest one, or a restart
// brings back older tables.
TEST(AggregateManagerRaceTest, AnOlderMapNeverOverwritesANewerOne) {
    FakeLogger logger;
    SlowFirstWrite ini;
    config::Configuration config;
    config.AggregateData = {{kAggregateModeReplenish, {}}, {kAggregateModeClosing, {}}};
    SafeInfoManager safe(logger, ini, config);
    AggregateManager store(logger, config, safe, ini);

    std::thread first(
        [&] { store.UpdateAggregateCountTbl(KorContext(), 1, kAggregateSalesCollect, filled(1)); });
    // Once the first change is being written, a second one follows.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The 50 ms pause is well inside the 300 ms hold, so this change normally meets the first
    // write still in progress.
    store.UpdateAggregateCountTbl(KorContext(), 1, kAggregateSalesCollect, filled(2));
    first.join();

    std::map<int64_t, AggregateSafeInfo> current;
    for (int64_t mode : {kAggregateModeReplenish, kAggregateModeClosing})
        current[mode] = store.GetAggregateSafeInfo(KorContext(), mode).Info;
    // Compares the last map written with the store's tables in memory rather than with the value
    // 2, so it holds whichever change came last.
    EXPECT_EQ(ini.Last(), AggregateSections(current));
}

}  // namespace
