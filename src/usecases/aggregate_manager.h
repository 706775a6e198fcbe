#pragma once

// The collection aggregates: for each maintenance operation (1 replenishment, 100
// closing) the seven tables the replenishment and closing reports need. Every change is
// written to the settings file at once, the whole map in one write, so the tables survive
// a restart.
//
// Threading: any thread may call any operation. One lock guards the map; every
// operation holds it for its whole step, the reads included, and a change is written to the
// settings file before the lock is released, so the file always ends with the newest map.
// Under the lock the store calls the safe inventory, the settings writer (which blocks for
// its file I/O) and the logger, nothing else. Lock order: inside the money settings,
// outside the safe inventory, the settings writer and the log writer.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "config/config.h"
#include "domain/aggregate_data.h"
#include "domain/handler/logger_repository.h"
#include "domain/kor_context.h"
#include "domain/money.h"
#include "usecases/ini_service.h"
#include "usecases/safe_info_manager.h"

// The two operations that keep aggregates.
inline constexpr int64_t kAggregateModeReplenish = 1;
inline constexpr int64_t kAggregateModeClosing = 100;

// Table numbers of AggregateSafeInfo, in field order.
inline constexpr int64_t kAggregateBeforeAmount = 1;
inline constexpr int64_t kAggregateBeforeReplenish = 2;
inline constexpr int64_t kAggregateReplenish = 3;
inline constexpr int64_t kAggregateBeforeCollect = 4;
inline constexpr int64_t kAggregateCollect = 5;
inline constexpr int64_t kAggregateAfterAmount = 6;
inline constexpr int64_t kAggregateSalesCollect = 7;

struct AggregateResult {
    bool Found = false;
    AggregateSafeInfo Info;  // all zeros when not found
};

class CollectionAggregates {
  public:
    virtual ~CollectionAggregates() = default;

    // Sets table 3, 5, 6 or 7 of the mode's record; another number changes nothing but the
    // map is still written. False, and nothing written, for a mode other than 1 and 100.
    virtual bool UpdateAggregateCountTbl(const KorContext& ctx, int64_t mode, int64_t tbl,
                                         const CountTbl26& countTbl) = 0;
    // Copies the safe inventory's cash on hand (table 1), replenishment deposits (2) or
    // replenishment withdrawals (4) into the mode's record. False for an invalid mode.
    virtual bool UpdateBeforeCountTbl(const KorContext& ctx, int64_t mode, int64_t tbl) = 0;
    // Leaves exactly the records of modes 1 and 100, all zeros.
    virtual void ClearAggregateData(const KorContext& ctx) = 0;
    virtual bool ClearAggregateSafeInfo(const KorContext& ctx, int64_t mode) = 0;
    virtual AggregateResult GetAggregateSafeInfo(const KorContext& ctx, int64_t mode) = 0;
    // after minus before, entry by entry.
    virtual CountTbl26 DiffTbl(const KorContext& ctx, const CountTbl26& before,
                               const CountTbl26& after) const = 0;
    virtual void OutputLogAggregateExCountTbl() = 0;
};

class AggregateManager : public CollectionAggregates {
  public:
    // The records start as the settings loader read them. `logger`, `safeInfoMng` and
    // `iniService` must outlive the store.
    AggregateManager(LoggerRepository& logger, const config::Configuration& config,
                     SafeInventory& safeInfoMng, SettingsWriter& iniService);
    AggregateManager(const AggregateManager&) = delete;
    AggregateManager& operator=(const AggregateManager&) = delete;

    bool UpdateAggregateCountTbl(const KorContext& ctx, int64_t mode, int64_t tbl,
                                 const CountTbl26& countTbl) override;
    bool UpdateBeforeCountTbl(const KorContext& ctx, int64_t mode, int64_t tbl) override;
    void ClearAggregateData(const KorContext& ctx) override;
    bool ClearAggregateSafeInfo(const KorContext& ctx, int64_t mode) override;
    AggregateResult GetAggregateSafeInfo(const KorContext& ctx, int64_t mode) override;
    CountTbl26 DiffTbl(const KorContext& ctx, const CountTbl26& before,
                       const CountTbl26& after) const override;
    void OutputLogAggregateExCountTbl() override;

  private:
    // The helpers below expect mu_ held.
    // The mode's record, created all zeros for mode 1 or 100; nullptr for any other mode.
    AggregateSafeInfo* checkDataExist(const KorContext& ctx, int64_t mode);
    void aggregateDataIni(const KorContext& ctx);

    LoggerRepository& logger_;
    SafeInventory& safeInfoMng_;
    SettingsWriter& iniService_;

    std::mutex mu_;
    std::map<int64_t, AggregateSafeInfo> aggregateData_;
};

std::unique_ptr<CollectionAggregates> NewAggregateManager(LoggerRepository& logger,
                                                          const config::Configuration& config,
                                                          SafeInventory& safeInfoMng,
                                                          SettingsWriter& iniService);

// The settings-file form of the map: a section "AggregateData_<mode>" per mode with the
// seven tables as JSON arrays.
SettingsWriter::SectionKeyValue AggregateSections(
    const std::map<int64_t, AggregateSafeInfo>& aggregateData);
