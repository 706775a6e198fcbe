/*
 * Keeps the engine's state between the device requests and the notices that follow them, and
 * builds those requests. A builder reads the safe inventory, plans the counts and may leave a
 * sales split or a balance snapshot behind for the later booking. Status changes run through
 * setKormyNoticeStatusLocked, which judges the stock limits, stores the status, compares the
 * balances when that is due and then publishes. Its callers must hold statusMutex_; callbacks,
 * exchange id, money settings and temporaries have locks of their own.
 */
#include "usecases/cash_engine.h"

#include <algorithm>

#include "domain/sequence_details.h"
#include "pkg/calculation/money_calculation.h"
#include "pkg/lib/log_text.h"
#include "pkg/lib/saturating.h"

namespace {

namespace seq = domain::sequence;
using calculation::MoneyCalculation;

// collectMode values whose payout also empties the reject box.
constexpr int64_t kCollectModeAllAgain = 3;
constexpr int64_t kCollectModeMiddleAndSales = 4;
// The cash-control service's collect mode: always the plain collection.
constexpr int64_t kCashctlCollectMode = 1;
// The set-amount mode of a collection of the non-recycling boxes.
constexpr int64_t kOperationModeNonRecycling = 2;
// statusAction of the cash status once the engine has stopped.
constexpr int64_t kStatusActionStopped = 13;
// Start() sizes the status lists with these two lengths; nothing else uses them.
constexpr std::size_t kDeviceStatusTexts = 6;
constexpr std::size_t kWarningValues = 10;
// The data service sends one record per sort type; anything far beyond that is not a
// safe inventory, and each record costs a full inventory log entry.
constexpr std::size_t kMaxSortInfoRecords = 32;
// The stock a sales part is broken down on when the money paid out cannot make it up:
// plenty of every main-stock denomination except the 2000-yen note.
constexpr int64_t kFallbackStockCount = 999;

CountTbl26 fallbackStock() {
    CountTbl26 stock{};
    for (int k = 0; k < domain::kDenominationCount; ++k)
        stock[domain::MainIndex(k)] = kFallbackStockCount;
    // Cleared after the loop, so that the loop cannot fill this entry again.
    stock[domain::kIndex2000] = 0;
    return stock;
}

// The breakdown of `amount` taken from `stock` by `preferred`, or from the fallback stock
// when `preferred` cannot make up the whole amount.
template <class Breakdown>
CountTbl26 salesBreakdown(int64_t amount, Breakdown preferred) {
    // preferred may return less than was asked, so its result is judged by value. If 3000 is
    // wanted and the counts are worth 2000, they are dropped whole, not topped up, and all 3000 is
    // broken down on the fallback stock. The result may then name pieces that preferred did not
    // have.
    const CountTbl26 counts = preferred(amount);
    if (domain::Amount(counts) == amount) return counts;
    return MoneyCalculation(fallbackStock()).Exchange(amount, calculation::kChangeAll);
}

// Negative counts become 0 so that they cannot lower the amount worked out from the table: -2 and
// 3 turn into 0 and 3.
CountTbl16 withoutNegatives(const CountTbl16& counts) {
    CountTbl16 out{};
    for (std::size_t i = 0; i < counts.size(); ++i) out[i] = std::max<int64_t>(counts[i], 0);
    return out;
}

// 1 when a denomination of the unit is at an error level, 2 at a caution level, else 0.
int64_t unitAmountCount(const CurrentStatusTbl& levels, std::size_t first, std::size_t last) {
    // The range is half-open: the index that ends the notes can start the coins without an
    // overlap.
    const auto begin = levels.begin() + first;
    const auto end = levels.begin() + last;
    const auto any = [&](int64_t a, int64_t b) {
        return std::any_of(begin, end, [&](int64_t level) { return level == a || level == b; });
    };
    // Errors are looked for in the whole range before cautions, so a caution at the first entry
    // and an error at the last give 1, not 2.
    if (any(kLevelShortageError, kLevelExcessError)) return 1;
    if (any(kLevelShortageCaution, kLevelExcessCaution)) return 2;
    return 0;
}

// Drops the Found flag, so it suits only callers for which a missing record needs no treatment of
// its own. OutCashStart does need it and asks the inventory directly.
SortInfoTbl sortInfo(SafeInventory& safe, const KorContext& ctx, int64_t sortType) {
    return safe.GetSortInfo(ctx, sortType).Info;
}

}  // namespace

// The exchange pattern matters only for the two reverse-exchange steps. With pattern 1 or 2 the
// money put in is coded 5, like an added replenishment, and the money paid out 6, like a
// collection; with any other pattern both are coded 7. A step that is not listed gives 0.
int64_t HistorySortCode(int64_t sequence, int64_t exchangePattern) {
    const bool patternExchange = exchangePattern == 1 || exchangePattern == 2;
    switch (sequence) {
        case seq::kTradeInConfirm:
        case seq::kTradeInCancel:
        case seq::kTradeOutStart:
        case seq::kTradeOutCancel:
            return 1;
        case seq::kInitialReplenishConfirm:
        case seq::kInitialReplenishUpdate:
        case seq::kManualSetAmount:
            return 2;
        case seq::kClearIndata:
            return 3;
        case seq::kReverseExchangeIndata:
            return patternExchange ? 5 : 7;
        case seq::kAddReplenishCancel:
        case seq::kAddReplenishConfirm:
            return 5;
        case seq::kReverseExchangeOutdata:
            return patternExchange ? 6 : 7;
        case seq::kMiddleCollectOutStart:
        case seq::kFullCollectOutStart:
        case seq::kFullCollectCollectStart:
        case seq::kSalesCollect:
            return 6;
        case seq::kGivenCountsExchangeConfirm:
        case seq::kRejectBoxCollect:
        case seq::kFullCollectOutStop:
        case seq::kFullCollectCollectStop:
            return 7;
        default:
            return 0;
    }
}

// bookkeeping_ is handed *this while the engine is still under construction, so its constructor
// may keep the reference but must not rely on a finished engine. moneySetting_ only starts from
// the configuration; the setters change it afterwards.
CashEngineCore::CashEngineCore(LoggerRepository& logger, const config::Configuration& config,
                               ErrorTable& errorMng, SafeInventory& safeInfoManager,
                               CollectionAggregates& aggregateManager,
                               StatusStore& korMoneyNoticeManager,
                               MaintenanceModeStore& maintenanceModeMng,
                               std::chrono::milliseconds outletWaitBound)
    : logger_(logger),
      config_(config),
      errorMng_(errorMng),
      safeInfoManager_(safeInfoManager),
      aggregateManager_(aggregateManager),
      korMoneyNoticeManager_(korMoneyNoticeManager),
      maintenanceModeMng_(maintenanceModeMng),
      outletWaitBound_(outletWaitBound),
      moneySetting_(config.MoneySetting),
      bookkeeping_(logger, errorMng, safeInfoManager, aggregateManager, korMoneyNoticeManager,
                   maintenanceModeMng, *this) {}

// ---------------------------------------------------------------- start and stop

void CashEngineCore::Start() {
    const KorContext ctx = NewKorContext();
    logger_.Info("【{}】korMoneyHandler Start", ctx.GetUniqueKey());
    {
        // Undoes an earlier Stop(), so payout notices wait for the outlet again. This lock is
        // released before statusMutex_ is taken, so the two are not nested here.
        std::lock_guard wait(outletWaitMutex_);
        stopping_ = false;
    }
    // The status is read, edited and stored under one lock. Two such sequences running side by
    // side would lose one of the edits.
    std::lock_guard lock(statusMutex_);
    StatusCash status = korMoneyNoticeManager_.GetStatusCashData(ctx);
    status.StatusMode = 1;
    status.StatusAction = 0;
    status.StatusReady = true;
    status.StatusLine = true;
    // True means no error. It also makes setKormyNoticeStatusLocked judge the stock limits, which
    // may turn it to false before the status is stored.
    status.StatusError = true;
    // Fresh tables replace whatever the stored status carried from before this start.
    status.BillResidueInfoTbl.emplace();
    status.CoinResidueInfoTbl.emplace();
    status.DeviceStatusInfoTbl.emplace(kDeviceStatusTexts);
    status.WarningInfoTbl.emplace(kWarningValues, 0);
    setKormyNoticeStatusLocked(ctx, status);
}

void CashEngineCore::Stop() {
    const KorContext ctx = NewKorContext();
    logger_.Info("【{}】korMoneyHandler Stop", ctx.GetUniqueKey());
    {
        // A payout notice waiting for the outlet stores its record now instead of holding
        // up the shutdown.
        std::lock_guard wait(outletWaitMutex_);
        stopping_ = true;
    }
    // The flag was set under the mutex, so a waiter that checks it under the same mutex cannot
    // miss the change between its check and its sleep. Notifying after the unlock spares the woken
    // thread from blocking on it at once.
    outletWaitCv_.notify_all();
    std::lock_guard lock(statusMutex_);
    StatusCash status = korMoneyNoticeManager_.GetStatusCashData(ctx);
    // The error fields are carried over from the stored status, so a stop does not by itself clear
    // a fault.
    status.StatusAction = kStatusActionStopped;
    status.StatusLine = false;
    setKormyNoticeStatusLocked(ctx, status);
}

// ---------------------------------------------------------------- callbacks

void CashEngineCore::RegisterCallbackNoticeIndata(NoticeIndataCallback callback) {
    // Registering again replaces the earlier callback, and an empty function takes it out. The
    // other Register methods work the same way, all under callbackMutex_.
    std::lock_guard lock(callbackMutex_);
    callbackNoticeIndata_ = std::move(callback);
}

void CashEngineCore::RegisterCallbackNoticeOutdata(NoticeOutdataCallback callback) {
    std::lock_guard lock(callbackMutex_);
    callbackNoticeOutdata_ = std::move(callback);
}

void CashEngineCore::RegisterCallbackNoticeCollectdata(NoticeCollectdataCallback callback) {
    std::lock_guard lock(callbackMutex_);
    callbackNoticeCollectdata_ = std::move(callback);
}

void CashEngineCore::RegisterCallbackNoticeAmountData(NoticeAmountDataCallback callback) {
    std::lock_guard lock(callbackMutex_);
    callbackNoticeAmountData_ = std::move(callback);
}

void CashEngineCore::RegisterCallbackNoticeStatusdata(NoticeStatusdataCallback callback) {
    std::lock_guard lock(callbackMutex_);
    callbackNoticeStatusdata_ = std::move(callback);
}

void CashEngineCore::RegisterCallbackNoticeReportStatusdata(
    NoticeReportStatusdataCallback callback) {
    std::lock_guard lock(callbackMutex_);
    callbackNoticeReportStatusdata_ = std::move(callback);
}

void CashEngineCore::RegisterCallbackNoticeExchangeStatusdata(
    NoticeExchangeStatusdataCallback callback) {
    std::lock_guard lock(callbackMutex_);
    callbackNoticeExchangeStatusdata_ = std::move(callback);
}

bool CashEngineCore::collectCallbackRegistered() const {
    std::lock_guard lock(callbackMutex_);
    // An empty function converts to false. The answer holds only for the moment of the call, since
    // the lock is released on return.
    return static_cast<bool>(callbackNoticeCollectdata_);
}

// ---------------------------------------------------------------- sequence, ids, flags

int64_t CashEngineCore::GetSequence(const KorContext& ctx) const {
    // Loaded once, so the step in the log is the step returned even if another thread moves it
    // meanwhile.
    const int64_t value = sequence_.load();
    logger_.Debug("【{}】GetSequence={},[{}]", ctx.GetUniqueKey(), value,
                  domain::GetSquenceDetails(value));
    return value;
}

void CashEngineCore::SetSequence(const KorContext& ctx, int64_t value) {
    // Overwrites whatever step is current. To finish a step that another operation may have
    // replaced, use EndSequenceStep.
    sequence_.store(value);
    logger_.Debug("【{}】SetSequence={},[{}]", ctx.GetUniqueKey(), value,
                  domain::GetSquenceDetails(value));
}

bool CashEngineCore::EndSequenceStep(const KorContext& ctx, int64_t own) {
    int64_t expected = own;
    // Comparison and store are one atomic act: the step is cleared only while it is still own. If
    // another operation has set its step since, that step survives, and the failed exchange leaves
    // its number in expected for the log.
    if (!sequence_.compare_exchange_strong(expected, domain::sequence::kNone)) {
        logger_.Debug("【{}】SetSequence skipped: {} is no longer the step, {} is",
                      ctx.GetUniqueKey(), own, expected);
        return false;
    }
    logger_.Debug("【{}】SetSequence={},[{}]", ctx.GetUniqueKey(), domain::sequence::kNone,
                  domain::GetSquenceDetails(domain::sequence::kNone));
    return true;
}

// Each call uses up a request number, so the builders call it only on a path that really produces
// a request.
RequestInfo CashEngineCore::NewRequestInfo(const KorContext& ctx) {
    RequestInfo info;
    info.ProcessId = config_.ReqInfo.ProcessID;
    info.PcId = config_.ReqInfo.PcId;
    info.RequestId = RequestIdCalculation(ctx);
    return info;
}

std::string CashEngineCore::RequestIdCalculation(const KorContext& ctx) {
    // fetch_add returns the old value; adding 1 gives the number this call has claimed. From a
    // counter of 41 the id becomes "KorMoney_42", and two threads cannot receive the same one.
    const int64_t number = reqIdValueCounter_.fetch_add(1) + 1;
    std::string id = "KorMoney_" + std::to_string(number);
    logger_.Debug("【{}】リクエストID採番={}", ctx.GetUniqueKey(), id);
    return id;
}

void CashEngineCore::SetFlagCollect(const KorContext& ctx, bool flag) {
    reqCollectFlag_.store(flag ? 1 : 0);
    logger_.Debug("【{}】SetFlagCollect 回収要求フラグ={}", ctx.GetUniqueKey(), flag);
}

int64_t CashEngineCore::GetFlagCollect(const KorContext& ctx) const {
    const int64_t flag = reqCollectFlag_.load();
    logger_.Debug("【{}】GetFlagCollect 回収要求フラグ={}", ctx.GetUniqueKey(), flag);
    return flag;
}

void CashEngineCore::SetFlagExchange(const KorContext& ctx, bool flag) {
    int64_t before = 0;
    int64_t after = 0;
    {
        // Flag and id change together, so the cash status never pairs a running exchange
        // with a forgotten id or a finished one with a stale id.
        std::lock_guard lock(exchangeIdMutex_);
        before = reqExchangeFlag_.load();
        reqExchangeFlag_.store(flag ? 1 : 0);
        // Only switching off forgets the id. Switching on keeps the one already stored, so
        // SetExchangeCashControlId may run before or after the flag is set.
        if (!flag) reqExchangeCashControlId_.clear();
        after = reqExchangeFlag_.load();
    }
    logger_.Debug("【{}】SetFlagExchange 両替要求フラグ={} before={} after={}", ctx.GetUniqueKey(),
                  flag, before, after);
}

int64_t CashEngineCore::GetFlagExchange(const KorContext& ctx) const {
    const int64_t flag = reqExchangeFlag_.load();
    logger_.Debug("【{}】GetFlagExchange 両替要求フラグ={}", ctx.GetUniqueKey(), flag);
    return flag;
}

void CashEngineCore::SetExchangeCashControlId(const KorContext&, const std::string& id) {
    std::lock_guard lock(exchangeIdMutex_);
    reqExchangeCashControlId_ = id;
}

std::string CashEngineCore::exchangeCashControlId() const {
    std::lock_guard lock(exchangeIdMutex_);
    // Flag and id are read under the lock that SetFlagExchange changes them under. An empty result
    // means that no exchange is running or that its id is not known yet; the status then keeps its
    // own id.
    return reqExchangeFlag_.load() == 1 ? reqExchangeCashControlId_ : std::string();
}

void CashEngineCore::SetExchangeTargetDevice(const KorContext&, int64_t value) {
    // Anything outside 0 to 2 is stored as 0, so both -1 and 3 become 0.
    exchangeTargetDevice_.store(value >= 0 && value < 3 ? value : 0);
}

void CashEngineCore::SetExchangePattern(const KorContext&, int64_t value) {
    // Out-of-range values become 0, which HistorySortCode does not take for a pattern exchange.
    exchangePattern_.store(value >= 0 && value < 3 ? value : 0);
}

// ---------------------------------------------------------------- money settings

void CashEngineCore::SetMoneySetting(const MoneySetting& moneySetting) {
    std::lock_guard lock(moneySettingMutex_);
    moneySetting_ = moneySetting;
}

MoneySetting CashEngineCore::GetMoneySetting() const {
    std::lock_guard lock(moneySettingMutex_);
    return moneySetting_;
}

void CashEngineCore::ChangeMoneySetting(const std::function<void(MoneySetting&)>& change) {
    std::lock_guard lock(moneySettingMutex_);
    // Runs under the lock, so a change based on the current values cannot be lost as it could
    // between GetMoneySetting and SetMoneySetting. The function must keep clear of the other money
    // setting methods, which take the same mutex, and of the status methods, which reach it
    // through MakeCurrentStatusTbl.
    change(moneySetting_);
}

// ---------------------------------------------------------------- request errors

void CashEngineCore::SetErrorFromRequest(const KorContext& ctx, bool statusError,
                                         const std::string& errorCode,
                                         const std::string& errorDetail) {
    {
        std::lock_guard lock(statusMutex_);
        StatusCash status = korMoneyNoticeManager_.GetStatusCashData(ctx);
        // With statusError true the code and detail given here do not last: the limit check in
        // setKormyNoticeStatusLocked clears them or puts a limit error in their place. Only with
        // false are they stored as passed.
        status.StatusError = statusError;
        status.ErrorCode = errorCode;
        status.ErrorDetail = errorDetail;
        setKormyNoticeStatusLocked(ctx, status);
    }
    // An empty code stands for a cleared error and is not logged. The status lock is already
    // released here.
    if (!errorCode.empty()) {
        logger_.Debug("【{}】 SetError errorCode={} errorDetail={}", ctx.GetUniqueKey(),
                      lib::Escaped(errorCode), lib::Escaped(errorDetail));
    }
}

RequestError CashEngineCore::GetErrorFromRequest(const KorContext& ctx) {
    const StatusCash status = korMoneyNoticeManager_.GetStatusCashData(ctx);
    if (!status.ErrorCode.empty()) {
        logger_.Debug(
            "【{}】korMoneyHandler GetErrorFromRequest StatusError={},ErrorCode={},ErrorDetail={}",
            ctx.GetUniqueKey(), status.StatusError, lib::Escaped(status.ErrorCode),
            lib::Escaped(status.ErrorDetail));
    }
    // Flag, code and detail come from one read of the store, so they are not mixed from two reads.
    return RequestError{status.StatusError, status.ErrorCode, status.ErrorDetail};
}

// ---------------------------------------------------------------- request builders

CollectRequests CashEngineCore::Collect(const KorContext& ctx, const RequestMoneyCollect& request) {
    logger_.Trace("【{}】START:korMoneyHandler Collect reqInfo.OutType={}", ctx.GetUniqueKey(),
                  request.OutType);
    // At most one of the four requests gets filled, chosen by OutType (0 payout, 1 collection) and
    // StatusMode (1 start, 0 stop). Any other combination returns all of them as constructed.
    CollectRequests out;
    const CountTbl16 counts = withoutNegatives(request.CashTbl);
    // Looked at only for a payout start, the one request that carries this amount: a collection
    // start sends Amount 0, and the stops send no counts.
    bool saturated = false;
    const int64_t amount = domain::Amount(counts, &saturated);
    if (request.OutType == 0 && request.StatusMode == 1 && saturated) {
        // No device holds that much: nothing is built rather than a payout of a wrong amount.
        logger_.Error("【{}】- 回収枚数異常 cashTbl={}", ctx.GetUniqueKey(),
                      json::Printed(request.CashTbl));
    } else if (request.OutType == 0 && request.StatusMode == 1) {
        out.OutStart.RequestInfo = NewRequestInfo(ctx);
        out.OutStart.StatusOutRejectBox = request.CollectMode == kCollectModeAllAgain ||
                                          request.CollectMode == kCollectModeMiddleAndSales;
        out.OutStart.OutMode = domain::cashctl::kOutModeCounts;
        // Amount and counts both come from the table without negatives, so they agree with each
        // other.
        out.OutStart.OutStatusCashInfoTbl.Amount = amount;
        out.OutStart.OutStatusCashInfoTbl.CountTbl = counts;
        // An empty split replaces one left by an earlier operation, which TakeSalesSplit could
        // otherwise hand out for this payout.
        storeTempCollectAndSales({});
    } else if (request.OutType == 0 && request.StatusMode == 0) {
        out.OutStop.RequestInfo = NewRequestInfo(ctx);
        out.OutStop.CashControlId = request.CashControlId;
    } else if (request.OutType == 1 && request.StatusMode == 1) {
        out.CollectStart.RequestInfo = NewRequestInfo(ctx);
        out.CollectStart.CollectMode = kCashctlCollectMode;
        out.CollectStart.CountTbl = counts;
        out.CollectStart.Amount = 0;
        storeTempCollectAndSales({});
    } else if (request.OutType == 1 && request.StatusMode == 0) {
        out.CollectStop.RequestInfo = NewRequestInfo(ctx);
        out.CollectStop.CashControlId = request.CashControlId;
    }
    logger_.Trace("【{}】END:korMoneyHandler Collect", ctx.GetUniqueKey());
    return out;
}

MiddleAndSalesRequests CashEngineCore::MiddleAndSalesCollect(const KorContext& ctx,
                                                             const RequestMoneyCollect& request) {
    logger_.Trace("【{}】START:korMoneyHandler MiddleAndSalesCollect", ctx.GetUniqueKey());
    MiddleAndSalesRequests out;
    const int64_t total = request.SalesAmount;
    if (request.StatusMode == 0) {
        out.OutStop.RequestInfo = NewRequestInfo(ctx);
        // The stop names the operation by the id in the current cash status, whereas Collect takes
        // it from the request.
        out.OutStop.CashControlId = korMoneyNoticeManager_.GetStatusCashData(ctx).CashControlId;
    } else if (request.StatusMode == 1 && total < 0) {
        // Refused before the inventory is read: no request is built, and the stored split stays as
        // it was.
        logger_.Error("【{}】- 回収金額異常 salesAmount={}", ctx.GetUniqueKey(), total);
    } else if (request.StatusMode == 1) {
        const int64_t net = sortInfo(safeInfoManager_, ctx, kSortTransactionNet).Amount;
        const int64_t collected = sortInfo(safeInfoManager_, ctx, kSortSalesCollected).Amount;
        // Sales not yet collected; more collected than taken in leaves none, not a debt.
        const int64_t uncollected =
            std::max<int64_t>(lib::SaturatingSub(net, collected, nullptr), 0);
        const CountTbl26 change = sortInfo(safeInfoManager_, ctx, kSortChangeAvailable).ExCountTbl;
        const CountTbl26 paidOut =
            MoneyCalculation(change).Exchange(total, calculation::kChangeAll);
        // With total 10000, net 7000 and 3000 already collected, 4000 is uncollected, so the sales
        // part is 4000 and the other part 6000. With total 3000 the sales part takes all of it and
        // the other part is 0.
        const int64_t sales = std::min(total, uncollected);
        // The sales part is broken down on the pieces being paid out, so that the subtraction
        // below leaves the pieces of the other part.
        const CountTbl26 salesCounts = salesBreakdown(sales, [&](int64_t amount) {
            return MoneyCalculation(paidOut).Exchange(amount, calculation::kChangeAll);
        });
        TempCollectAndSales split;
        split.SpecialSequence = seq::kMiddleAndSalesCollect;
        split.CollectTotalAmount = total;
        split.CollectTotalExCollectTbl = paidOut;
        split.SalesAmount = sales;
        split.SalesExCountTbl = salesCounts;
        split.CollectAmount = total - sales;
        split.CollectExCountTbl = MoneyCalculation(paidOut).Subtract(salesCounts);
        // Stored before the request is returned, so the split is in place by the time a notice
        // about the payout can ask for it.
        storeTempCollectAndSales(split);

        out.OutStart.RequestInfo = NewRequestInfo(ctx);
        out.OutStart.StatusOutRejectBox = false;
        out.OutStart.OutMode = domain::cashctl::kOutModeCounts;
        out.OutStart.OutStatusCashInfoTbl.Amount = total;
        out.OutStart.OutStatusCashInfoTbl.CountTbl = domain::ToCountTbl16(paidOut);
    }
    logger_.Trace("【{}】STOP:korMoneyHandler MiddleAndSalesCollect", ctx.GetUniqueKey());
    return out;
}

RequestOutStart CashEngineCore::OutCashStart(const KorContext& ctx, const RequestOutCash& request) {
    // Stays as constructed when the inventory has no cash-on-hand record or no plan is possible.
    // No request number is used up then, and the caller has to tell this case from a real request.
    RequestOutStart out;
    const SortInfoResult cash = safeInfoManager_.GetSortInfo(ctx, kSortCashOnHand);
    if (!cash.Found) {
        logger_.Error("【{}】- 釣銭可能枚数の取得に失敗", ctx.GetUniqueKey());
    } else {
        const calculation::OutCountResult plan =
            MoneyCalculation(cash.Info.ExCountTbl).GetOutCountTbl(request.OutData);
        if (!plan.Result) {
            logger_.Error("【{}】- 有高不足:2金種以内で払出不可", ctx.GetUniqueKey());
        } else {
            out.RequestInfo = NewRequestInfo(ctx);
            out.StatusOutRejectBox = false;
            out.OutMode = domain::cashctl::kOutModeCounts;
            out.OutStatusCashInfoTbl.Amount = 0;
            out.OutStatusCashInfoTbl.CountTbl = plan.CountTbl;
        }
    }
    logger_.Trace("【{}】korMoneyHandler OutCashStart resInfo={}", ctx.GetUniqueKey(),
                  json::Printed(out));
    return out;
}

RequestCashctlSetAmount CashEngineCore::SetAmountRequestCreate(const KorContext& ctx,
                                                               int64_t operationMode,
                                                               const CountTbl26& counts) {
    logger_.Trace("【{}】START:korMoneyHandler SetAmountRequestCreate", ctx.GetUniqueKey());
    // Taken before the request is built, so GetTempAmountData gives the logical balance from
    // before the set-amount operation. The empty split stored further down keeps an earlier sales
    // part from being booked with it.
    takeLogicalBalanceSnapshot(ctx);
    const RequestCashctlSetAmount out = setAmountRequest(ctx, operationMode, counts);
    storeTempCollectAndSales({});
    logger_.Trace("【{}】END:korMoneyHandler RejectBoxCollect resInfo={}", ctx.GetUniqueKey(),
                  json::Printed(out));
    return out;
}

RequestCashctlSetAmount CashEngineCore::UnreturnedAndSalesCollect(const KorContext& ctx,
                                                                  const CountTbl26& counts) {
    logger_.Trace("【{}】START:korMoneyHandler UnreturnedAndSalesCollect", ctx.GetUniqueKey());
    const CountTbl26 onHand = sortInfo(safeInfoManager_, ctx, kSortCashOnHand).ExCountTbl;
    // counts is what stays in the machine, and the rest is collected. With 50000 yen on hand and
    // 20000 kept, total is 30000; a net of 12000 then makes the sales part 12000, a net of 45000
    // makes it 30000, and a negative net makes it 0.
    const CountTbl26 collected = MoneyCalculation(onHand).Subtract(counts);
    const int64_t total = domain::Amount(collected);
    const int64_t net = sortInfo(safeInfoManager_, ctx, kSortTransactionNet).Amount;
    // Keeping more than is on hand collects nothing, so there is no sales part either.
    const int64_t sales = std::max<int64_t>(std::min(total, net), 0);
    const CountTbl26 salesCounts = salesBreakdown(sales, [&](int64_t amount) {
        return MoneyCalculation(onHand).OverflowOnlyExchange(amount);
    });

    TempCollectAndSales split;
    // The mark by which TakeSalesSplit recognises this split. Unlike in MiddleAndSalesCollect,
    // CollectAmount and CollectExCountTbl keep their initial values here.
    split.SpecialSequence = seq::kUnreturnedAndSalesCollect;
    split.CollectTotalAmount = total;
    split.CollectTotalExCollectTbl = collected;
    split.SalesAmount = sales;
    split.SalesExCountTbl = salesCounts;
    // Split and balance snapshot are both stored before the request is handed back, so whoever
    // handles the device's reply finds them.
    storeTempCollectAndSales(split);
    takeLogicalBalanceSnapshot(ctx);
    const RequestCashctlSetAmount out = setAmountRequest(ctx, kOperationModeNonRecycling, counts);
    logger_.Trace("【{}】END:korMoneyHandler UnreturnedAndSalesCollect resInfo={}",
                  ctx.GetUniqueKey(), json::Printed(out));
    return out;
}

RequestCashctlSetAmount CashEngineCore::setAmountRequest(const KorContext& ctx,
                                                         int64_t operationMode,
                                                         const CountTbl26& counts) {
    // Amount, the short table and the full table are all derived from counts, so the three forms
    // in the request describe the same money.
    RequestCashctlSetAmount out;
    out.RequestInfo = NewRequestInfo(ctx);
    out.OperationMode = operationMode;
    out.Amount = domain::Amount(counts);
    out.CountTbl = domain::ToCountTbl10(counts);
    out.ExCountTbl = counts;
    return out;
}

void CashEngineCore::takeLogicalBalanceSnapshot(const KorContext& ctx) {
    const SortInfoTbl logical = safeInfoManager_.GetLogicalCashAvailable(ctx);
    logger_.Trace("【{}】START:korMoneyHandler TempAmountData savedataStatusAmountData={}",
                  ctx.GetUniqueKey(), json::Printed(logical));
    // The three parts come from one reading and are stored in one step, so a reader does not get
    // the amount of one balance with the counts of another.
    const TempAmountData snapshot{logical.Amount, logical.CountTbl, logical.ExCountTbl};
    storeTempAmountData(snapshot);
    logger_.Trace("【{}】END:korMoneyHandler TempAmountData, tempAmountData={}", ctx.GetUniqueKey(),
                  json::Printed(snapshot));
}

void CashEngineCore::storeTempAmountData(const TempAmountData& data) {
    std::lock_guard lock(tempMutex_);
    tempAmountData_ = data;
}

void CashEngineCore::storeTempCollectAndSales(const TempCollectAndSales& data) {
    std::lock_guard lock(tempMutex_);
    tempCollectAndSales_ = data;
}

// Check, copy and reset share one lock, so two notices cannot both book the same split. A call
// with another mark gets nullopt and leaves the split in place.
std::optional<TempCollectAndSales> CashEngineCore::TakeSalesSplit(int64_t mark) {
    std::lock_guard lock(tempMutex_);
    if (tempCollectAndSales_.SpecialSequence != mark) return std::nullopt;
    const TempCollectAndSales split = tempCollectAndSales_;
    tempCollectAndSales_ = {};
    return split;
}

int64_t CashEngineCore::BookingSequence(const std::string& cashControlId) const {
    // The step recorded for the device operation wins, because the engine may have moved on by the
    // time a late notice arrives. The current step serves only when the id is not on record.
    return deviceOperations_.StepOf(cashControlId).value_or(sequence_.load());
}

void CashEngineCore::DeviceRequestSent(const KorContext& ctx, const RequestInfo& header,
                                       const std::optional<std::string>& cashControlId) {
    // Process "P1" and request "KorMoney_7" give "P1_KorMoney_7". The answer, the waiting check
    // and DeviceRequestStep build the key the same way; a change in one of them would leave
    // requests unmatched.
    const std::string key = header.ProcessId + "_" + header.RequestId;
    // A request with an id belongs to an operation the device already knows. Without one it starts
    // an operation, whose id comes with the answer. Either way the current step is recorded with
    // it.
    if (cashControlId)
        deviceOperations_.StepRequested(key, GetSequence(ctx), *cashControlId);
    else
        deviceOperations_.StartRequested(key, GetSequence(ctx));
}

void CashEngineCore::DeviceRequestAnswered(const KorContext&, const RequestInfo& header,
                                           const std::string& cashControlId, bool accepted) {
    deviceOperations_.Answered(header.ProcessId + "_" + header.RequestId, cashControlId, accepted);
}

bool CashEngineCore::DeviceRequestAwaitsAnswer(const std::string& processId,
                                               const std::string& requestId) const {
    return deviceOperations_.AwaitsAnswer(processId + "_" + requestId);
}

std::optional<DeviceOperations::NoticeOwner> CashEngineCore::DeviceNoticeOwner(
    const KorContext&, const std::string& cashControlId) {
    return deviceOperations_.OwnerOfNotice(cashControlId);
}

bool CashEngineCore::DeviceWaitForStartAnswer(std::chrono::steady_clock::duration bound) {
    return deviceOperations_.WaitForStartAnswer(bound);
}

std::optional<int64_t> CashEngineCore::DeviceStepOf(const std::string& cashControlId) const {
    // Gives nullopt for an id that is not on record, where BookingSequence would fall back to the
    // current step.
    return deviceOperations_.StepOf(cashControlId);
}

std::optional<int64_t> CashEngineCore::DeviceRequestStep(const RequestInfo& header) const {
    return deviceOperations_.StepOfRequest(header.ProcessId + "_" + header.RequestId);
}

int64_t CashEngineCore::BookingExchangePattern() const {
    return exchangePattern_.load();
}

TempAmountData CashEngineCore::GetTempAmountData() const {
    std::lock_guard lock(tempMutex_);
    return tempAmountData_;
}

TempCollectAndSales CashEngineCore::GetTempCollectAndSales() const {
    std::lock_guard lock(tempMutex_);
    return tempCollectAndSales_;
}

// ---------------------------------------------------------------- data service

::RequestReportSafeInfo CashEngineCore::RequestReportSafeInfo(const KorContext& ctx,
                                                              int64_t sequence) {
    logger_.Trace("【{}】START:korMoneyHandler RequestReportSafeInfo", ctx.GetUniqueKey());
    ::RequestReportSafeInfo report;
    report.RequestInfo = NewRequestInfo(ctx);
    // The step comes from the caller and not from sequence_, which may have moved on; the exchange
    // pattern is the one in force now.
    report.HistorySortCode = HistorySortCode(sequence, exchangePattern_.load());
    report.InfoSafe.CurrentStatusTbl = MakeCurrentStatusTbl(ctx);
    const SafeInfo safe = safeInfoManager_.GetSafeInfo(ctx);
    report.InfoSafe.SortInfotbl.assign(safe.SortInfoTbl.begin(), safe.SortInfoTbl.end());
    logger_.Trace("【{}】END:korMoneyHandler RequestReportSafeInfo", ctx.GetUniqueKey());
    return report;
}

void CashEngineCore::KordtInfoSave(const KorContext& ctx, const ResultGetTermInfoNow& result) {
    const std::vector<SortInfoTbl>& records = result.InfoSafe.SortInfotbl;
    logger_.Trace("【{}】START:初回起動時DB取得取得保存 金庫情報={}", ctx.GetUniqueKey(),
                  json::Printed(result.InfoSafe));
    if (records.size() > kMaxSortInfoRecords) {
        logger_.Warn("【{}】- 金庫情報 {}件のうち先頭{}件のみ保存", ctx.GetUniqueKey(),
                     records.size(), kMaxSortInfoRecords);
    }
    // Of 40 records the first 32 are stored, and the last 8 are dropped after the warning above.
    const std::size_t count = std::min(records.size(), kMaxSortInfoRecords);
    for (std::size_t i = 0; i < count; ++i) {
        const SortInfoTbl& record = records[i];
        safeInfoManager_.UpdateSortInfo(ctx, record);
        // Every stored record updates its own sort type; the cash-on-hand record also seeds the
        // logical balance and the balance snapshot. Should it occur twice, the snapshot keeps the
        // later one.
        if (record.SortType != kSortCashOnHand) continue;
        safeInfoManager_.UpdateAllLogicalCashAvailable(ctx, record);
        storeTempAmountData({record.Amount, record.CountTbl, record.ExCountTbl});
    }
    safeInfoManager_.OutputLogSafeInfoExCountTbl(ctx);
    logger_.Trace("【{}】END:初回起動時DB取得取得保存", ctx.GetUniqueKey());
}

// ---------------------------------------------------------------- cash status

CurrentStatusTbl CashEngineCore::MakeCurrentStatusTbl(const KorContext& ctx) {
    logger_.Trace("【{}】START:あふれ・不足枚数判定", ctx.GetUniqueKey());
    // A copy, so moneySettingMutex_ is free again while the levels are worked out. Limits changed
    // in the meantime count from the next judgement on.
    const MoneySetting moneySetting = GetMoneySetting();
    const StatusAmount balance = korMoneyNoticeManager_.GetStatusAmountData(ctx);
    const CurrentStatusTbl levels =
        NewCurrentStatus(config_.OverFlowBoxType)
            .makeCurrentStatusTbl(moneySetting, domain::NewMoneyList(balance.ExCountTbl));
    logger_.Trace("【{}】END:あふれ・不足枚数判定 checkTbl={}", ctx.GetUniqueKey(),
                  json::Printed(levels));
    return levels;
}

// Works on a copy and neither stores nor publishes it. The error fields are overwritten either
// way, with the limit error or with none, so a caller that must keep another fault has to put it
// back, as RecheckAmountLimit does.
StatusCash CashEngineCore::CheckAmountLimit(const KorContext& ctx, const StatusCash& status) {
    const CurrentStatusTbl levels = MakeCurrentStatusTbl(ctx);
    const int64_t resultCode =
        NewCurrentStatus(config_.OverFlowBoxType).ErrorCheckCurrentStatusTbl(levels);
    // Notes come before coins in the level table, so the index of the first coin both ends the
    // notes and starts the coins.
    constexpr std::size_t kCoins = domain::kFirstCoinIndex;
    StatusCash checked = status;
    checked.BillStatusTbl.StatusAmountCount = unitAmountCount(levels, 0, kCoins);
    checked.CoinStatusTbl.StatusAmountCount = unitAmountCount(levels, kCoins, levels.size());
    if (resultCode != 0) {
        logger_.Debug("【{}】korMoneyHandler CheckAmountLimit resultCode={}", ctx.GetUniqueKey(),
                      resultCode);
        const ErrorCodeDetail error = errorMng_.GetErrorInfo(resultCode);
        checked.StatusError = false;
        checked.ErrorCode = error.ErrCode;
        checked.ErrorDetail = error.ErrDetail;
    } else {
        checked.StatusError = true;
        checked.ErrorCode.clear();
        checked.ErrorDetail.clear();
    }
    return checked;
}

void CashEngineCore::RecheckAmountLimit(const KorContext& ctx) {
    std::lock_guard lock(statusMutex_);
    const StatusCash stored = korMoneyNoticeManager_.GetStatusCashData(ctx);
    StatusCash judged = CheckAmountLimit(ctx, stored);
    // New limits must not hide a fault of the unit (an open door, a failed request).
    if (!stored.StatusError && !isAmountLimitError(stored.ErrorCode)) {
        // The fresh unit counts are kept and only the stored fault is put back. StatusError false
        // also makes setKormyNoticeStatusLocked skip its own judgement, which would overwrite the
        // fault again. A stored limit error does not get here, so new limits can clear or replace
        // it.
        judged.StatusError = false;
        judged.ErrorCode = stored.ErrorCode;
        judged.ErrorDetail = stored.ErrorDetail;
    }
    setKormyNoticeStatusLocked(ctx, judged);
}

bool CashEngineCore::isAmountLimitError(const std::string& errorCode) const {
    // The status holds the code text and not the error type, so each type is looked up and
    // compared by text. Both ends of a range count: 3 to 5 tries 3, 4 and 5.
    for (const auto& [first, last] : kAmountLimitErrorTypes) {
        for (int64_t type = first; type <= last; ++type)
            if (errorMng_.GetErrorInfo(type).ErrCode == errorCode) return true;
    }
    return false;
}

void CashEngineCore::SetKormyNoticeStatus(const KorContext& ctx, StatusCash status) {
    // Methods that already hold this mutex call the locked form directly instead of coming through
    // here.
    std::lock_guard lock(statusMutex_);
    setKormyNoticeStatusLocked(ctx, std::move(status));
}

void CashEngineCore::setKormyNoticeStatusLocked(const KorContext& ctx, StatusCash status) {
    logger_.Trace("【{}】START:現金入出金制御ステータス通知 送信判定", ctx.GetUniqueKey());
    // Only a status without an error is judged. A fault keeps its own code, and the unit counts
    // stay as the caller passed them.
    if (status.StatusError) status = CheckAmountLimit(ctx, status);
    // Must be read before the update below, because the decision on the discrepancy check rests on
    // the status that was in force until now.
    const StatusCash previous = korMoneyNoticeManager_.GetStatusCashData(ctx);
    const std::string exchangeId = exchangeCashControlId();
    // While an exchange with a known id runs, that id replaces the one the caller put into the
    // status.
    if (!exchangeId.empty()) status.CashControlId = exchangeId;
    bool changed = korMoneyNoticeManager_.UpdateStatusCashData(ctx, status);
    if (bookkeeping_.DiscrepancyCheckDue(previous)) {
        // Reloads status, so the published status is the one in the store. changed is then forced,
        // since the check may have altered the store after UpdateStatusCashData gave its verdict.
        runDiscrepancyCheckLocked(ctx, status);
        changed = true;
    }
    // statusMutex_ is still held, so statuses are handed to publish in the order in which they
    // were stored.
    if (changed) publish(callbackNoticeStatusdata_, ctx, status);
    logger_.Trace("【{}】END:現金入出金制御ステータス通知 送信判定", ctx.GetUniqueKey());
}

void CashEngineCore::runDiscrepancyCheckLocked(const KorContext& ctx, StatusCash& status) {
    const DiscrepancyOutcome outcome = bookkeeping_.CashDiscrepancyError(ctx);
    if (outcome == DiscrepancyOutcome::Agree &&
        status.ErrorCode == bookkeeping_.DiscrepancyErrorCode()) {
        // A status that only carried the old discrepancy error along (a result that leaves
        // the error as it was) would repeat it although the balances agree again.
        status.StatusError = true;
        status.ErrorCode.clear();
        status.ErrorDetail.clear();
        // The limits are judged here because setKormyNoticeStatusLocked skips that for a status
        // carrying an error. A limit error that the discrepancy had covered shows up now.
        korMoneyNoticeManager_.UpdateStatusCashData(ctx, CheckAmountLimit(ctx, status));
    }
    // Read back in either case: the comparison or the correction above may have stored something
    // other than the caller's copy.
    status = korMoneyNoticeManager_.GetStatusCashData(ctx);
}

std::unique_ptr<CashEngineCore> NewCashEngine(LoggerRepository& logger,
                                              const config::Configuration& config,
                                              ErrorTable& errorMng, SafeInventory& safeInfoManager,
                                              CollectionAggregates& aggregateManager,
                                              StatusStore& korMoneyNoticeManager,
                                              MaintenanceModeStore& maintenanceModeMng) {
    // The outlet wait bound is not passed, so the constructor's default applies.
    return std::make_unique<CashEngineCore>(logger, config, errorMng, safeInfoManager,
                                            aggregateManager, korMoneyNoticeManager,
                                            maintenanceModeMng);
}
