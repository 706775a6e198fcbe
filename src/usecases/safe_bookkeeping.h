#pragma once

// The cash engine's safe bookkeeping: books every processed deposit, payout and balance
// record into the safe inventory by the operation step in progress (the sequence value),
// books sales collections, keeps the aggregates of the running maintenance operation
// current, takes over the device balance, and checks it against the service's own running
// (logical) balance, putting a discrepancy error into the cash status.

#include <atomic>
#include <deque>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "domain/cash_tables.h"
#include "domain/handler/logger_repository.h"
#include "domain/kor_context.h"
#include "domain/status_records.h"
#include "usecases/aggregate_manager.h"
#include "usecases/error_manager.h"
#include "usecases/maintenance_mode_manager.h"
#include "usecases/request_snapshots.h"
#include "usecases/safe_info_manager.h"
#include "usecases/status_store.h"

// What the bookkeeping reads of the engine's state.
class BookkeepingEngineState {
  public:
    virtual ~BookkeepingEngineState() = default;
    // The step of the operation a record with `cashControlId` belongs to; the step in
    // progress for records the unit never named (the engine's own).
    virtual int64_t BookingSequence(const std::string& cashControlId) const = 0;
    virtual int64_t BookingExchangePattern() const = 0;
    // The collection split marked `mark` (48 or 49), cleared in the same step so its sales
    // part is booked once; nullopt when the split carries another mark.
    virtual std::optional<TempCollectAndSales> TakeSalesSplit(int64_t mark) = 0;
};

// Kinds of CalculationInfoSafeTbl.
inline constexpr int64_t kBookDeposit = 1;
inline constexpr int64_t kBookBalance = 2;
inline constexpr int64_t kBookPayout = 3;
inline constexpr int64_t kBookCollect = 4;  // the collect phase took the collection record out

enum class DiscrepancyOutcome {
    Suspended,  // replenishment or closing under way: not checked
    Agree,      // device and logical cash agree; nothing stored
    Stored,     // they differ: the discrepancy error is in the stored cash status
};

// Threading: the engine calls the booking operations and the discrepancy check with its
// status lock held, so bookings never interleave. The four flags are atomics: the links and
// the start-up set them from their own tasks. The payouts booked have a lock of their own. Under the engine's lock this calls the maintenance mode (atomics), the
// aggregates, the safe inventory and the status store, in the design's lock order; it never
// sleeps or waits for a peer.
class SafeBookkeeping {
  public:
    // The references must outlive the bookkeeping.
    SafeBookkeeping(LoggerRepository& logger, ErrorTable& errorMng, SafeInventory& safeInfoManager,
                    CollectionAggregates& aggregateManager, StatusStore& korMoneyNoticeManager,
                    MaintenanceModeStore& maintenanceModeMng, BookkeepingEngineState& engine);
    SafeBookkeeping(const SafeBookkeeping&) = delete;
    SafeBookkeeping& operator=(const SafeBookkeeping&) = delete;

    // Kind 1 books the stored deposit record, 2 takes over the stored balance record, 3 books
    // the stored payout record, 4 the stored collection record; then the net sort types and the
    // aggregates are recomputed.
    void CalculationInfoSafeTbl(const KorContext& ctx, int64_t kind);

    void SetCollectSales(const KorContext& ctx, int64_t amount, const CountTbl10& countTbl,
                         const CountTbl26& exCountTbl);
    void SetOverflowCollectSales(const KorContext& ctx, bool update, int64_t amount,
                                 const CountTbl10& countTbl, const CountTbl26& exCountTbl);

    void InitialDiscrepantOn(bool shouldChangeCheck);
    void InitialDiscrepanctStartOne();
    // Set by each deposit and payout notice: the balance that follows is not taken over.
    void SetNoticeAmountUpdateNg(bool value);

    // Whether publishing the cash status must run the check: it is enabled, and a
    // discrepancy was flagged or `previous` (the status stored before) carried its error.
    bool DiscrepancyCheckDue(const StatusCash& previous) const;
    // Runs the check and clears the flag.
    DiscrepancyOutcome CashDiscrepancyError(const KorContext& ctx);
    // "KRMYE100".
    std::string DiscrepancyErrorCode() const;

  private:
    // A unit may name a collection's collect phase with its payout's id: each phase is
    // booked on its own.
    enum class MovedBy { Payout, CollectPhase };
    struct BookedMoney {
        std::string CashControlId;
        SortInfoTbl Counts;
        bool Finished = false;  // a payout: its last notice ended it
        MovedBy By = MovedBy::Payout;
    };

    void depositBooking(const KorContext& ctx);
    void payoutBooking(const KorContext& ctx);
    void collectBooking(const KorContext& ctx);
    template <class Record>
    void tradePayout(const KorContext& ctx, const Record& payout, bool lowerLogicalCash);
    // What the notice adds to what its payout already booked; nothing once that payout has
    // finished. Payouts are told apart by their id: a late notice of an earlier one is not
    // booked again in full.
    template <class Record>
    std::optional<SortInfoTbl> increaseOverLastPayout(const KorContext& ctx, const Record& payout,
                                                      MovedBy by = MovedBy::Payout);
    template <class Record>
    std::optional<SortInfoTbl> finishedPayout(const KorContext& ctx, const Record& payout);
    void cancelReturn(const KorContext& ctx, const StatusOutdata& payout);
    void setReplenishmentWithdrawal(const KorContext& ctx, const SortInfoTbl& counts);
    void setAmount(const KorContext& ctx);
    void setReserveCharge(const KorContext& ctx);
    void updateAggregates(const KorContext& ctx);
    void salesAggregate(const KorContext& ctx, const CountTbl26& sales);
    void cumulate(const KorContext& ctx, int64_t sortType, const SortInfoTbl& counts);
    bool maintenanceSuspendsCheck(const KorContext& ctx) const;

    LoggerRepository& logger_;
    ErrorTable& errorMng_;
    SafeInventory& safeInfoManager_;
    CollectionAggregates& aggregateManager_;
    StatusStore& korMoneyNoticeManager_;
    MaintenanceModeStore& maintenanceModeMng_;
    BookkeepingEngineState& engine_;

    std::atomic<bool> noticeAmountUpdateNg_{false};
    std::atomic<bool> cashDiscrepanctFlg_{false};
    std::atomic<bool> initialDiscrepanctOn_{false};
    std::atomic<bool> initialDiscrepanctStartOne_{false};

    // What each recent payout has booked so far, the latest last.
    static constexpr std::size_t kKeptPayouts = 16;
    std::mutex payoutsMutex_;
    std::deque<BookedMoney> payouts_;
    // The deposit booked in for the last confirmed intake, until a cancel gives it back.
    // Under the engine's status lock, as every booking.
    BookedMoney bookedDeposit_;
};

// The error detail of a discrepancy: "不一致金種[" and the label of every denomination whose
// count differs, then "]".
std::string DiscrepancyDetail(const CountTbl10& difference);
