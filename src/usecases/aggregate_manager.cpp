/*
 * Keeps the count tables of each operation mode in memory and mirrors them to the settings file.
 * An update by mode takes mu_, finds the record through checkDataExist, alters it and hands the
 * whole map to aggregateDataIni before the lock is released. Two switches translate table numbers:
 * one for the snapshots pulled from the safe inventory, one for the tables a caller may overwrite.
 * The reads copy what they need under the lock and format it for the log afterwards.
 */
#include "usecases/aggregate_manager.h"

#include <fmt/core.h>

#include "domain/json_mapping.h"
#include "pkg/lib/saturating.h"

namespace {

// Only clearedData walks this list. loadedData, checkDataExist and the heading list in
// OutputLogAggregateExCountTbl spell out the same two modes, so a new mode has to be added in all
// of these places.
constexpr int64_t kModes[] = {kAggregateModeReplenish, kAggregateModeClosing};

std::map<int64_t, AggregateSafeInfo> clearedData() {
    std::map<int64_t, AggregateSafeInfo> data;
    for (int64_t mode : kModes) data[mode] = AggregateSafeInfo{};
    return data;
}

// The settings loader's view of the file only knows modes 1 and 100.
std::map<int64_t, AggregateSafeInfo> loadedData(const config::Configuration& config) {
    std::map<int64_t, AggregateSafeInfo> data;
    for (const auto& [mode, info] : config.AggregateData) {
        // Records of other modes are dropped here, so the next write hands out the map without
        // them. A mode missing from the configuration is not created yet; checkDataExist does that
        // on first use.
        if (mode == kAggregateModeReplenish || mode == kAggregateModeClosing) data[mode] = info;
    }
    return data;
}

// Pairs a snapshot table with the inventory record it is filled from, for example table 4 with
// kSortReplenishmentOut. The cases must match those of beforeTable: UpdateBeforeCountTbl asks for
// a sort type only after beforeTable has accepted the number, so -1 does not reach the inventory.
int64_t beforeSortType(int64_t tbl) {
    switch (tbl) {
        case kAggregateBeforeAmount:
            return kSortCashOnHand;
        case kAggregateBeforeReplenish:
            return kSortReplenishmentIn;
        case kAggregateBeforeCollect:
            return kSortReplenishmentOut;
        default:
            return -1;
    }
}

// The pointer aims into the caller's record, so it may be used only while mu_ is held. nullptr
// marks a number that is not a snapshot table.
CountTbl26* beforeTable(AggregateSafeInfo& info, int64_t tbl) {
    switch (tbl) {
        case kAggregateBeforeAmount:
            return &info.BeforeAmountCountTbl;
        case kAggregateBeforeReplenish:
            return &info.BeforeReplenishCountTbl;
        case kAggregateBeforeCollect:
            return &info.BeforeCollectCountTbl;
        default:
            return nullptr;
    }
}

// Tables 1, 2 and 4 are snapshots of the safe inventory: only the store itself takes them.
CountTbl26* updatableTable(AggregateSafeInfo& info, int64_t tbl) {
    switch (tbl) {
        case kAggregateReplenish:
            return &info.ReplenishCountTbl;
        case kAggregateCollect:
            return &info.CollectCountTbl;
        case kAggregateAfterAmount:
            return &info.AfterAmountCountTbl;
        case kAggregateSalesCollect:
            return &info.SalesCollectCountTbl;
        default:
            return nullptr;
    }
}

}  // namespace

SettingsWriter::SectionKeyValue AggregateSections(
    const std::map<int64_t, AggregateSafeInfo>& aggregateData) {
    SettingsWriter::SectionKeyValue sections;
    for (const auto& [mode, info] : aggregateData) {
        // Mode 100 yields "AggregateData_100". A mode without a record in the map gets no section
        // at all.
        auto& keys = sections[fmt::format("AggregateData_{}", mode)];
        keys["BeforeAmountCountTbl"] = json::Encode(info.BeforeAmountCountTbl);
        keys["BeforeReplenishCountTbl"] = json::Encode(info.BeforeReplenishCountTbl);
        // Spelled as the settings file has always spelled it.
        keys["RepelenishCountTbl"] = json::Encode(info.ReplenishCountTbl);
        keys["BeforeCollectCountTbl"] = json::Encode(info.BeforeCollectCountTbl);
        keys["CollectCountTbl"] = json::Encode(info.CollectCountTbl);
        keys["AfterAmountCountTbl"] = json::Encode(info.AfterAmountCountTbl);
        keys["SalesCollectCountTbl"] = json::Encode(info.SalesCollectCountTbl);
    }
    return sections;
}

AggregateManager::AggregateManager(LoggerRepository& logger, const config::Configuration& config,
                                   SafeInventory& safeInfoMng, SettingsWriter& iniService)
    : logger_(logger),
      safeInfoMng_(safeInfoMng),
      iniService_(iniService),
      aggregateData_(loadedData(config)) {
    logger_.Info("集計管理 初期化");
}

std::unique_ptr<CollectionAggregates> NewAggregateManager(LoggerRepository& logger,
                                                          const config::Configuration& config,
                                                          SafeInventory& safeInfoMng,
                                                          SettingsWriter& iniService) {
    return std::make_unique<AggregateManager>(logger, config, safeInfoMng, iniService);
}

// The pointer stays good while other records are added, but not once ClearAggregateData replaces
// the map, so callers keep mu_ for as long as they use it.
AggregateSafeInfo* AggregateManager::checkDataExist(const KorContext& ctx, int64_t mode) {
    if (auto it = aggregateData_.find(mode); it != aggregateData_.end()) return &it->second;
    // A valid mode that the settings file lacked starts at zero instead of failing. An invalid
    // mode must not get as far as the insertion, or it would be written out as a section of its
    // own.
    if (mode == kAggregateModeReplenish || mode == kAggregateModeClosing)
        return &aggregateData_[mode];
    logger_.Error("【{}】aggregateManager checkDataExist 動作要求情報不正 mode={}",
                  ctx.GetUniqueKey(), mode);
    return nullptr;
}

// Written under the lock: a write that started later can never be overtaken by an older
// snapshot.
void AggregateManager::aggregateDataIni(const KorContext& ctx) {
    iniService_.MultipleUpdateIni(ctx, AggregateSections(aggregateData_));
}

bool AggregateManager::UpdateAggregateCountTbl(const KorContext& ctx, int64_t mode, int64_t tbl,
                                               const CountTbl26& countTbl) {
    const std::string& key = ctx.GetUniqueKey();
    logger_.Trace("【{}】START:更新 集計管理  mode={}指定, tbl={}, countTbl={}", key, mode, tbl,
                  json::Printed(countTbl));
    std::lock_guard lock(mu_);
    AggregateSafeInfo* info = checkDataExist(ctx, mode);
    if (info == nullptr) return false;
    // A snapshot table or an unknown number leaves the record alone, yet the write and the result
    // are the same as for a real update: the return value speaks only of the mode.
    if (CountTbl26* table = updatableTable(*info, tbl)) *table = countTbl;
    aggregateDataIni(ctx);
    logger_.Trace("【{}】END:更新 集計管理 mode={}指定 {}", key, mode, json::Printed(*info));
    return true;
}

bool AggregateManager::UpdateBeforeCountTbl(const KorContext& ctx, int64_t mode, int64_t tbl) {
    const std::string& key = ctx.GetUniqueKey();
    logger_.Trace("【{}】START:更新 集計管理 前回データコピー", key);
    std::lock_guard lock(mu_);
    AggregateSafeInfo* info = checkDataExist(ctx, mode);
    if (info == nullptr) return false;
    // Stays true when tbl names no snapshot table: nothing is copied then, but the map is still
    // written. It turns false only when the inventory has no record of the sort type.
    bool found = true;
    if (CountTbl26* table = beforeTable(*info, tbl)) {
        const SortInfoResult sortInfo = safeInfoMng_.GetSortInfo(ctx, beforeSortType(tbl));
        found = sortInfo.Found;
        // A missing inventory record keeps the old snapshot rather than zeroing it.
        if (found) *table = sortInfo.Info.ExCountTbl;
    }
    aggregateDataIni(ctx);
    logger_.Trace("【{}】END:更新 集計管理 前回データコピー mode={} {}", key, mode,
                  json::Printed(*info));
    return found;
}

void AggregateManager::ClearAggregateData(const KorContext& ctx) {
    const std::string& key = ctx.GetUniqueKey();
    logger_.Trace("【{}】START:クリア 集計管理", key);
    std::lock_guard lock(mu_);
    aggregateData_ = clearedData();
    aggregateDataIni(ctx);
    logger_.Trace("【{}】END:クリア 集計管理 {}", key, json::Printed(aggregateData_));
}

// Resets one mode and leaves the other's tables as they are, although the write still covers the
// whole map.
bool AggregateManager::ClearAggregateSafeInfo(const KorContext& ctx, int64_t mode) {
    const std::string& key = ctx.GetUniqueKey();
    logger_.Trace("【{}】START:クリア 集計管理 mode={}指定", key, mode);
    std::lock_guard lock(mu_);
    AggregateSafeInfo* info = checkDataExist(ctx, mode);
    if (info == nullptr) return false;
    *info = AggregateSafeInfo{};
    aggregateDataIni(ctx);
    logger_.Trace("【{}】END:クリア 集計管理 mode={}指定 {}", key, mode, json::Printed(*info));
    return true;
}

AggregateResult AggregateManager::GetAggregateSafeInfo(const KorContext& ctx, int64_t mode) {
    const std::string& key = ctx.GetUniqueKey();
    logger_.Trace("【{}】START:取得 集計管理 mode={}指定", key, mode);
    AggregateResult result;
    {
        std::lock_guard lock(mu_);
        // The lookup may create the record, so reading mode 1 before anything was stored gives
        // Found = true with zeros. Such a record stays in memory until the next change writes it.
        if (const AggregateSafeInfo* info = checkDataExist(ctx, mode)) {
            result.Found = true;
            result.Info = *info;
        }
    }
    logger_.Trace("【{}】END:取得 集計管理 mode={}指定 result={}, {}", key, mode, result.Found,
                  json::Printed(result.Info));
    return result;
}

CountTbl26 AggregateManager::DiffTbl(const KorContext& ctx, const CountTbl26& before,
                                     const CountTbl26& after) const {
    const std::string& key = ctx.GetUniqueKey();
    logger_.Trace("【{}】START:差分 集計管理 beforeTbl={} afterTbl={}", key, json::Printed(before),
                  json::Printed(after));
    // Entries are signed: before 5 and after 3 give -2. Differences beyond the int64 range
    // saturate instead of overflowing. No lock is needed, since the tables are the caller's.
    CountTbl26 diff{};
    for (std::size_t i = 0; i < diff.size(); ++i)
        diff[i] = lib::SaturatingSub(after[i], before[i], nullptr);
    logger_.Trace("【{}】END:差分 集計管理 countTbl={}", key, json::Printed(diff));
    return diff;
}

void AggregateManager::OutputLogAggregateExCountTbl() {
    // Returns before the map is copied and turned into text, work that would be wasted with debug
    // logging off.
    if (!logger_.IsEnabled(LogLevel::Debug)) return;
    std::map<int64_t, AggregateSafeInfo> data;
    {
        std::lock_guard lock(mu_);
        data = aggregateData_;
    }
    logger_.Debug("レポート用保持情報出力");
    struct Section {
        int64_t mode;
        const char* heading;
        const char* tag;
    };
    for (const Section& section : {Section{kAggregateModeReplenish, "補充処理----", "[補充]"},
                                   Section{kAggregateModeClosing, "締め処理----", "[締め]"}}) {
        // Indexing the private copy lets a mode without a record print zeros and adds nothing to
        // the store.
        const AggregateSafeInfo& info = data[section.mode];
        logger_.Debug("{}", section.heading);
        logger_.Debug("{}処理前有高金種 {}", section.tag, json::Printed(info.BeforeAmountCountTbl));
        logger_.Debug("{}処理後有高金種 {}", section.tag, json::Printed(info.AfterAmountCountTbl));
        logger_.Debug("{}処理前補充入金 {}", section.tag,
                      json::Printed(info.BeforeReplenishCountTbl));
        logger_.Debug("{}処理前回収金種 {}", section.tag,
                      json::Printed(info.BeforeCollectCountTbl));
        logger_.Debug("{}処理中補充金種 {}", section.tag, json::Printed(info.ReplenishCountTbl));
        logger_.Debug("{}処理中回収金種 {}", section.tag, json::Printed(info.CollectCountTbl));
        logger_.Debug("{}売上金回収金種 {}", section.tag, json::Printed(info.SalesCollectCountTbl));
    }
}
