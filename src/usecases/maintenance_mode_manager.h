#pragma once

// Maintenance mode: which maintenance operation (replenishment or closing) staff announced
// last and in which state it is. The state is persisted in the settings file; at the start
// of an operation the manager snapshots the safe inventory into the operation's aggregates,
// at its end it clears them.
//
// Threading: the maintenance-mode handler calls SetReceiveData, SetStatusStart and
// SetStatusEnd, one request at a time (the handler serialises them). The cash engine and the
// reports call GetMode and GetMaintenanceMode from any thread; both values are atomics, so a
// reader sees the old or the new value, never a torn one. The aggregate and safe-inventory
// steps are serialised by their own stores; the settings writer blocks for its file I/O.

#include <atomic>
#include <cstdint>
#include <memory>

#include "config/config.h"
#include "domain/handler/logger_repository.h"
#include "domain/kor_context.h"
#include "domain/maintenance_mode_request.h"
#include "usecases/aggregate_manager.h"
#include "usecases/ini_service.h"
#include "usecases/safe_info_manager.h"

class MaintenanceModeStore {
  public:
    virtual ~MaintenanceModeStore() = default;

    // Takes the request's operation and moves the state. An operation other than 0, 1 and
    // 100 changes nothing and gives false: there is nothing to prepare for it.
    virtual bool SetReceiveData(const KorContext& ctx, const RequestMaintenanceMode& request) = 0;
    // Prepare the aggregates for the start or the end of the current operation.
    virtual bool SetStatusStart(const KorContext& ctx) = 0;
    virtual bool SetStatusEnd(const KorContext& ctx) = 0;
    // The operation of the last valid request; 0 after a restart.
    virtual int64_t GetMode(const KorContext& ctx) const = 0;
    virtual int64_t GetMaintenanceMode(const KorContext& ctx) const = 0;
};

class MaintenanceModeManager : public MaintenanceModeStore {
  public:
    // The state starts as "PROGRAM" "MaintenanceModeStatus" of the settings. The references
    // must outlive the manager.
    MaintenanceModeManager(LoggerRepository& logger, const config::Configuration& config,
                           CollectionAggregates& aggregateMng, SafeInventory& safeInfoMng,
                           SettingsWriter& iniService);
    MaintenanceModeManager(const MaintenanceModeManager&) = delete;
    MaintenanceModeManager& operator=(const MaintenanceModeManager&) = delete;

    bool SetReceiveData(const KorContext& ctx, const RequestMaintenanceMode& request) override;
    bool SetStatusStart(const KorContext& ctx) override;
    bool SetStatusEnd(const KorContext& ctx) override;
    int64_t GetMode(const KorContext& ctx) const override;
    int64_t GetMaintenanceMode(const KorContext& ctx) const override;

  private:
    void updateMaintenanceMode(const KorContext& ctx, int64_t state);
    bool modeZeroStart(const KorContext& ctx);
    bool operationStart(const KorContext& ctx, int64_t mode);

    LoggerRepository& logger_;
    CollectionAggregates& aggregateMng_;
    SafeInventory& safeInfoMng_;
    SettingsWriter& iniService_;

    std::atomic<int64_t> mode_{kMaintenanceFreshStart};
    std::atomic<int64_t> maintenanceMode_;
};

std::unique_ptr<MaintenanceModeStore> NewMaintenanceModeManager(LoggerRepository& logger,
                                                                const config::Configuration& config,
                                                                CollectionAggregates& aggregateMng,
                                                                SafeInventory& safeInfoMng,
                                                                SettingsWriter& iniService);
