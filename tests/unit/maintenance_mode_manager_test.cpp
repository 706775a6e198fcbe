/*
 * Runs the maintenance mode manager against real aggregate, safe and settings services, so the
 * checks see both the state in memory and what reached the settings file. One table sends single
 * requests through SetReceiveData and compares acceptance, state, mode and persisted value. The
 * fixture tests first load the safe with known counts, then follow an accepted request with
 * SetStatusStart or SetStatusEnd and read the aggregate records of modes 1 and 100. The last test
 * builds a second service on the same folder to see what outlives the first.
 */
#include "usecases/maintenance_mode_manager.h"

#include <gtest/gtest.h>

#include "support/fake_logger.h"
#include "support/settings_folder.h"

namespace {

// Fills two positions with different values, so a misplaced or partly copied table does not
// compare equal: filled(10) holds 10 at index 0 and 20 at index 11. filled(-10) is its exact
// negation.
CountTbl26 filled(int64_t first) {
    CountTbl26 table{};
    table[0] = first;
    table[11] = first * 2;
    return table;
}

SortInfoTbl sortInfo(int64_t sortType, const CountTbl26& ex) {
    SortInfoTbl record;
    record.SortType = sortType;
    record.ExCountTbl = ex;
    return record;
}

RequestMaintenanceMode request(int64_t mode, bool action) {
    RequestMaintenanceMode r;
    r.Mode = mode;
    r.Action = action;
    return r;
}

// The managers as the service builds them, from the loaded settings.
struct Service {
    // The settings are loaded when a Service is built, so a second one on the same folder starts
    // from whatever the first has written.
    explicit Service(const SettingsFolder& settings)
        : config(settings.Load()),
          ini(logger, settings.Path()),
          safe(logger, ini, config),
          aggregates(logger, config, safe, ini),
          maintenance(logger, config, aggregates, safe, ini) {}

    // Members are constructed in declaration order, whatever the initializer list says. Each
    // manager must stay below the objects its constructor receives, which puts maintenance last.
    FakeLogger logger;
    config::Configuration config;
    IniService ini;
    SafeInfoManager safe;
    AggregateManager aggregates;
    MaintenanceModeManager maintenance;
};

struct StateCase {
    const char* name;
    int64_t initialState;  // as persisted
    int64_t earlierMode;   // a start of this operation first; -1 for none
    RequestMaintenanceMode request;
    // What SetReceiveData returns for the tested request; the earlier start is asserted
    // separately.
    bool accepted;
    int64_t state;
    int64_t mode;
    const char* persisted;  // the file's value afterwards
};

// Starting and ending mode 1 give states 1 and 2, mode 100 gives 3 and 4, and a mode 0 start gives
// 3 while its end leaves state 2 as it was. Repeating the current state is accepted. A refused
// mode keeps both the state and the mode: in "unknown start" the file says 2, the earlier start of
// mode 1 makes it 1, and request 5 leaves it at 1.
TEST(MaintenanceModeManagerTest, StateTable) {
    const StateCase cases[] = {
        {"replenish start", 0, -1, request(1, true), true, 1, 1, "1"},
        {"replenish end", 1, 1, request(1, false), true, 2, 1, "2"},
        {"closing start", 2, -1, request(100, true), true, 3, 100, "3"},
        {"closing end", 3, 100, request(100, false), true, 4, 100, "4"},
        {"end never started", 4, -1, request(1, false), true, 2, 1, "2"},
        {"same state again", 1, -1, request(1, true), true, 1, 1, "1"},
        {"fresh start", 2, -1, request(0, true), true, 3, 0, "3"},
        {"fresh end", 2, -1, request(0, false), true, 2, 0, "2"},
        {"unknown start", 2, 1, request(5, true), false, 1, 1, "1"},
        {"unknown end", 2, 100, request(5, false), false, 3, 100, "3"},
        {"negative", 4, -1, request(-1, true), false, 4, 0, "4"},
    };
    for (const StateCase& c : cases) {
        SettingsFolder settings(
            "[PROGRAM]\nMaintenanceModeStatus=" + std::to_string(c.initialState) + "\n");
        Service service(settings);
        const KorContext ctx;
        // The running mode is not restored from the file, so a case that needs one has to start it
        // here. That start also replaces the initial state.
        if (c.earlierMode >= 0) {
            ASSERT_TRUE(service.maintenance.SetReceiveData(ctx, request(c.earlierMode, true)));
        }
        EXPECT_EQ(service.maintenance.SetReceiveData(ctx, c.request), c.accepted) << c.name;
        EXPECT_EQ(service.maintenance.GetMaintenanceMode(ctx), c.state) << c.name;
        EXPECT_EQ(service.maintenance.GetMode(ctx), c.mode) << c.name;
        EXPECT_EQ(settings.Value("PROGRAM", "MaintenanceModeStatus"), c.persisted) << c.name;
    }
}

class MaintenanceModeTest : public ::testing::Test {
  protected:
    // Members are already initialized when this body runs. The balance is refreshed after both
    // replenishment tables are in place; 20 in less 30 out gives the filled(-10) that the start
    // tests expect.
    MaintenanceModeTest() {
        service->safe.UpdateAllLogicalCashAvailable(ctx, sortInfo(kSortCashOnHand, filled(10)));
        service->safe.UpdateSortInfo(ctx, sortInfo(kSortReplenishmentIn, filled(20)));
        service->safe.UpdateSortInfo(ctx, sortInfo(kSortReplenishmentOut, filled(30)));
        service->safe.UpdateBalanceInfo(ctx);
    }
    AggregateSafeInfo record(int64_t mode) {
        return service->aggregates.GetAggregateSafeInfo(ctx, mode).Info;
    }
    // The status calls take no mode and work on the operation SetReceiveData has just recorded, so
    // a refused request must return before reaching them.
    bool send(int64_t mode, bool action) {
        if (!service->maintenance.SetReceiveData(ctx, request(mode, action))) return false;
        return action ? service->maintenance.SetStatusStart(ctx)
                      : service->maintenance.SetStatusEnd(ctx);
    }

    SettingsFolder settings;
    // Declared after settings because building the service reads that folder.
    std::unique_ptr<Service> service = std::make_unique<Service>(settings);
    KorContext ctx;
};

TEST_F(MaintenanceModeTest, ReplenishmentStartSnapshotsAndItsEndClears) {
    service->aggregates.UpdateAggregateCountTbl(ctx, 1, kAggregateSalesCollect, filled(7));
    // Mode 100 gets its own value so the test can tell that ending mode 1 leaves the other record
    // alone.
    service->aggregates.UpdateAggregateCountTbl(ctx, 100, kAggregateSalesCollect, filled(8));

    ASSERT_TRUE(send(1, true));
    AggregateSafeInfo started = record(1);
    EXPECT_EQ(started.BeforeAmountCountTbl, filled(10));
    EXPECT_EQ(started.BeforeReplenishCountTbl, filled(20));
    EXPECT_EQ(started.BeforeCollectCountTbl, filled(30));
    EXPECT_EQ(started.SalesCollectCountTbl, filled(7));  // not the start's to touch
    EXPECT_EQ(started.AfterAmountCountTbl, CountTbl26{});
    EXPECT_EQ(service->safe.GetBeforeReplenishmentBalance().ExCountTbl, filled(-10));

    ASSERT_TRUE(send(1, false));
    // The end wipes the whole record, including the sales collection of 7 that the start had kept.
    EXPECT_EQ(record(1), AggregateSafeInfo{});
    EXPECT_EQ(record(100).SalesCollectCountTbl, filled(8));
    EXPECT_EQ(settings.Value("PROGRAM", "MaintenanceModeStatus"), "2");
}

TEST_F(MaintenanceModeTest, ClosingEndClearsBothOperations) {
    // Without a value here, mode 1 would be empty from the beginning and the check after the end
    // would prove nothing.
    service->aggregates.UpdateAggregateCountTbl(ctx, 1, kAggregateSalesCollect, filled(7));
    ASSERT_TRUE(send(100, true));
    EXPECT_EQ(record(100).BeforeAmountCountTbl, filled(10));
    ASSERT_TRUE(send(100, false));
    EXPECT_EQ(record(1), AggregateSafeInfo{});
    EXPECT_EQ(record(100), AggregateSafeInfo{});
    EXPECT_EQ(service->maintenance.GetMaintenanceMode(ctx), 4);
}

TEST_F(MaintenanceModeTest, FreshStartSeedsBothOperationsWithTheCashOnHand) {
    service->aggregates.UpdateAggregateCountTbl(ctx, 1, kAggregateSalesCollect, filled(7));
    service->aggregates.UpdateAggregateCountTbl(ctx, 100, kAggregateReplenish, filled(8));

    ASSERT_TRUE(send(0, true));
    // Only the before and after amounts are set, so comparing whole records also proves that the
    // earlier 7 and 8 were dropped from modes 1 and 100.
    AggregateSafeInfo seeded;
    seeded.BeforeAmountCountTbl = filled(10);
    seeded.AfterAmountCountTbl = filled(10);
    EXPECT_EQ(record(1), seeded);
    EXPECT_EQ(record(100), seeded);
    // SetReceiveData alone leaves this request at state 3, as the table shows; SetStatusStart then
    // moves it on to 4 and persists that.
    EXPECT_EQ(service->maintenance.GetMaintenanceMode(ctx), 4);
    EXPECT_EQ(settings.Value("PROGRAM", "MaintenanceModeStatus"), "4");
    EXPECT_EQ(service->safe.GetBeforeReplenishmentBalance().ExCountTbl, filled(-10));

    // An end of a fresh start has nothing to clear.
    ASSERT_TRUE(send(0, false));
    EXPECT_EQ(record(1), seeded);
}

TEST_F(MaintenanceModeTest, AfterARestartTheStateIsBackAndTheOperationIsNone) {
    ASSERT_TRUE(send(1, true));
    Service restarted(settings);
    EXPECT_EQ(restarted.maintenance.GetMaintenanceMode(ctx), 1);
    // 0 is also what GetMode reports before a first accepted request, so it does not by itself
    // prove a fresh start.
    EXPECT_EQ(restarted.maintenance.GetMode(ctx), 0);
    EXPECT_EQ(restarted.aggregates.GetAggregateSafeInfo(ctx, 1).Info.BeforeAmountCountTbl,
              filled(10));
    // This logger belongs to the second service, so a line logged by the first cannot satisfy the
    // check.
    EXPECT_TRUE(restarted.logger.Contains("GetMaintenanceMode(maintenanceMode 1)"));
}

}  // namespace
