/*
 * Keeps the running record of money in the safe: eleven entries indexed by sort type, sales and
 * collection counters, and two cash records, device cash and logical cash. Public operations that
 * touch this state take one mutex and pass the work to private helpers that expect it held.
 * Incoming money is added to an entry and, for types 3 and 6, to the logical cash, which is then
 * mirrored into entry 0, from which entry 1 is derived. The nets in entries 5 and 8 do not follow
 * by themselves; UpdateBalanceInfo must be called after their inputs change. GetAvailableBalance
 * finally compares device cash with logical cash.
 */
#include "usecases/safe_info_manager.h"

#include <fmt/core.h>

#include <algorithm>
#include <string_view>

#include "pkg/calculation/money_calculation.h"
#include "pkg/lib/saturating.h"

namespace {

// Settings section that persistCounter writes both persisted counters to.
constexpr const char* kProgramSection = "PROGRAM";

// Indexed directly by sort type, so the order must follow the kSort constants. A missing entry
// would still compile and leave an empty name at the end.
constexpr std::array<std::string_view, kSortTypeCount> kSortTypeNames = {
    "0:現金有高", "1:釣銭枚数", "2:初期補充", "3:取引入金", "4:取引出金", "5:取引差引",
    "6:補充入金", "7:補充出金", "8:補充差引", "9:売上回収", "10:入金可能"};

// Row labels for the debug table, separate from the names above because the wording and the number
// format differ. The same index rule applies.
constexpr std::array<std::string_view, kSortTypeCount> kSortTypeLabels = {
    "現金有高[00]", "釣銭可能[01]", "初期補充[02]", "取引入金[03]", "取引出金[04]", "取引差引[05]",
    "補充入金[06]", "補充出金[07]", "補充差引[08]", "売上回収[09]", "入金可能[10]"};

// Column order must match the index order of CountTbl26: ten normal denominations, six reserve
// (予備) and ten overflow (あふれ) columns, 26 in total.
constexpr std::string_view kLogHeader =
    "金庫情報出力 10000,5000,2000,1000,500,100,50,10,5,1,500予備,100予備,50予備,10予備,5予備,"
    "1予備,10000あふれ,5000あふれ,2000あふれ,1000あふれ,500あふれ,100あふれ,50あふれ,10あふれ,"
    "5あふれ,1あふれ";

// Guards the array accesses that use a caller's sort type. -1 and 11 are refused, and so are the
// marks 91 and 92, which have no entry in the table.
bool isSortType(int64_t sortType) {
    return sortType >= 0 && sortType < kSortTypeCount;
}

// "[  1   0 ...]": each count right-aligned in three columns. Written by hand: the safe
// table goes to the debug log after every change of it, on the notices' path.
void appendColumns(std::string& out, const CountTbl26& table) {
    // Each cell is at most a sign and 19 digits after its separator.
    char row[2 + std::tuple_size_v<CountTbl26> * 21];
    // The row is built on the stack and appended in one go. No terminator is needed, since the
    // append takes a pointer range.
    char* end = row;
    *end++ = '[';
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (i > 0) *end++ = ' ';
        char* const cell = end;
        const int64_t count = table[i];
        if (count >= 0 && count < 1000) {
            // The common case, and the one cell width: written straight in.
            cell[0] = count >= 100 ? static_cast<char>('0' + count / 100) : ' ';
            // Leading zeros become blanks while inner zeros stay: 7 gives two blanks and 7, and
            // 105 gives 1, 0, 5, because 105 / 10 % 10 is 0 but the test looks at the whole count.
            cell[1] = count >= 10 ? static_cast<char>('0' + count / 10 % 10) : ' ';
            cell[2] = static_cast<char>('0' + count % 10);
            end += 3;
            continue;
        }
        // Negative counts and counts from 1000 up land here. Three is a minimum width: -5 is
        // padded to three characters, while 12345 takes five and shifts the rest of the row.
        end = fmt::format_to(cell, "{:>3}", count);
    }
    *end++ = ']';
    out.append(row, end);
}

// The line break goes in front, so the text before it must not end with one and the finished table
// has no trailing break.
void appendLine(std::string& out, std::string_view label, const CountTbl26& table) {
    out += '\n';
    out += label;
    out += ' ';
    appendColumns(out, table);
}

// Counts may come from messages: totals saturate instead of wrapping.
void addInto(SortInfoTbl& into, int64_t amount, const CountTbl10& countTbl,
             const CountTbl26& exCountTbl, bool* saturated) {
    // One flag is passed through each addition and read once by the caller, which relies on the
    // helpers setting it and never clearing it. SortType is left alone here; callers keep or set
    // it.
    into.Amount = lib::SaturatingAdd(into.Amount, amount, saturated);
    for (std::size_t i = 0; i < into.CountTbl.size(); ++i)
        into.CountTbl[i] = lib::SaturatingAdd(into.CountTbl[i], countTbl[i], saturated);
    into.ExCountTbl = calculation::MoneyCalculation(into.ExCountTbl).Add(exCountTbl, saturated);
}

// Amount and CountTbl are not clamped at zero: 3000 minus 5000 leaves -2000. A net can therefore
// be negative when more went out than came in.
void subtractFrom(SortInfoTbl& from, const SortInfoTbl& minus, bool* saturated) {
    from.Amount = lib::SaturatingSub(from.Amount, minus.Amount, saturated);
    for (std::size_t i = 0; i < from.CountTbl.size(); ++i)
        from.CountTbl[i] = lib::SaturatingSub(from.CountTbl[i], minus.CountTbl[i], saturated);
    from.ExCountTbl =
        calculation::MoneyCalculation(from.ExCountTbl).Subtract(minus.ExCountTbl, saturated);
}

SortInfoTbl difference(const SortInfoTbl& a, const SortInfoTbl& b, int64_t sortType,
                       bool* saturated) {
    SortInfoTbl result = a;
    subtractFrom(result, b, saturated);
    // The copy still carries the sort type of `a`, so it has to be replaced before the record is
    // stored under another index.
    result.SortType = sortType;
    return result;
}

}  // namespace

SortInfoTbl ChangeAvailableFrom(const SortInfoTbl& cashOnHand) {
    SortInfoTbl change;
    change.SortType = kSortChangeAvailable;
    // Copies the entries before the first overflow index; the overflow entries stay at the zero of
    // a fresh record.
    for (int i = 0; i < domain::OverflowIndex(0); ++i)
        change.ExCountTbl[i] = cashOnHand.ExCountTbl[i];
    for (int k = 0; k < domain::kDenominationCount; ++k) {
        // CountTbl includes the overflow box, so its share is taken off: 12 notes with 5 in
        // overflow leave 7. With 3 and 5 the result would be -2, which the next line raises to 0.
        const int64_t count = lib::SaturatingSub(
            cashOnHand.CountTbl[k], cashOnHand.ExCountTbl[domain::OverflowIndex(k)], nullptr);
        change.CountTbl[k] = std::max<int64_t>(count, 0);
    }
    // Computed from the reduced table instead of copied from cashOnHand.Amount, which may still
    // include the overflow money.
    change.Amount = calculation::MoneyCalculation(change.ExCountTbl).GetTotalAmount();
    return change;
}

SafeInfoManager::SafeInfoManager(LoggerRepository& logger, SettingsWriter& iniService,
                                 const config::Configuration& config)
    : logger_(logger), config_(config), iniService_(iniService) {
    // A usable state even before InitSafeInfo: the persisted counters must never be lost
    // by a count-up on a zero counter.
    reset();
}

// Puts all state back to its start. The counters come from config_, the copy taken at
// construction, while the sales amount has no persisted value and starts at 0. Each entry gets its
// own index as SortType, which a fresh record would not have.
void SafeInfoManager::reset() {
    safeInfo_ = SafeInfo{};
    for (int i = 0; i < kSortTypeCount; ++i) safeInfo_.SortInfoTbl[i].SortType = i;
    safeInfo_.SalesCompleteCount = config_.ProInfo.SalesCompleteCount;
    safeInfo_.CollectCount = config_.ProInfo.CollectCount;
    beforeReplenishmentBalance_ = SortInfoTbl{};
    deviceCashAvailable_ = SortInfoTbl{};
    deviceCashAvailable_.SortType = kSortDeviceCash;
    logicalCashAvailable_ = SortInfoTbl{};
}

void SafeInfoManager::InitSafeInfo() {
    std::lock_guard lock(mutex_);
    reset();
    logger_.Info("金庫情報 起動時初期化 {}", json::GoString(safeInfo_));
}

SafeInfo SafeInfoManager::GetSafeInfo(const KorContext& ctx) const {
    std::lock_guard lock(mutex_);
    outputLog(ctx);
    // The copy is made before the lock guard is destroyed, so the caller gets one consistent
    // state.
    return safeInfo_;
}

void SafeInfoManager::ClearCashInfo(const KorContext& ctx) {
    std::lock_guard lock(mutex_);
    const std::string& key = ctx.GetUniqueKey();
    logger_.Trace("【{}】START:入出金・売上金回収済みクリア", key);
    // The range includes the nets 5 and 8, so they are zeroed together with the inputs they derive
    // from. The logical cash and the sales amount and count are not touched.
    for (int64_t sortType = kSortTransactionIn; sortType <= kSortSalesCollected; ++sortType) {
        safeInfo_.SortInfoTbl[sortType] = SortInfoTbl{};
        // A fresh record has sort type 0; without this line the entry would no longer match its
        // index.
        safeInfo_.SortInfoTbl[sortType].SortType = sortType;
    }
    safeInfo_.CollectCount = 0;
    logger_.Trace("【{}】回収操作回数クリア", key);
    persistCounter(ctx, "CollectCount", 0);
    outputLog(ctx);
    logger_.Trace("【{}】END:入出金・売上金回収済みクリア クリア後金庫情報={}", key,
                  json::GoString(safeInfo_));
}

void SafeInfoManager::OutputLogSafeInfoExCountTbl(const KorContext& ctx) const {
    std::lock_guard lock(mutex_);
    outputLog(ctx);
}

void SafeInfoManager::outputLog(const KorContext& ctx) const {
    // Leaves before any text is built, because this runs with the mutex held after most changes.
    if (!logger_.IsEnabled(LogLevel::Debug)) return;
    std::string text;
    // Thirteen rows of 105 characters in the common case make 1365, which leaves room for labels
    // and header. Longer text just makes the string grow.
    text.reserve(2048);
    text += fmt::format("【{}】\n{}\n", ctx.GetUniqueKey(), kLogHeader);
    text += fmt::format("売上回収金額 {}円\n", safeInfo_.SalesCompleteAmount);
    text += fmt::format("売上回収回数 {}回\n", safeInfo_.SalesCompleteCount);
    text += fmt::format("回収操作回数 {}回", safeInfo_.CollectCount);
    for (int i = 0; i < kSortTypeCount; ++i)
        appendLine(text, kSortTypeLabels[i], safeInfo_.SortInfoTbl[i].ExCountTbl);
    appendLine(text, "デバ有高[12]", deviceCashAvailable_.ExCountTbl);
    appendLine(text, "論理有高[13]", logicalCashAvailable_.ExCountTbl);
    logger_.Write(LogLevel::Debug, text);
}

SalesInfo SafeInfoManager::GetSalesInfo() const {
    std::lock_guard lock(mutex_);
    return {safeInfo_.SalesCompleteAmount, safeInfo_.SalesCompleteCount};
}

void SafeInfoManager::UpdateSalesCompleteAmount(const KorContext& ctx, int64_t amount) {
    std::lock_guard lock(mutex_);
    const std::string& key = ctx.GetUniqueKey();
    logger_.Trace("【{}】START:売上金回収済金額更新 amount={}", key, amount);
    // Kept in memory and not written to the settings, unlike the two counters.
    safeInfo_.SalesCompleteAmount = amount;
    logger_.Trace("【{}】END:売上金回収済金額更新 更新後金庫情報={}", key,
                  json::GoString(safeInfo_));
}

void SafeInfoManager::CountUpSalesCompleteCount(const KorContext& ctx) {
    std::lock_guard lock(mutex_);
    logger_.Trace("【{}】売上金回収回数カウントアップ", ctx.GetUniqueKey());
    // Stays at the int64 maximum instead of wrapping to a negative count. The new value is stored
    // first, so the settings receive exactly what memory holds.
    safeInfo_.SalesCompleteCount = lib::SaturatingAdd(safeInfo_.SalesCompleteCount, 1, nullptr);
    persistCounter(ctx, "SalesCompleteCount", safeInfo_.SalesCompleteCount);
}

void SafeInfoManager::ClearSalesInfo(const KorContext& ctx) {
    std::lock_guard lock(mutex_);
    logger_.Trace("【{}】売上金回収情報クリア", ctx.GetUniqueKey());
    safeInfo_.SalesCompleteAmount = 0;
    safeInfo_.SalesCompleteCount = 0;
    persistCounter(ctx, "SalesCompleteCount", 0);
}

int64_t SafeInfoManager::GetCollectCount() const {
    std::lock_guard lock(mutex_);
    return safeInfo_.CollectCount;
}

void SafeInfoManager::CountUpCollectCount(const KorContext& ctx) {
    std::lock_guard lock(mutex_);
    logger_.Trace("【{}】回収操作回数カウントアップ", ctx.GetUniqueKey());
    safeInfo_.CollectCount = lib::SaturatingAdd(safeInfo_.CollectCount, 1, nullptr);
    persistCounter(ctx, "CollectCount", safeInfo_.CollectCount);
}

// Written under the lock so that the file always ends with the latest value.
void SafeInfoManager::persistCounter(const KorContext& ctx, const char* key, int64_t value) {
    iniService_.UpdateIni(ctx, kProgramSection, key, std::to_string(value));
}

SortInfoResult SafeInfoManager::GetSortInfo(const KorContext& ctx, int64_t sortType) const {
    std::lock_guard lock(mutex_);
    SortInfoResult result;
    if (isSortType(sortType)) {
        result.Found = true;
        result.Info = safeInfo_.SortInfoTbl[sortType];
    } else {
        // An unknown type is reported through Found. The trace below still works, since the name
        // function returns the plain number and Info is a zero record.
        logger_.Trace("【{}】safeInfoManager GetSortInfo 取得失敗", ctx.GetUniqueKey());
    }
    logger_.Trace("【{}】取得 分類別金庫情報 [{}][{}]", ctx.GetUniqueKey(),
                  GetInfoSafeSortTypeName(sortType), json::GoString(result.Info));
    return result;
}

bool SafeInfoManager::UpdateSortInfo(const KorContext& ctx, const SortInfoTbl& record) {
    std::lock_guard lock(mutex_);
    // The mutex is not recursive, so the work sits in a helper that mirrorLogicalCash can call
    // while already holding it.
    return updateSortInfo(ctx, record);
}

bool SafeInfoManager::updateSortInfo(const KorContext& ctx, const SortInfoTbl& record) {
    const std::string& key = ctx.GetUniqueKey();
    logger_.Trace("【{}】更新 分類別金庫情報 [{}]  更新情報={}", key,
                  GetInfoSafeSortTypeName(record.SortType), json::GoString(record));
    const bool found = isSortType(record.SortType);
    if (found) {
        safeInfo_.SortInfoTbl[record.SortType] = record;
        if (record.SortType == kSortCashOnHand) {
            // Type 1 is re-derived on each replacement of type 0. The logical cash is not changed
            // here, so its next update overwrites type 0 with its own figures.
            safeInfo_.SortInfoTbl[kSortChangeAvailable] = ChangeAvailableFrom(record);
        }
    } else {
        logger_.Error("【{}】- 金庫分類情報種別不一致", key);
    }
    outputLog(ctx);
    return found;
}

void SafeInfoManager::UpdateBalanceInfo(const KorContext& ctx) {
    std::lock_guard lock(mutex_);
    outputLog(ctx);
    auto& tbl = safeInfo_.SortInfoTbl;
    bool saturated = false;
    // Recomputed from the in and out entries each time, not accumulated, so repeated calls give
    // the same result.
    tbl[kSortTransactionNet] = difference(tbl[kSortTransactionIn], tbl[kSortTransactionOut],
                                          kSortTransactionNet, &saturated);
    tbl[kSortReplenishmentNet] = difference(tbl[kSortReplenishmentIn], tbl[kSortReplenishmentOut],
                                            kSortReplenishmentNet, &saturated);
    if (saturated) logger_.Warn("【{}】- 取引・補充差引 桁あふれ", ctx.GetUniqueKey());
    logger_.Debug("【{}】取引・補充差引更新 after 取引差引={}, 補充差引={}", ctx.GetUniqueKey(),
                  json::GoString(tbl[kSortTransactionNet]),
                  json::GoString(tbl[kSortReplenishmentNet]));
}

void SafeInfoManager::UpdateSortInfoCumulative(const KorContext& ctx, int64_t sortType,
                                               int64_t amount, const CountTbl10& countTbl,
                                               const CountTbl26& exCountTbl) {
    std::lock_guard lock(mutex_);
    // Both updates run under one lock, so no reader sees the entry raised without the logical
    // cash. A deposit of 1500 on type 3 raises entry 3 and the logical cash by 1500, then
    // refreshes entries 0 and 1.
    cumulate(ctx, sortType, amount, countTbl, exCountTbl);
    // Outgoing types 4 and 7 stop here; the logical cash is lowered through
    // UpdateOutLogicalCashAvailable. An unknown type, already logged by cumulate, stops here too.
    if (sortType != kSortTransactionIn && sortType != kSortReplenishmentIn) return;
    SortInfoTbl added;
    added.SortType = kSortCashOnHand;
    added.Amount = amount;
    added.CountTbl = countTbl;
    added.ExCountTbl = exCountTbl;
    addLogicalCash(ctx, added);
}

void SafeInfoManager::UpdateSortInfoCumulativeNoUpdateLogicalCash(const KorContext& ctx,
                                                                  int64_t sortType, int64_t amount,
                                                                  const CountTbl10& countTbl,
                                                                  const CountTbl26& exCountTbl) {
    std::lock_guard lock(mutex_);
    cumulate(ctx, sortType, amount, countTbl, exCountTbl);
}

void SafeInfoManager::cumulate(const KorContext& ctx, int64_t sortType, int64_t amount,
                               const CountTbl10& countTbl, const CountTbl26& exCountTbl) {
    const std::string& key = ctx.GetUniqueKey();
    if (!isSortType(sortType)) {
        logger_.Error("【{}】更新 金庫分類情報 金庫分類情報種別不一致", key);
        return;
    }
    SortInfoTbl& entry = safeInfo_.SortInfoTbl[sortType];
    logger_.Trace("【{}】START:更新 金庫分類情報(累計)[{}] 更新前 ={}", key, sortType,
                  json::GoString(entry));
    bool saturated = false;
    addInto(entry, amount, countTbl, exCountTbl, &saturated);
    if (saturated) logger_.Warn("【{}】- 金庫分類情報(累計)[{}] 桁あふれ", key, sortType);
    logger_.Trace("【{}】END:更新 金庫分類情報(累計)[{}] 更新後 ={}", key, sortType,
                  json::GoString(entry));
}

SortInfoTbl SafeInfoManager::GetBeforeReplenishmentBalance() const {
    std::lock_guard lock(mutex_);
    return beforeReplenishmentBalance_;
}

void SafeInfoManager::UpdateBeforeReplenishmentBalance(const KorContext& ctx) {
    std::lock_guard lock(mutex_);
    logger_.Trace("【{}】START:更新 処理前補充差引", ctx.GetUniqueKey());
    // Takes entry 8 as it stands without recomputing it, so UpdateBalanceInfo has to run first if
    // replenishments were added since.
    beforeReplenishmentBalance_ = safeInfo_.SortInfoTbl[kSortReplenishmentNet];
    logger_.Trace("【{}】END:更新 処理前補充差引 {}", ctx.GetUniqueKey(),
                  json::GoString(beforeReplenishmentBalance_));
}

SortInfoTbl SafeInfoManager::GetDeviceCashAvailable(const KorContext& ctx) const {
    std::lock_guard lock(mutex_);
    logger_.Trace("【{}】取得 デバイス有高", ctx.GetUniqueKey());
    outputLog(ctx);
    return deviceCashAvailable_;
}

void SafeInfoManager::UpdateDeviceCashAvailable(const KorContext& ctx, const SortInfoTbl& record) {
    std::lock_guard lock(mutex_);
    logger_.Trace("【{}】更新 デバイス有高 {}", ctx.GetUniqueKey(), json::GoString(record));
    deviceCashAvailable_ = record;
    // Whatever type the caller's record carries, the stored one is marked 91, outside the table's
    // range.
    deviceCashAvailable_.SortType = kSortDeviceCash;
    outputLog(ctx);
}

SortInfoTbl SafeInfoManager::GetLogicalCashAvailable(const KorContext& ctx) const {
    std::lock_guard lock(mutex_);
    logger_.Trace("【{}】取得 論理有高", ctx.GetUniqueKey());
    outputLog(ctx);
    return logicalCashAvailable_;
}

void SafeInfoManager::UpdateInLogicalCashAvailable(const KorContext& ctx,
                                                   const SortInfoTbl& record) {
    std::lock_guard lock(mutex_);
    addLogicalCash(ctx, record);
}

void SafeInfoManager::addLogicalCash(const KorContext& ctx, const SortInfoTbl& record) {
    logger_.Trace("【{}】更新 論理有高入金 {}", ctx.GetUniqueKey(), json::GoString(record));
    bool saturated = false;
    addInto(logicalCashAvailable_, record.Amount, record.CountTbl, record.ExCountTbl, &saturated);
    logicalCashAvailable_.SortType = kSortCashOnHand;
    if (saturated) logger_.Warn("【{}】- 論理有高 桁あふれ", ctx.GetUniqueKey());
    mirrorLogicalCash(ctx);
}

void SafeInfoManager::UpdateOutLogicalCashAvailable(const KorContext& ctx,
                                                    const SortInfoTbl& record) {
    std::lock_guard lock(mutex_);
    logger_.Trace("【{}】更新 論理有高出金 {}", ctx.GetUniqueKey(), json::GoString(record));
    bool saturated = false;
    // Not limited at zero: paying out more than was counted leaves a negative logical amount.
    subtractFrom(logicalCashAvailable_, record, &saturated);
    logicalCashAvailable_.SortType = kSortCashOnHand;
    if (saturated) logger_.Warn("【{}】- 論理有高 桁あふれ", ctx.GetUniqueKey());
    mirrorLogicalCash(ctx);
}

void SafeInfoManager::UpdateAllLogicalCashAvailable(const KorContext& ctx,
                                                    const SortInfoTbl& record) {
    std::lock_guard lock(mutex_);
    updateAllLogicalCash(ctx, record);
}

void SafeInfoManager::updateAllLogicalCash(const KorContext& ctx, const SortInfoTbl& record) {
    logger_.Trace("【{}】更新 論理有高一括 {}", ctx.GetUniqueKey(), json::GoString(record));
    // Keeps the sort type of the incoming record, which is 91 when the device cash is taken over.
    logicalCashAvailable_ = record;
    mirrorLogicalCash(ctx);
}

// Sort types 0 and 1 follow the logical cash.
void SafeInfoManager::mirrorLogicalCash(const KorContext& ctx) {
    if (LogicalChange) {
        SortInfoTbl cashOnHand = logicalCashAvailable_;
        // Needed because the logical record may carry 91, which updateSortInfo would refuse,
        // leaving types 0 and 1 stale.
        cashOnHand.SortType = kSortCashOnHand;
        updateSortInfo(ctx, cashOnHand);
    }
    outputLog(ctx);
}

AvailableBalance SafeInfoManager::GetAvailableBalance(const KorContext& ctx) {
    std::lock_guard lock(mutex_);
    const std::string& key = ctx.GetUniqueKey();
    logger_.Trace("【{}】取得 デバイス有高‐論理有高差分", key);
    const calculation::MoneyCalculation device(deviceCashAvailable_.ExCountTbl);
    const calculation::MoneyCalculation logical(logicalCashAvailable_.ExCountTbl);

    AvailableBalance balance;
    balance.Difference.SortType = kSortBalanceDifference;
    // Totals are taken from the 26-entry tables; the stored Amount fields are not consulted. One
    // 1000 note against two 500 coins counts as equal, and the logical cash then becomes one 1000
    // note.
    if (device.GetTotalAmount() == logical.GetTotalAmount()) {
        // Same money, possibly another distribution: the device knows where it lies.
        updateAllLogicalCash(ctx, deviceCashAvailable_);
        logger_.Debug("【{}】- デバイス有高を上書 mismatch={} result={}", key, false,
                      balance.Mismatch);
    } else {
        balance.Mismatch = true;
        SortInfoTbl& diff = balance.Difference;
        // Positive where the device holds more: a device total of 10000 against a logical 9000
        // gives an Amount of 1000. CountTbl and Amount are both derived from this table, so the
        // three agree.
        diff.ExCountTbl = device.Subtract(logicalCashAvailable_.ExCountTbl);
        diff.CountTbl = domain::ToCountTbl10(diff.ExCountTbl);
        diff.Amount = domain::Amount(diff.ExCountTbl);
        logger_.Debug("【{}】- mismatch ={} result ={}", key, true, json::GoString(diff));
    }
    outputLog(ctx);
    return balance;
}

std::string SafeInfoManager::GetInfoSafeSortTypeName(int64_t sortType) const {
    // Reads constant tables and takes no lock. It must stay that way, because GetSortInfo and
    // updateSortInfo call it while holding the mutex.
    if (isSortType(sortType)) return std::string(kSortTypeNames[sortType]);
    return std::to_string(sortType);
}

std::unique_ptr<SafeInventory> NewSafeInfoManager(LoggerRepository& logger,
                                                  SettingsWriter& iniService,
                                                  const config::Configuration& config) {
    return std::make_unique<SafeInfoManager>(logger, iniService, config);
}
