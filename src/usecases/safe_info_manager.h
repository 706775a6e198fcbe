#pragma once

// The safe inventory: the service's picture of the money in the terminal, per sort type,
// plus the cash on hand as the device last reported it (device cash) and as the service
// counts it itself (logical cash).

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "config/config.h"
#include "domain/cash_tables.h"
#include "domain/handler/logger_repository.h"
#include "domain/json_mapping.h"
#include "domain/kor_context.h"
#include "usecases/ini_service.h"

// Every change of the logical cash is mirrored into sort type 0. Fixed on; the cash engine
// reads the same switch.
inline constexpr bool LogicalChange = true;

// Sort types of the inventory.
inline constexpr int64_t kSortCashOnHand = 0;
inline constexpr int64_t kSortChangeAvailable = 1;
inline constexpr int64_t kSortInitialReplenishment = 2;
inline constexpr int64_t kSortTransactionIn = 3;
inline constexpr int64_t kSortTransactionOut = 4;
inline constexpr int64_t kSortTransactionNet = 5;
inline constexpr int64_t kSortReplenishmentIn = 6;
inline constexpr int64_t kSortReplenishmentOut = 7;
inline constexpr int64_t kSortReplenishmentNet = 8;
inline constexpr int64_t kSortSalesCollected = 9;
inline constexpr int64_t kSortDepositTable = 10;
inline constexpr int kSortTypeCount = 11;
// Marks outside the eleven: the device cash record and the device-minus-logical difference.
inline constexpr int64_t kSortDeviceCash = 91;
inline constexpr int64_t kSortBalanceDifference = 92;

// The inventory. Not sent as JSON; Fields serves the log printer.
struct SafeInfo {
    int64_t SalesCompleteAmount = 0;
    int64_t SalesCompleteCount = 0;                           // persisted
    int64_t CollectCount = 0;                                 // persisted
    std::array<::SortInfoTbl, kSortTypeCount> SortInfoTbl{};  // entry i has sortType i

    template <class V>
    void Fields(V& v) {
        v("salesCompleteAmount", SalesCompleteAmount);
        v("salesCompleteCount", SalesCompleteCount);
        v("collectCount", CollectCount);
        v("sortInfoTbl", SortInfoTbl);
    }
    bool operator==(const SafeInfo&) const = default;
};

struct SalesInfo {
    int64_t SalesCompleteAmount = 0;
    int64_t SalesCompleteCount = 0;
};

struct SortInfoResult {
    bool Found = false;
    SortInfoTbl Info;  // all zero when not found
};

struct AvailableBalance {
    bool Mismatch = false;
    SortInfoTbl Difference;  // device minus logical, sortType 92; all zero when no mismatch
};

// Threading: one instance is shared by the request, result and notice threads; every
// operation may be called from any thread and is atomic (one lock inside the manager), and
// every getter returns a copy. The lock is held only for the manager's own step, during
// which it calls the logger and, for the two counters, the settings writer (which blocks
// for its file I/O); it never calls anything else. Lock order: inside the aggregates,
// outside the status store, the settings writer and the log writer.
class SafeInventory {
  public:
    virtual ~SafeInventory() = default;

    // Start-up state: everything zero, the counters as loaded from the settings.
    virtual void InitSafeInfo() = 0;
    virtual SafeInfo GetSafeInfo(const KorContext& ctx) const = 0;
    // Zeroes sort types 3 to 9 and the collect count; 0, 1, 2 and 10 stay.
    virtual void ClearCashInfo(const KorContext& ctx) = 0;
    virtual void OutputLogSafeInfoExCountTbl(const KorContext& ctx) const = 0;

    virtual SalesInfo GetSalesInfo() const = 0;
    // Sets (does not add) the collected sales amount.
    virtual void UpdateSalesCompleteAmount(const KorContext& ctx, int64_t amount) = 0;
    virtual void CountUpSalesCompleteCount(const KorContext& ctx) = 0;
    virtual void ClearSalesInfo(const KorContext& ctx) = 0;
    virtual int64_t GetCollectCount() const = 0;
    virtual void CountUpCollectCount(const KorContext& ctx) = 0;

    // A sort type outside 0 to 10 gives Found false and a zero record.
    virtual SortInfoResult GetSortInfo(const KorContext& ctx, int64_t sortType) const = 0;
    // Replaces the entry of the record's sort type (type 0 also re-derives type 1). False,
    // and nothing changed, for a sort type outside 0 to 10.
    virtual bool UpdateSortInfo(const KorContext& ctx, const SortInfoTbl& record) = 0;
    // Recomputes the transaction net (5) and the replenishment net (8).
    virtual void UpdateBalanceInfo(const KorContext& ctx) = 0;
    // Adds to a sort type; types 3 and 6 are also added to the logical cash.
    virtual void UpdateSortInfoCumulative(const KorContext& ctx, int64_t sortType, int64_t amount,
                                          const CountTbl10& countTbl,
                                          const CountTbl26& exCountTbl) = 0;
    virtual void UpdateSortInfoCumulativeNoUpdateLogicalCash(const KorContext& ctx,
                                                             int64_t sortType, int64_t amount,
                                                             const CountTbl10& countTbl,
                                                             const CountTbl26& exCountTbl) = 0;

    virtual SortInfoTbl GetBeforeReplenishmentBalance() const = 0;
    // Saves sort type 8 as the replenishment net before an operation.
    virtual void UpdateBeforeReplenishmentBalance(const KorContext& ctx) = 0;

    virtual SortInfoTbl GetDeviceCashAvailable(const KorContext& ctx) const = 0;
    virtual void UpdateDeviceCashAvailable(const KorContext& ctx, const SortInfoTbl& record) = 0;
    virtual SortInfoTbl GetLogicalCashAvailable(const KorContext& ctx) const = 0;
    virtual void UpdateInLogicalCashAvailable(const KorContext& ctx, const SortInfoTbl& record) = 0;
    virtual void UpdateOutLogicalCashAvailable(const KorContext& ctx,
                                               const SortInfoTbl& record) = 0;
    virtual void UpdateAllLogicalCashAvailable(const KorContext& ctx,
                                               const SortInfoTbl& record) = 0;
    // Equal yen totals of device and logical cash: the logical cash takes the device's
    // distribution and no mismatch is reported. Different totals: the difference, nothing
    // overwritten.
    virtual AvailableBalance GetAvailableBalance(const KorContext& ctx) = 0;

    // "0:現金有高" ... "10:入金可能"; any other number as its decimal digits.
    virtual std::string GetInfoSafeSortTypeName(int64_t sortType) const = 0;
};

class SafeInfoManager : public SafeInventory {
  public:
    // `logger` and `iniService` must outlive the manager.
    SafeInfoManager(LoggerRepository& logger, SettingsWriter& iniService,
                    const config::Configuration& config);
    SafeInfoManager(const SafeInfoManager&) = delete;
    SafeInfoManager& operator=(const SafeInfoManager&) = delete;

    void InitSafeInfo() override;
    SafeInfo GetSafeInfo(const KorContext& ctx) const override;
    void ClearCashInfo(const KorContext& ctx) override;
    void OutputLogSafeInfoExCountTbl(const KorContext& ctx) const override;

    SalesInfo GetSalesInfo() const override;
    void UpdateSalesCompleteAmount(const KorContext& ctx, int64_t amount) override;
    void CountUpSalesCompleteCount(const KorContext& ctx) override;
    void ClearSalesInfo(const KorContext& ctx) override;
    int64_t GetCollectCount() const override;
    void CountUpCollectCount(const KorContext& ctx) override;

    SortInfoResult GetSortInfo(const KorContext& ctx, int64_t sortType) const override;
    bool UpdateSortInfo(const KorContext& ctx, const SortInfoTbl& record) override;
    void UpdateBalanceInfo(const KorContext& ctx) override;
    void UpdateSortInfoCumulative(const KorContext& ctx, int64_t sortType, int64_t amount,
                                  const CountTbl10& countTbl,
                                  const CountTbl26& exCountTbl) override;
    void UpdateSortInfoCumulativeNoUpdateLogicalCash(const KorContext& ctx, int64_t sortType,
                                                     int64_t amount, const CountTbl10& countTbl,
                                                     const CountTbl26& exCountTbl) override;

    SortInfoTbl GetBeforeReplenishmentBalance() const override;
    void UpdateBeforeReplenishmentBalance(const KorContext& ctx) override;

    SortInfoTbl GetDeviceCashAvailable(const KorContext& ctx) const override;
    void UpdateDeviceCashAvailable(const KorContext& ctx, const SortInfoTbl& record) override;
    SortInfoTbl GetLogicalCashAvailable(const KorContext& ctx) const override;
    void UpdateInLogicalCashAvailable(const KorContext& ctx, const SortInfoTbl& record) override;
    void UpdateOutLogicalCashAvailable(const KorContext& ctx, const SortInfoTbl& record) override;
    void UpdateAllLogicalCashAvailable(const KorContext& ctx, const SortInfoTbl& record) override;
    AvailableBalance GetAvailableBalance(const KorContext& ctx) override;

    std::string GetInfoSafeSortTypeName(int64_t sortType) const override;

  private:
    // The helpers below expect mutex_ held.
    void reset();
    void outputLog(const KorContext& ctx) const;
    bool updateSortInfo(const KorContext& ctx, const SortInfoTbl& record);
    void cumulate(const KorContext& ctx, int64_t sortType, int64_t amount,
                  const CountTbl10& countTbl, const CountTbl26& exCountTbl);
    void addLogicalCash(const KorContext& ctx, const SortInfoTbl& record);
    void mirrorLogicalCash(const KorContext& ctx);
    void updateAllLogicalCash(const KorContext& ctx, const SortInfoTbl& record);
    void persistCounter(const KorContext& ctx, const char* key, int64_t value);

    LoggerRepository& logger_;
    config::Configuration config_;
    SettingsWriter& iniService_;

    mutable std::mutex mutex_;
    SafeInfo safeInfo_;
    SortInfoTbl beforeReplenishmentBalance_;
    SortInfoTbl deviceCashAvailable_;
    SortInfoTbl logicalCashAvailable_;
};

std::unique_ptr<SafeInventory> NewSafeInfoManager(LoggerRepository& logger,
                                                  SettingsWriter& iniService,
                                                  const config::Configuration& config);

// The record change available derives from a cash-on-hand record: the overflow box left
// out, counts never below 0.
SortInfoTbl ChangeAvailableFrom(const SortInfoTbl& cashOnHand);
