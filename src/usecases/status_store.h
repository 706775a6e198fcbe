#pragma once

// The status store: the latest value of every record the service publishes as a notice,
// and whether an update changed it.
//
// Threading: any thread may call any operation. Every Get and Update holds `mtxStatus`
// only to copy one record in or out (and compare it), so each record is read and written
// whole; the read-modify-store sequences of callers are not serialised here. Nothing is
// called under the lock: the log lines are written after it is released. Lock order: the
// store's lock is taken inside the safe inventory's and never while holding the settings
// writer's or the log writer's.

#include <memory>
#include <mutex>

#include "domain/cashctl_messages.h"
#include "domain/handler/logger_repository.h"
#include "domain/kor_context.h"
#include "domain/status_records.h"

// The cash status with its two texts, made once per update instead of on every read: every
// status request and many operations read it, the unit changes it now and then.
struct StatusCashSnapshot {
    StatusCash Data;
    std::string Printed;  // as log lines print the record
    std::string Json;     // its JSON object
};

// Every Get returns a copy; every Update stores its argument and returns true when it
// differs from the record stored before (the notice should go out).
class StatusStore {
  public:
    virtual ~StatusStore() = default;

    virtual StatusIndata GetStatusInData(const KorContext& ctx) = 0;
    virtual bool UpdateStatusInData(const KorContext& ctx, StatusIndata data) = 0;

    virtual StatusOutdata GetStatusOutData(const KorContext& ctx) = 0;
    virtual bool UpdateStatusOutData(const KorContext& ctx, StatusOutdata data) = 0;

    virtual StatusOutdataBillBox GetStatusOutDataBillBox(const KorContext& ctx) = 0;
    // Keeps the amount and tables of the payout notice; detects nothing.
    virtual void UpdateStatusBillBox(const KorContext& ctx, OutStatus notice) = 0;

    virtual StatusCollectData GetStatusCollectData(const KorContext& ctx) = 0;
    virtual bool UpdateStatusCollectData(const KorContext& ctx, StatusCollectData data) = 0;

    virtual StatusAmount GetStatusAmountData(const KorContext& ctx) = 0;
    virtual bool UpdateStatusAmountData(const KorContext& ctx, StatusAmount data) = 0;

    virtual StatusCash GetStatusCashData(const KorContext& ctx) = 0;
    // The same read, logged the same way, without copying the record.
    virtual std::shared_ptr<const StatusCashSnapshot> GetStatusCashSnapshot(
        const KorContext& ctx) = 0;
    virtual bool UpdateStatusCashData(const KorContext& ctx, StatusCash data) = 0;

    virtual StatusExchange GetStatusExchangeData(const KorContext& ctx) = 0;
    virtual bool UpdateStatusExchangeData(const KorContext& ctx, StatusExchange data) = 0;

    virtual StatusReport GetStatusReportData(const KorContext& ctx) = 0;
    // A finished print (StatusPrint kStatusPrintFinished, or a result set) always counts as
    // changed: every completion is published, also a repeated one.
    virtual bool UpdateStatusReportData(const KorContext& ctx, StatusReport data) = 0;

    virtual StatusService GetStatusServiceData(const KorContext& ctx) = 0;
    virtual bool UpdateStatusServiceData(const KorContext& ctx, StatusService data) = 0;

    virtual StatusSystemData GetStatusSystemOperationData(const KorContext& ctx) = 0;
    virtual bool UpdateStatusSystemOperationData(const KorContext& ctx, StatusSystemData data) = 0;
};

class MoneyStatusStore : public StatusStore {
  public:
    explicit MoneyStatusStore(LoggerRepository& logger);
    MoneyStatusStore(const MoneyStatusStore&) = delete;
    MoneyStatusStore& operator=(const MoneyStatusStore&) = delete;

    StatusIndata GetStatusInData(const KorContext& ctx) override;
    bool UpdateStatusInData(const KorContext& ctx, StatusIndata data) override;
    StatusOutdata GetStatusOutData(const KorContext& ctx) override;
    bool UpdateStatusOutData(const KorContext& ctx, StatusOutdata data) override;
    StatusOutdataBillBox GetStatusOutDataBillBox(const KorContext& ctx) override;
    void UpdateStatusBillBox(const KorContext& ctx, OutStatus notice) override;
    StatusCollectData GetStatusCollectData(const KorContext& ctx) override;
    bool UpdateStatusCollectData(const KorContext& ctx, StatusCollectData data) override;
    StatusAmount GetStatusAmountData(const KorContext& ctx) override;
    bool UpdateStatusAmountData(const KorContext& ctx, StatusAmount data) override;
    StatusCash GetStatusCashData(const KorContext& ctx) override;
    std::shared_ptr<const StatusCashSnapshot> GetStatusCashSnapshot(const KorContext& ctx) override;
    bool UpdateStatusCashData(const KorContext& ctx, StatusCash data) override;
    StatusExchange GetStatusExchangeData(const KorContext& ctx) override;
    bool UpdateStatusExchangeData(const KorContext& ctx, StatusExchange data) override;
    StatusReport GetStatusReportData(const KorContext& ctx) override;
    bool UpdateStatusReportData(const KorContext& ctx, StatusReport data) override;
    StatusService GetStatusServiceData(const KorContext& ctx) override;
    bool UpdateStatusServiceData(const KorContext& ctx, StatusService data) override;
    StatusSystemData GetStatusSystemOperationData(const KorContext& ctx) override;
    bool UpdateStatusSystemOperationData(const KorContext& ctx, StatusSystemData data) override;

  private:
    // Copies `stored` out under the lock.
    template <class T>
    T load(const T& stored) {
        std::lock_guard lock(mtxStatus);
        return stored;
    }
    // Stores `data` under the lock; true when it differs from what was stored.
    template <class T>
    bool store(T& stored, const T& data) {
        return store(stored, data, [](const T& a, const T& b) { return a == b; });
    }
    template <class T, class Same>
    bool store(T& stored, const T& data, Same same) {
        std::lock_guard lock(mtxStatus);
        const bool changed = !same(stored, data);
        stored = data;
        return changed;
    }

    StatusIndata statusInData;
    StatusOutdata statusOutData;
    StatusOutdataBillBox statusOutDataBillBox;
    StatusCollectData statusCollectData;
    StatusAmount statusAmountData;
    std::shared_ptr<const StatusCashSnapshot> statusCash;  // replaced whole, never changed
    StatusExchange statusExchange;
    StatusReport statusReport;
    StatusService statusService;
    StatusSystemData statusSystemOperation;
    LoggerRepository& logger;
    std::mutex mtxStatus;
};

std::unique_ptr<StatusStore> NewStatusStore(LoggerRepository& logger);
