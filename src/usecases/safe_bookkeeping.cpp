#include "usecases/safe_bookkeeping.h"

#include <array>
#include <string_view>

#include "domain/maintenance_mode_request.h"
#include "domain/sequence_details.h"
#include "pkg/calculation/money_calculation.h"
#include "pkg/lib/log_text.h"
#include "pkg/lib/saturating.h"

namespace {

namespace seq = domain::sequence;

constexpr int64_t kErrorTypeDiscrepancy = 100;

// Labels of the discrepancy detail, in denomination order; the 5000-yen one has no blank at
// its end.
constexpr std::array<std::string_view, 10> kDiscrepancyLabels = {
    " 1万円 ", " 5千円", " 2千円 ", " 千円 ", " 500円 ",
    " 100円 ", " 50円 ", " 10円 ",  " 5円 ",  " 1円 "};

template <class Record>
SortInfoTbl countsOf(const Record& record) {
    SortInfoTbl counts;
    counts.Amount = record.Amount;
    counts.CountTbl = record.CountTbl;
    counts.ExCountTbl = record.ExCountTbl;
    return counts;
}

SortInfoTbl fromCounts(const CountTbl26& counts) {
    return {0, domain::Amount(counts), domain::ToCountTbl10(counts), counts};
}

// Per place the smaller count, never below zero.
CountTbl26 perPlaceMin(const CountTbl26& a, const CountTbl26& b) {
    CountTbl26 out{};
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = std::max<int64_t>(0, std::min(a[i], b[i]));
    return out;
}

SortInfoTbl plus(const SortInfoTbl& a, const SortInfoTbl& b) {
    return fromCounts(calculation::MoneyCalculation(a.ExCountTbl).Add(b.ExCountTbl));
}

SortInfoTbl minus(const SortInfoTbl& a, const SortInfoTbl& b) {
    SortInfoTbl out;
    out.SortType = a.SortType;
    out.Amount = lib::SaturatingSub(a.Amount, b.Amount, nullptr);
    for (std::size_t i = 0; i < out.CountTbl.size(); ++i)
        out.CountTbl[i] = lib::SaturatingSub(a.CountTbl[i], b.CountTbl[i], nullptr);
    out.ExCountTbl = calculation::MoneyCalculation(a.ExCountTbl).Subtract(b.ExCountTbl);
    return out;
}

SortInfoTbl plus(const SortInfoTbl& a, int64_t amount, const CountTbl10& countTbl,
                 const CountTbl26& exCountTbl) {
    SortInfoTbl out = a;
    out.Amount = lib::SaturatingAdd(a.Amount, amount, nullptr);
    for (std::size_t i = 0; i < out.CountTbl.size(); ++i)
        out.CountTbl[i] = lib::SaturatingAdd(a.CountTbl[i], countTbl[i], nullptr);
    out.ExCountTbl = calculation::MoneyCalculation(a.ExCountTbl).Add(exCountTbl);
    return out;
}

bool replenishmentOrClosing(int64_t state) {
    return state == kMaintenanceStateReplenishing || state == kMaintenanceStateClosing;
}

// Steps whose payout records the set amount or the initial replenishment makes itself: the
// logical cash was set to the new counts already.
bool countsSetStep(int64_t sequence) {
    return sequence == seq::kInitialReplenishStart || sequence == seq::kInitialReplenishConfirm ||
           sequence == seq::kRejectBoxCollect || sequence == seq::kUnreturnedBoxCollect ||
           sequence == seq::kManualSetAmount || sequence == seq::kSetAmountRunning;
}

// The payout steps of a collection: the unit pays the money out.
bool collectionPayoutStep(int64_t sequence) {
    return sequence >= seq::kMiddleCollectOutStart && sequence <= seq::kSalesCollect;
}

// Any step of a payment intake, from its start to its end.
bool tradeInStep(int64_t sequence) {
    return sequence == seq::kTradeInStart || sequence == seq::kTradeInConfirm ||
           sequence == seq::kTradeInCancel || sequence == seq::kTradeInEndBills ||
           sequence == seq::kTradeInEndCoins;
}

bool patternExchange(int64_t exchangePattern) {
    return exchangePattern == 1 || exchangePattern == 2;
}

}  // namespace

std::string DiscrepancyDetail(const CountTbl10& difference) {
    std::string detail = "不一致金種[";
    for (std::size_t k = 0; k < difference.size(); ++k)
        if (difference[k] != 0) detail += kDiscrepancyLabels[k];
    detail += "]";
    return detail;
}

SafeBookkeeping::SafeBookkeeping(LoggerRepository& logger, ErrorTable& errorMng,
                                 SafeInventory& safeInfoManager,
                                 CollectionAggregates& aggregateManager,
                                 StatusStore& korMoneyNoticeManager,
                                 MaintenanceModeStore& maintenanceModeMng,
                                 BookkeepingEngineState& engine)
    : logger_(logger),
      errorMng_(errorMng),
      safeInfoManager_(safeInfoManager),
      aggregateManager_(aggregateManager),
      korMoneyNoticeManager_(korMoneyNoticeManager),
      maintenanceModeMng_(maintenanceModeMng),
      engine_(engine) {}

// ---------------------------------------------------------------- booking step

void SafeBookkeeping::CalculationInfoSafeTbl(const KorContext& ctx, int64_t kind) {
    logger_.Trace("【{}】korMoneyHandler CalculationInfoSafeTbl amountOrTrade={}",
                  ctx.GetUniqueKey(), kind);
    if (kind == kBookDeposit) {
        depositBooking(ctx);
    } else if (kind == kBookBalance) {
        setAmount(ctx);
        setReserveCharge(ctx);
    } else if (kind == kBookPayout) {
        payoutBooking(ctx);
    } else if (kind == kBookCollect) {
        collectBooking(ctx);
    }
    safeInfoManager_.UpdateBalanceInfo(ctx);
    updateAggregates(ctx);
    logger_.Trace("【{}】END:korMoneyHandler CalculationInfoSafeTbl", ctx.GetUniqueKey());
}

void SafeBookkeeping::cumulate(const KorContext& ctx, int64_t sortType, const SortInfoTbl& counts) {
    safeInfoManager_.UpdateSortInfoCumulative(ctx, sortType, counts.Amount, counts.CountTbl,
                                              counts.ExCountTbl);
}

void SafeBookkeeping::depositBooking(const KorContext& ctx) {
    const StatusIndata intake = korMoneyNoticeManager_.GetStatusInData(ctx);
    const int64_t sequence = engine_.BookingSequence(intake.CashControlId);
    const SortInfoTbl deposit = countsOf(intake);
    switch (sequence) {
        case seq::kInitialReplenishStart:
        case seq::kInitialReplenishConfirm:
        case seq::kInitialReplenishCancel:  // counted at a confirm answered late, see below
            cumulate(ctx, kSortInitialReplenishment, deposit);
            cumulate(ctx, kSortReplenishmentIn, deposit);
            break;
        case seq::kReverseExchangeIndata:
        case seq::kGivenCountsExchangeConfirm:
        case seq::kExchangeCancel: {
            // Only the table patterns are sales; the client's own counts (pattern 3) are
            // booked as the arithmetic exchange is. The deposit is the unit's own notice: the
            // exchange record says the same, unless the give-back of a cancel the unit
            // answered late has overwritten it since. A count the unit finishes at a confirm
            // it answered late, once the client moved on to the cancel, is still the
            // exchange's deposit, and no sale: nothing is exchanged for it.
            const bool sale = sequence == seq::kReverseExchangeIndata &&
                              patternExchange(engine_.BookingExchangePattern());
            cumulate(ctx, sale ? kSortTransactionIn : kSortReplenishmentIn, deposit);
            break;
        }
        case seq::kAddReplenishStart:
        case seq::kAddReplenishConfirm:
        case seq::kAddReplenishCancel:  // counted at a confirm answered late, as above
        case seq::kSetAmountRunning:
            cumulate(ctx, kSortReplenishmentIn, deposit);
            break;
        case seq::kManualSetAmount:
            safeInfoManager_.UpdateSortInfoCumulativeNoUpdateLogicalCash(
                ctx, kSortReplenishmentIn, deposit.Amount, deposit.CountTbl, deposit.ExCountTbl);
            break;
        // Any step of a payment intake: a count the unit finishes after the client moved on
        // to the cancel (or before the confirm went out) is still the intake's deposit.
        case seq::kTradeInStart:
        case seq::kTradeInConfirm:
        case seq::kTradeInCancel:
        case seq::kTradeInEndBills:
        case seq::kTradeInEndCoins: {
            cumulate(ctx, kSortTransactionIn, deposit);
            if (bookedDeposit_.CashControlId != intake.CashControlId)
                bookedDeposit_ = {intake.CashControlId, {}};
            bookedDeposit_.Counts = plus(bookedDeposit_.Counts, deposit);
            break;
        }
        default:
            logger_.Debug("【{}】- 対象無し", ctx.GetUniqueKey());
    }
}

void SafeBookkeeping::payoutBooking(const KorContext& ctx) {
    const StatusOutdata payout = korMoneyNoticeManager_.GetStatusOutData(ctx);
    const int64_t sequence = engine_.BookingSequence(payout.CashControlId);
    // Every payout the unit made lowers the logical cash by what its notices say was paid,
    // never by a plan, and a finished one books nothing more.
    // A running payout books nothing (the withdrawal says so in the log).
    if (countsSetStep(sequence) || (collectionPayoutStep(sequence) && payout.StatusAction)) {
        setReplenishmentWithdrawal(ctx, countsOf(payout));
    } else if (collectionPayoutStep(sequence)) {
        if (const auto paid = finishedPayout(ctx, payout)) {
            setReplenishmentWithdrawal(ctx, *paid);
            safeInfoManager_.UpdateOutLogicalCashAvailable(ctx, *paid);
            if (sequence == seq::kSalesCollect)
                SetCollectSales(ctx, paid->Amount, paid->CountTbl, paid->ExCountTbl);
        }
    } else if (sequence == seq::kReverseExchangeOutdata) {
        // The unit's own notice, as for the deposit: the exchange record may be stale.
        if (patternExchange(engine_.BookingExchangePattern())) {
            tradePayout(ctx, payout, true);
        } else if (const auto paid = finishedPayout(ctx, payout)) {
            setReplenishmentWithdrawal(ctx, *paid);
            safeInfoManager_.UpdateOutLogicalCashAvailable(ctx, *paid);
        }
    } else if (tradeInStep(sequence)) {
        // A payment intake's money coming back is its give-back, whatever step the client
        // has moved on to since the cancel went out.
        cancelReturn(ctx, payout);
    } else if (sequence == seq::kTradeOutStart || sequence == seq::kTradeOutCancel) {
        // The logical cash follows what the unit reports it paid, not the plan: a refused,
        // unanswered or short payout leaves the rest where it is.
        tradePayout(ctx, payout, true);
    } else if (sequence == seq::kTradeOutRefundBalance) {
        // No transaction payout, but the money left the unit all the same.
        if (const auto increase = increaseOverLastPayout(ctx, payout))
            safeInfoManager_.UpdateOutLogicalCashAvailable(ctx, *increase);
    } else {
        logger_.Debug("【{}】- 対象無し", ctx.GetUniqueKey());
    }
}

// The collect phase empties the overflow box out of the unit: what each notice adds to what
// the collection had reported is withdrawn, from the books and from the logical cash.
void SafeBookkeeping::collectBooking(const KorContext& ctx) {
    StatusCollectData collected = korMoneyNoticeManager_.GetStatusCollectData(ctx);
    const int64_t sequence = engine_.BookingSequence(collected.CashControlId);
    if (!seq::IsCollectPhaseStep(sequence)) {
        logger_.Debug("【{}】- 対象無し", ctx.GetUniqueKey());
        return;
    }
    collected.StatusAction = true;  // counts so far: a later notice may report more
    const std::optional<SortInfoTbl> taken =
        increaseOverLastPayout(ctx, collected, MovedBy::CollectPhase);
    if (!taken || taken->Amount == 0) return;
    cumulate(ctx, kSortReplenishmentOut, *taken);
    safeInfoManager_.UpdateOutLogicalCashAvailable(ctx, *taken);
}

// Every progress notice of a payout reaches this step with what was paid out so far in the
// operation; booking each in full would count the money once per notice.
template <class Record>
void SafeBookkeeping::tradePayout(const KorContext& ctx, const Record& payout,
                                  bool lowerLogicalCash) {
    const std::optional<SortInfoTbl> increase = increaseOverLastPayout(ctx, payout);
    if (!increase) return;
    cumulate(ctx, kSortTransactionOut, *increase);
    if (lowerLogicalCash) safeInfoManager_.UpdateOutLogicalCashAvailable(ctx, *increase);
}

template <class Record>
std::optional<SortInfoTbl> SafeBookkeeping::increaseOverLastPayout(const KorContext& ctx,
                                                                   const Record& payout,
                                                                   MovedBy by) {
    std::lock_guard lock(payoutsMutex_);
    auto booked = std::find_if(payouts_.begin(), payouts_.end(), [&](const BookedMoney& b) {
        return b.CashControlId == payout.CashControlId && b.By == by;
    });
    if (booked != payouts_.end() && booked->Finished) {
        // A late running notice must not undo a finished payout (nor its final one count twice).
        logger_.Warn("【{}】- 出金通知 破棄 cashControlId={} (終了済み)", ctx.GetUniqueKey(),
                     lib::Escaped(payout.CashControlId));
        return std::nullopt;
    }
    if (booked == payouts_.end()) {
        if (payouts_.size() == kKeptPayouts) payouts_.pop_front();
        booked = payouts_.insert(payouts_.end(), BookedMoney{payout.CashControlId, {}, false, by});
    }
    const SortInfoTbl counts = countsOf(payout);
    const SortInfoTbl increase = minus(counts, booked->Counts);
    *booked = {payout.CashControlId, counts, !payout.StatusAction, by};
    return increase;
}

// What a payout paid in all, once it has finished (its running notices book nothing here).
template <class Record>
std::optional<SortInfoTbl> SafeBookkeeping::finishedPayout(const KorContext& ctx,
                                                          const Record& payout) {
    if (payout.StatusAction) return std::nullopt;
    return increaseOverLastPayout(ctx, payout);
}

// A cancelled intake is booked once the unit has given back what it gives back: what had been
// booked in (a confirmed deposit) goes out again as a transaction payout; money only held in
// the intake and returned never entered the books, and what the intake kept of it is a
// transaction deposit.
void SafeBookkeeping::cancelReturn(const KorContext& ctx, const StatusOutdata& payout) {
    const std::optional<SortInfoTbl> returned = finishedPayout(ctx, payout);
    if (!returned) return;
    // Money still held in the intake (its last notice a running one) goes back first.
    const StatusIndata intake = korMoneyNoticeManager_.GetStatusInData(ctx);
    const bool holding = intake.CashControlId == payout.CashControlId && intake.StatusAction;
    const CountTbl26 held = holding ? intake.ExCountTbl : CountTbl26{};
    const CountTbl26& back = returned->ExCountTbl;
    const SortInfoTbl kept =
        fromCounts(perPlaceMin(calculation::MoneyCalculation(held).Subtract(back), held));
    if (kept.Amount > 0) cumulate(ctx, kSortTransactionIn, kept);
    // Only what came back beyond the held money had been booked in.
    if (bookedDeposit_.CashControlId != payout.CashControlId) return;
    const CountTbl26 beyondHeld = perPlaceMin(calculation::MoneyCalculation(back).Subtract(held), back);
    const SortInfoTbl out =
        fromCounts(perPlaceMin(beyondHeld, bookedDeposit_.Counts.ExCountTbl));
    if (out.Amount == 0) return;
    cumulate(ctx, kSortTransactionOut, out);
    safeInfoManager_.UpdateOutLogicalCashAvailable(ctx, out);
    bookedDeposit_.Counts = minus(bookedDeposit_.Counts, out);
}

void SafeBookkeeping::setReplenishmentWithdrawal(const KorContext& ctx, const SortInfoTbl& counts) {
    const std::string& key = ctx.GetUniqueKey();
    logger_.Trace("【{}】START:korMoneyHandler SetReplenishmentWithdrawal", key);
    if (korMoneyNoticeManager_.GetStatusOutData(ctx).StatusAction) {
        logger_.Trace(
            "【{}】END:korMoneyHandler SetReplenishmentWithdrawal StatusAction Not Result "
            "補充出金庫更新なし",
            key);
        return;
    }
    cumulate(ctx, kSortReplenishmentOut, counts);
    safeInfoManager_.CountUpCollectCount(ctx);
    if (const auto split = engine_.TakeSalesSplit(seq::kMiddleAndSalesCollect)) {
        logger_.Debug("【{}】- 売上金更新実行", key);
        SetCollectSales(ctx, split->SalesAmount, domain::ToCountTbl10(split->SalesExCountTbl),
                        split->SalesExCountTbl);
    }
    logger_.Trace("【{}】END:korMoneyHandler SetReplenishmentWithdrawal", key);
}

// ---------------------------------------------------------------- sales

void SafeBookkeeping::SetCollectSales(const KorContext& ctx, int64_t amount,
                                      const CountTbl10& countTbl, const CountTbl26& exCountTbl) {
    logger_.Trace("【{}】START:korMoneyHandler SetCollectSales", ctx.GetUniqueKey());
    safeInfoManager_.UpdateSortInfoCumulative(ctx, kSortSalesCollected, amount, countTbl,
                                              exCountTbl);
    const SortInfoTbl sales = safeInfoManager_.GetSortInfo(ctx, kSortSalesCollected).Info;
    safeInfoManager_.UpdateSalesCompleteAmount(ctx, sales.Amount);
    safeInfoManager_.CountUpSalesCompleteCount(ctx);
    salesAggregate(ctx, sales.ExCountTbl);
    logger_.Trace("【{}】END:korMoneyHandler SetCollectSales", ctx.GetUniqueKey());
}

void SafeBookkeeping::SetOverflowCollectSales(const KorContext& ctx, bool update, int64_t amount,
                                              const CountTbl10& countTbl,
                                              const CountTbl26& exCountTbl) {
    const std::string& key = ctx.GetUniqueKey();
    logger_.Trace("【{}】START:korMoneyHandler SetOverflowCollectSales", key);
    SortInfoTbl sales = safeInfoManager_.GetSortInfo(ctx, kSortSalesCollected).Info;
    if (update) {
        logger_.Debug("【{}】- before 売上金回収={}", key, json::Printed(sales));
        sales = plus(sales, amount, countTbl, exCountTbl);
        sales.SortType = kSortSalesCollected;
        safeInfoManager_.UpdateSortInfo(ctx, sales);
        safeInfoManager_.UpdateSalesCompleteAmount(ctx, sales.Amount);
        safeInfoManager_.CountUpSalesCompleteCount(ctx);
        salesAggregate(ctx, sales.ExCountTbl);
    }
    logger_.Debug("【{}】korMoneyHandler SetOverflowCollectSales after 売上金回収={}", key,
                  json::Printed(sales));
}

void SafeBookkeeping::salesAggregate(const KorContext& ctx, const CountTbl26& sales) {
    const int64_t mode = maintenanceModeMng_.GetMode(ctx);
    aggregateManager_.UpdateAggregateCountTbl(ctx, mode, kAggregateSalesCollect, sales);
}

// ---------------------------------------------------------------- device balance

void SafeBookkeeping::setAmount(const KorContext& ctx) {
    const std::string& key = ctx.GetUniqueKey();
    logger_.Trace("【{}】START:korMoneyHandler SetAmount", key);
    SortInfoTbl balance = countsOf(korMoneyNoticeManager_.GetStatusAmountData(ctx));
    // The deposit or payout step before this balance said it is not settled yet.
    if (!noticeAmountUpdateNg_.exchange(false))
        safeInfoManager_.UpdateDeviceCashAvailable(ctx, balance);
    const AvailableBalance difference = safeInfoManager_.GetAvailableBalance(ctx);
    const bool suspended = maintenanceSuspendsCheck(ctx);
    if (difference.Mismatch && initialDiscrepanctOn_.load() && !suspended) {
        logger_.Error("【{}】- 不一致エラー検知", key);
        cashDiscrepanctFlg_.store(true);
    }
    logger_.Trace("【{}】END:korMoneyHandler SetAmount", key);
}

void SafeBookkeeping::setReserveCharge(const KorContext& ctx) {
    const std::string& key = ctx.GetUniqueKey();
    SortInfoTbl change = safeInfoManager_.GetSortInfo(ctx, kSortChangeAvailable).Info;
    logger_.Trace("【{}】START:korMoneyHandler SetReserveCharge 釣銭可能枚数={}", key,
                  json::Printed(change));
    const StatusAmount balance = korMoneyNoticeManager_.GetStatusAmountData(ctx);
    const calculation::ChangeAvailable payable =
        calculation::MoneyCalculation(balance.ExCountTbl).GetChangeAvailable();
    change.SortType = kSortChangeAvailable;
    change.Amount = payable.Amount;
    change.CountTbl = domain::ToCountTbl10(payable.CountTbl);
    change.ExCountTbl = payable.CountTbl;
    safeInfoManager_.UpdateSortInfo(ctx, change);
    logger_.Debug("【{}】- 釣銭可能枚数={}", key, json::Printed(change));
    logger_.Trace("【{}】END:korMoneyHandler SetReserveCharge", key);
}

// ---------------------------------------------------------------- aggregates

void SafeBookkeeping::updateAggregates(const KorContext& ctx) {
    const int64_t state = maintenanceModeMng_.GetMaintenanceMode(ctx);
    const int64_t mode = maintenanceModeMng_.GetMode(ctx);
    if (mode == kMaintenanceFreshStart || state == kMaintenanceStateReplenished ||
        state == kMaintenanceStateClosed)
        return;
    const AggregateResult aggregate = aggregateManager_.GetAggregateSafeInfo(ctx, mode);
    if (!aggregate.Found) return;
    const CountTbl26 replenished =
        safeInfoManager_.GetSortInfo(ctx, kSortReplenishmentIn).Info.ExCountTbl;
    const CountTbl26 withdrawn =
        safeInfoManager_.GetSortInfo(ctx, kSortReplenishmentOut).Info.ExCountTbl;
    aggregateManager_.UpdateAggregateCountTbl(
        ctx, mode, kAggregateReplenish,
        aggregateManager_.DiffTbl(ctx, aggregate.Info.BeforeReplenishCountTbl, replenished));
    aggregateManager_.UpdateAggregateCountTbl(
        ctx, mode, kAggregateCollect,
        aggregateManager_.DiffTbl(ctx, aggregate.Info.BeforeCollectCountTbl, withdrawn));
}

// ---------------------------------------------------------------- discrepancy check

void SafeBookkeeping::InitialDiscrepantOn(bool shouldChangeCheck) {
    initialDiscrepanctOn_.store(shouldChangeCheck);
    logger_.Debug(
        "不一致チェック開始(以降の処理で有高通知を受信した場合不一致チェックが実行される) "
        "shouldChangeCheck={}",
        shouldChangeCheck);
}

void SafeBookkeeping::InitialDiscrepanctStartOne() {
    logger_.Debug("初回起動時 不一致判定終了(メンテナンスモード無視での不一致チェック)");
    initialDiscrepanctStartOne_.store(true);
}

void SafeBookkeeping::SetNoticeAmountUpdateNg(bool value) {
    noticeAmountUpdateNg_.store(value);
}

std::string SafeBookkeeping::DiscrepancyErrorCode() const {
    return errorMng_.GetErrorInfo(kErrorTypeDiscrepancy).ErrCode;
}

bool SafeBookkeeping::DiscrepancyCheckDue(const StatusCash& previous) const {
    if (!initialDiscrepanctOn_.load()) return false;
    return cashDiscrepanctFlg_.load() || previous.ErrorCode == DiscrepancyErrorCode();
}

// The first check after start-up is made whatever the maintenance state.
bool SafeBookkeeping::maintenanceSuspendsCheck(const KorContext& ctx) const {
    return initialDiscrepanctStartOne_.load() &&
           replenishmentOrClosing(maintenanceModeMng_.GetMaintenanceMode(ctx));
}

DiscrepancyOutcome SafeBookkeeping::CashDiscrepancyError(const KorContext& ctx) {
    const std::string& key = ctx.GetUniqueKey();
    cashDiscrepanctFlg_.store(false);
    logger_.Debug("【{}】korMoneyHandler cashDiscrepancyError", key);
    if (maintenanceSuspendsCheck(ctx)) {
        logger_.Debug("【{}】- 補充・締め処理中は釣銭不一致対象外", key);
        return DiscrepancyOutcome::Suspended;
    }
    const AvailableBalance difference = safeInfoManager_.GetAvailableBalance(ctx);
    if (!difference.Mismatch) return DiscrepancyOutcome::Agree;

    const SortInfoTbl logical = safeInfoManager_.GetLogicalCashAvailable(ctx);
    const SortInfoTbl device = safeInfoManager_.GetDeviceCashAvailable(ctx);
    logger_.Error("{}", fmt::format("\n【{0}】- 釣銭不一致発生\n【{0}】- 有高不一致＿:{1}\n"
                                    "【{0}】- 論理有高＿＿:{2}\n【{0}】- デバイス有高:{3}\n",
                                    key, json::GoString(difference.Difference),
                                    json::GoString(logical), json::GoString(device)));
    StatusCash status = korMoneyNoticeManager_.GetStatusCashData(ctx);
    status.StatusError = false;
    status.ErrorCode = DiscrepancyErrorCode();
    status.ErrorDetail = DiscrepancyDetail(difference.Difference.CountTbl);
    logger_.Error("【{}】- 送信予定不一致エラー {}", key, json::Printed(status));
    korMoneyNoticeManager_.UpdateStatusCashData(ctx, status);
    return DiscrepancyOutcome::Stored;
}
