/*
 * Holds two atomic values, the operation last accepted and the state reached, and prepares the
 * count tables around an operation. SetReceiveData comes first, as it sets mode_; SetStatusStart
 * and SetStatusEnd take no operation themselves but branch on that stored value. State changes go
 * through updateMaintenanceMode, which also writes them to the settings, so the constructor can
 * pick the state up again after a restart.
 */
#include "usecases/maintenance_mode_manager.h"

#include <string>

// mode_ is not restored from the settings and keeps its in-class value, so a SetStatusStart before
// any accepted request takes the modeZeroStart path.
MaintenanceModeManager::MaintenanceModeManager(LoggerRepository& logger,
                                               const config::Configuration& config,
                                               CollectionAggregates& aggregateMng,
                                               SafeInventory& safeInfoMng,
                                               SettingsWriter& iniService)
    : logger_(logger),
      aggregateMng_(aggregateMng),
      safeInfoMng_(safeInfoMng),
      iniService_(iniService),
      maintenanceMode_(config.ProInfo.MaintenanceModeStatus) {}

std::unique_ptr<MaintenanceModeStore> NewMaintenanceModeManager(LoggerRepository& logger,
                                                                const config::Configuration& config,
                                                                CollectionAggregates& aggregateMng,
                                                                SafeInventory& safeInfoMng,
                                                                SettingsWriter& iniService) {
    return std::make_unique<MaintenanceModeManager>(logger, config, aggregateMng, safeInfoMng,
                                                    iniService);
}

bool MaintenanceModeManager::SetReceiveData(const KorContext& ctx,
                                            const RequestMaintenanceMode& request) {
    switch (request.Mode) {
        case kMaintenanceReplenish:
            // The operation is stored before the state, as two separate atomics: a reader on
            // another thread can briefly see the new operation together with the old state.
            mode_ = request.Mode;
            updateMaintenanceMode(
                ctx, request.Action ? kMaintenanceStateReplenishing : kMaintenanceStateReplenished);
            return true;
        case kMaintenanceClosing:
            mode_ = request.Mode;
            updateMaintenanceMode(
                ctx, request.Action ? kMaintenanceStateClosing : kMaintenanceStateClosed);
            return true;
        case kMaintenanceFreshStart:
            // With Action false only the operation changes; the state and its copy in the settings
            // stay as they were.
            mode_ = request.Mode;
            // Passes through closing; the start moves on to closed once the tables are seeded.
            if (request.Action) updateMaintenanceMode(ctx, kMaintenanceStateClosing);
            return true;
        default:
            // Taking it would make the engine keep aggregates of an operation that does not
            // exist until the next valid request.
            logger_.Error("【{}】maintenanceModeManager SetReceiveData 動作要求情報不正 mode={}",
                          ctx.GetUniqueKey(), request.Mode);
            return false;
    }
}

void MaintenanceModeManager::updateMaintenanceMode(const KorContext& ctx, int64_t state) {
    logger_.Trace("【{}】updateMaintenanceMode(maintenanceMode {})", ctx.GetUniqueKey(), state);
    // Memory is changed before the file, so readers get the new state without waiting for the
    // write.
    maintenanceMode_ = state;
    iniService_.UpdateIni(ctx, "PROGRAM", "MaintenanceModeStatus", std::to_string(state));
}

bool MaintenanceModeManager::SetStatusStart(const KorContext& ctx) {
    // Loaded once, so the test and the argument passed on use the same operation.
    const int64_t mode = mode_;
    if (mode == kMaintenanceFreshStart) return modeZeroStart(ctx);
    return operationStart(ctx, mode);
}

bool MaintenanceModeManager::modeZeroStart(const KorContext& ctx) {
    // Has to precede the loop, because clearing afterwards would wipe the tables seeded there.
    aggregateMng_.ClearAggregateData(ctx);
    // Read once for both operations, so that their after-amount tables start from the same cash on
    // hand.
    const SortInfoResult cashOnHand = safeInfoMng_.GetSortInfo(ctx, kSortCashOnHand);
    for (int64_t operation : {kMaintenanceReplenish, kMaintenanceClosing}) {
        if (!aggregateMng_.UpdateBeforeCountTbl(ctx, operation, kAggregateBeforeAmount))
            return false;
        if (!aggregateMng_.UpdateAggregateCountTbl(ctx, operation, kAggregateAfterAmount,
                                                   cashOnHand.Info.ExCountTbl))
            return false;
    }
    safeInfoMng_.UpdateBeforeReplenishmentBalance(ctx);
    // Reached only when each table update succeeded; an earlier false return leaves the state as
    // SetReceiveData set it.
    updateMaintenanceMode(ctx, kMaintenanceStateClosed);
    return true;
}

// The operation's other tables were cleared by its previous end.
bool MaintenanceModeManager::operationStart(const KorContext& ctx, int64_t mode) {
    // Runs ahead of the tables here, so it has already been done when a table update fails; in
    // modeZeroStart it is skipped on failure.
    safeInfoMng_.UpdateBeforeReplenishmentBalance(ctx);
    for (int64_t tbl :
         {kAggregateBeforeAmount, kAggregateBeforeReplenish, kAggregateBeforeCollect}) {
        // Stops at the first failure without undoing anything: if kAggregateBeforeReplenish fails,
        // kAggregateBeforeAmount has been updated and kAggregateBeforeCollect is not tried.
        if (!aggregateMng_.UpdateBeforeCountTbl(ctx, mode, tbl)) return false;
    }
    return true;
}

// Leaves the state alone, since the finished states come from a request with Action false. Only
// the replenishment branch can report a failure.
bool MaintenanceModeManager::SetStatusEnd(const KorContext& ctx) {
    switch (mode_.load()) {
        case kMaintenanceReplenish:
            return aggregateMng_.ClearAggregateSafeInfo(ctx, kMaintenanceReplenish);
        case kMaintenanceClosing:
            aggregateMng_.ClearAggregateData(ctx);
            return true;
        // A fresh start ends here with nothing cleared, which keeps the tables modeZeroStart
        // seeded.
        default:
            return true;
    }
}

int64_t MaintenanceModeManager::GetMode(const KorContext& ctx) const {
    // One load, so the logged and the returned value agree even if a request arrives in between.
    const int64_t mode = mode_;
    logger_.Trace("【{}】GetMode(mode {})", ctx.GetUniqueKey(), mode);
    return mode;
}

int64_t MaintenanceModeManager::GetMaintenanceMode(const KorContext& ctx) const {
    const int64_t state = maintenanceMode_;
    logger_.Trace("【{}】GetMaintenanceMode(maintenanceMode {})", ctx.GetUniqueKey(), state);
    return state;
}
