/*
 * Keeps the latest value of the published status records in memory and tells each caller whether
 * an update differs from what was there. Getters copy a record out through `load`, updates put one
 * in through `store`, and both write their log line from their own local copy once the lock is
 * free. The cash status takes another path: it is held as a shared, unchanging snapshot with its
 * texts already made, and an update swaps the pointer. Its comparison is also looser than plain
 * equality, since a missing list equals an empty one.
 */
#include "usecases/status_store.h"

#include <optional>
#include <vector>

#include "domain/json_mapping.h"

namespace {

// The wording that most update log lines use for the comparison result.
const char* changeText(bool changed) {
    return changed ? "差分有" : "差分無";
}

// Lists compare by length and entries only: a list never filled and an empty one are the
// same to the readers of the notice.
template <class T>
bool sameList(const std::optional<std::vector<T>>& a, const std::optional<std::vector<T>>& b) {
    // A missing list counts as length 0, so nullopt against an empty vector gives 0 == 0 and
    // counts as the same. The length test must come before `*a == *b`: past it both lengths are
    // equal and above zero, so both optionals hold a vector and may be dereferenced.
    const std::size_t lengthA = a ? a->size() : 0;
    const std::size_t lengthB = b ? b->size() : 0;
    return lengthA == lengthB && (lengthA == 0 || *a == *b);
}

// Stands in for a plain record comparison because the four optional lists must go through
// `sameList`. The fields are named one by one, so a field added to StatusCash has to be added here
// too; otherwise an update that alters only that field is reported as unchanged.
bool sameCashStatus(const StatusCash& a, const StatusCash& b) {
    return a.CashControlId == b.CashControlId && a.StatusReady == b.StatusReady &&
           a.StatusMode == b.StatusMode && a.StatusLine == b.StatusLine &&
           a.StatusError == b.StatusError && a.ErrorCode == b.ErrorCode &&
           a.ErrorDetail == b.ErrorDetail && a.StatusCover == b.StatusCover &&
           a.StatusAction == b.StatusAction && a.StatusInsert == b.StatusInsert &&
           a.StatusExit == b.StatusExit && a.StatusRjbox == b.StatusRjbox &&
           a.BillStatusTbl == b.BillStatusTbl && a.CoinStatusTbl == b.CoinStatusTbl &&
           sameList(a.BillResidueInfoTbl, b.BillResidueInfoTbl) &&
           sameList(a.CoinResidueInfoTbl, b.CoinResidueInfoTbl) &&
           sameList(a.DeviceStatusInfoTbl, b.DeviceStatusInfoTbl) &&
           sameList(a.WarningInfoTbl, b.WarningInfoTbl);
}

// Builds the snapshot while it is still private to the caller, then hands it out as pointer to
// const. From then on readers on several threads may share it without a lock.
std::shared_ptr<const StatusCashSnapshot> snapshotOf(StatusCash data) {
    auto snapshot = std::make_shared<StatusCashSnapshot>();
    // Both texts are made from `data` before it is moved into the snapshot; after the move its
    // contents can no longer be relied on.
    snapshot->Printed = json::GoString(data);
    snapshot->Json = json::Encode(data);
    snapshot->Data = std::move(data);
    return snapshot;
}

}  // namespace

// Starts with a snapshot of a default record, so `statusCash` is never null and the getters and
// the first update can dereference it without a check.
MoneyStatusStore::MoneyStatusStore(LoggerRepository& logger)
    : statusCash(snapshotOf(StatusCash{})), logger(logger) {}

StatusIndata MoneyStatusStore::GetStatusInData(const KorContext& ctx) {
    StatusIndata data = load(statusInData);
    // Prints the local copy, so the log shows exactly what the caller receives even if another
    // thread updates the record in between.
    logger.Debug("【{}】取得 入金データ通知={}", ctx.GetUniqueKey(), json::Printed(data));
    return data;
}

bool MoneyStatusStore::UpdateStatusInData(const KorContext& ctx, StatusIndata data) {
    const bool changed = store(statusInData, data);
    // Logs only the comparison result, not the new record, unlike the other updates here.
    logger.Debug("【{}】更新 入金データ通知 Diff={}", ctx.GetUniqueKey(), changeText(changed));
    return changed;
}

StatusOutdata MoneyStatusStore::GetStatusOutData(const KorContext& ctx) {
    StatusOutdata data = load(statusOutData);
    logger.Debug("【{}】取得 出金データ通知={}", ctx.GetUniqueKey(), json::Printed(data));
    return data;
}

bool MoneyStatusStore::UpdateStatusOutData(const KorContext& ctx, StatusOutdata data) {
    const bool changed = store(statusOutData, data);
    // Prints the caller's own record rather than the stored one, which another thread may have
    // replaced by now.
    logger.Debug("【{}】更新 出金データ通知 {} {}", ctx.GetUniqueKey(), json::Printed(data),
                 changeText(changed));
    return changed;
}

StatusOutdataBillBox MoneyStatusStore::GetStatusOutDataBillBox(const KorContext& ctx) {
    StatusOutdataBillBox data = load(statusOutDataBillBox);
    logger.Debug("【{}】取得 非還流庫回収時 出金データ通知情報={}", ctx.GetUniqueKey(),
                 json::Printed(data));
    return data;
}

// Reduces the payout notice to its amount and two count tables. The record is built fresh, so
// nothing of the previous one survives, and any other field it has returns to its default.
void MoneyStatusStore::UpdateStatusBillBox(const KorContext& ctx, OutStatus notice) {
    StatusOutdataBillBox data;
    data.Amount = notice.Amount;
    data.CountTbl = notice.CountTbl;
    data.ExCountTbl = notice.ExCountTbl;
    // The result is dropped because this update reports no change to its caller.
    store(statusOutDataBillBox, data);
    logger.Debug("【{}】更新 非還流庫回収時 出金データ通知情報 {} {}", ctx.GetUniqueKey(),
                 json::Printed(data), json::Printed(notice));
}

StatusCollectData MoneyStatusStore::GetStatusCollectData(const KorContext& ctx) {
    StatusCollectData data = load(statusCollectData);
    logger.Debug("【{}】取得 回収データ通知={}", ctx.GetUniqueKey(), json::Printed(data));
    return data;
}

bool MoneyStatusStore::UpdateStatusCollectData(const KorContext& ctx, StatusCollectData data) {
    const bool changed = store(statusCollectData, data);
    logger.Debug("【{}】更新 回収データ通知={} {}", ctx.GetUniqueKey(), json::Printed(data),
                 changeText(changed));
    return changed;
}

StatusAmount MoneyStatusStore::GetStatusAmountData(const KorContext& ctx) {
    StatusAmount data = load(statusAmountData);
    logger.Debug("【{}】取得 有高データ通知={}", ctx.GetUniqueKey(), json::Printed(data));
    return data;
}

bool MoneyStatusStore::UpdateStatusAmountData(const KorContext& ctx, StatusAmount data) {
    const bool changed = store(statusAmountData, data);
    logger.Debug("【{}】更新 有高データ通知={} {}", ctx.GetUniqueKey(), json::Printed(data),
                 changeText(changed));
    return changed;
}

// Copies the record out of the shared snapshot. The temporary pointer lives until the return value
// has been made, so an update at the same moment cannot free the snapshot under the copy. The read
// is logged by GetStatusCashSnapshot.
StatusCash MoneyStatusStore::GetStatusCashData(const KorContext& ctx) {
    return GetStatusCashSnapshot(ctx)->Data;
}

std::shared_ptr<const StatusCashSnapshot> MoneyStatusStore::GetStatusCashSnapshot(
    const KorContext& ctx) {
    // Only the pointer is copied under the lock. The reader's share keeps this snapshot alive and
    // unchanged after an update puts a new one in its place.
    std::shared_ptr<const StatusCashSnapshot> snapshot = load(statusCash);
    logger.Debug("【{}】取得 現金入出金制御ステータス通知={}", ctx.GetUniqueKey(),
                 snapshot->Printed);
    return snapshot;
}

bool MoneyStatusStore::UpdateStatusCashData(const KorContext& ctx, StatusCash data) {
    // The printing and encoding happen here, before the lock is taken, so other readers and
    // writers do not wait for them.
    std::shared_ptr<const StatusCashSnapshot> snapshot = snapshotOf(std::move(data));
    bool changed = false;
    {
        // Stored either way.
        std::lock_guard lock(mtxStatus);
        // Comparing and replacing under one lock makes each update compare with its direct
        // predecessor. With two locks, two threads could both compare with the same old record and
        // one change would be judged against the wrong value.
        changed = !sameCashStatus(statusCash->Data, snapshot->Data);
        statusCash = snapshot;
    }
    logger.Debug("【{}】更新 現金入出金制御ステータス通知={} {}", ctx.GetUniqueKey(),
                 snapshot->Printed, changeText(changed));
    return changed;
}

StatusExchange MoneyStatusStore::GetStatusExchangeData(const KorContext& ctx) {
    StatusExchange data = load(statusExchange);
    logger.Debug("【{}】取得 両替ステータス通知={}", ctx.GetUniqueKey(), json::Printed(data));
    return data;
}

bool MoneyStatusStore::UpdateStatusExchangeData(const KorContext& ctx, StatusExchange data) {
    const bool changed = store(statusExchange, data);
    logger.Debug("【{}】更新 両替ステータス通知={} {}", ctx.GetUniqueKey(), json::Printed(data),
                 changeText(changed));
    return changed;
}

StatusReport MoneyStatusStore::GetStatusReportData(const KorContext& ctx) {
    StatusReport data = load(statusReport);
    logger.Debug("【{}】取得 入出金レポート印刷ステータス通知={}", ctx.GetUniqueKey(),
                 json::Printed(data));
    return data;
}

bool MoneyStatusStore::UpdateStatusReportData(const KorContext& ctx, StatusReport data) {
    // Two prints of the same slip end with equal records; each end must still be announced.
    const bool finished = data.StatusPrint == kStatusPrintFinished || data.StatusResult.has_value();
    // `store` must stand on the left of `||`: with `finished` first, a finished record would skip
    // the call and never be stored. Example: the same finished record twice gives false from
    // `store` the second time, but false || true still returns true.
    const bool changed = store(statusReport, data) || finished;
    logger.Debug("【{}】更新 入出金レポート印刷ステータス通知={} {}", ctx.GetUniqueKey(),
                 json::Printed(data), changeText(changed));
    return changed;
}

// The one getter that writes no log line, hence the unnamed context.
StatusService MoneyStatusStore::GetStatusServiceData(const KorContext&) {
    return load(statusService);
}

bool MoneyStatusStore::UpdateStatusServiceData(const KorContext& ctx, StatusService data) {
    const bool changed = store(statusService, data);
    // Passes the bool itself to the log instead of the `changeText` wording, as
    // UpdateStatusSystemOperationData does too.
    logger.Debug("【{}】更新 実行状態遷移通知={} Diff={}", ctx.GetUniqueKey(), json::Printed(data),
                 changed);
    return changed;
}

StatusSystemData MoneyStatusStore::GetStatusSystemOperationData(const KorContext& ctx) {
    StatusSystemData data = load(statusSystemOperation);
    logger.Debug("【{}】取得 システム動作モード遷移通知={}", ctx.GetUniqueKey(),
                 json::Printed(data));
    return data;
}

bool MoneyStatusStore::UpdateStatusSystemOperationData(const KorContext& ctx,
                                                       StatusSystemData data) {
    const bool changed = store(statusSystemOperation, data);
    logger.Debug("【{}】更新 システム動作モード遷移通知={} Diff={}", ctx.GetUniqueKey(),
                 json::Printed(data), changed);
    return changed;
}

// The store keeps a reference to `logger`, which therefore has to outlive it.
std::unique_ptr<StatusStore> NewStatusStore(LoggerRepository& logger) {
    return std::make_unique<MoneyStatusStore>(logger);
}
