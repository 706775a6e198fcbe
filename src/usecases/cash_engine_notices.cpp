// The cash engine's device notice processing: what the device and the peers report, turned
// into the stored and published status records.

#include <type_traits>
#include <variant>

#include "domain/cash_tables.h"
#include "domain/cashctl_status_codes.h"
#include "domain/exchange_pattern.h"
#include "domain/sequence_details.h"
#include "pkg/calculation/money_calculation.h"
#include "pkg/lib/log_text.h"
#include "usecases/balance_change.h"
#include "usecases/cash_engine.h"
#include "usecases/exchange_plan.h"
#include "usecases/notice_flag_rules.h"

namespace {

namespace cashctl = domain::cashctl;
using notice_rules::CodePair;
using notice_rules::ProgressFlags;

// The longest one round of waitOutletCleared sleeps before the stored StatusExit is read again. A
// stop does not have to sit out the rest of the round.
constexpr auto kOutletPoll = std::chrono::seconds(1);
// A fixed length for the published text table: firstEntries pads a shorter device list with empty
// strings and cuts a longer one.
constexpr std::size_t kDeviceStatusTexts = 6;
constexpr std::size_t kWarningValues = 10;
constexpr int64_t kErrorTypeShortage = 71;
// Identifiers of the records the engine makes without a device notice.
constexpr const char* kOutCashId = "OutCash_1";
// Every set amount uses these two ids again, so two equal set amounts give equal records. The
// "changed" result of an update cannot tell them apart, which is why depositNotice has its
// bookUnchanged argument.
constexpr const char* kSetAmountIndataId = "SetAmountIndata_1";
constexpr const char* kSetAmountOutdataId = "RetAmountOutdata_1";

// Works for any notice with both code fields. The coin code comes first; swapping the two would
// still compile, as both are plain codes.
template <class Notice>
CodePair codesOf(const Notice& notice) {
    return {notice.CoinStatusCode, notice.BillStatusCode};
}

// Both units must report their given code. With the coin unit finished and the bill unit still
// running, this is false for the finished pair while either() is true for the finished code. The
// handlers use that difference to tell "one unit is done" from "the whole operation is done".
bool is(CodePair codes, int64_t coin, int64_t bill) {
    return codes.Coin == coin && codes.Bill == bill;
}
bool either(CodePair codes, int64_t code) {
    return codes.Coin == code || codes.Bill == code;
}

// Copies just the two flags common to the progress records. StatusActionEx belongs to the deposit
// record alone, and depositNotice sets it itself.
template <class Record>
void applyFlags(Record& record, const ProgressFlags& flags) {
    record.StatusAction = flags.StatusAction;
    record.StatusResult = flags.StatusResult;
}

// Id, amount, tables and error of a progress notice into a progress record.
template <class Record>
void copyProgress(Record& record, const CashctlProgress& notice) {
    // The error fields are overwritten as well, so a notice without an error clears an error
    // stored earlier. The action and result flags are not touched here: they follow from the
    // status codes.
    record.CashControlId = notice.CashControlId;
    record.Amount = notice.Amount;
    record.CountTbl = notice.CountTbl;
    record.ExCountTbl = notice.ExCountTbl;
    record.ErrorCode = notice.ErrorCode;
    record.ErrorDetail = notice.ErrorDetail;
}

// The table is value-initialised first, so places without a source value hold zero or an empty
// string. For a table of ten, four values are followed by six zeros, and of twelve values the last
// two are dropped.
template <class Table>
Table firstEntries(const std::vector<typename Table::value_type>& values) {
    Table table{};
    for (std::size_t i = 0; i < table.size() && i < values.size(); ++i) table[i] = values[i];
    return table;
}

}  // namespace

// ---------------------------------------------------------------- cash status helpers

void CashEngineCore::updateCashStatusLocked(const KorContext& ctx, const std::string& errorCode,
                                            const std::string& errorDetail,
                                            const std::string* cashControlId) {
    // Reads the whole stored status, changes the error part and writes it back, so the cover,
    // outlet and cassette fields survive. The caller must hold statusMutex_, or a status stored
    // between the read and the write would be lost.
    StatusCash status = korMoneyNoticeManager_.GetStatusCashData(ctx);
    // A null pointer keeps the id already stored; the balance handler passes it because its notice
    // brings no id to store.
    if (cashControlId != nullptr) status.CashControlId = *cashControlId;
    // StatusError reads the other way round from its name: true means there is no error.
    status.StatusError = errorCode.empty();
    status.ErrorCode = errorCode;
    // A detail without an error code is dropped, so no leftover text stands beside a good status.
    status.ErrorDetail = errorCode.empty() ? std::string() : errorDetail;
    setKormyNoticeStatusLocked(ctx, status);
}

// ---------------------------------------------------------------- deposit notices

bool CashEngineCore::SensorCashctlNoticeInStatus(const KorContext& ctx, const InStatus& notice) {
    // For a device notice a repeat must not book again, hence false: the money is booked only when
    // the stored deposit record changed.
    return depositNotice(ctx, notice, false);
}

// Takes inStatusMutex_ for the whole call and statusMutex_ later inside it. Keep that order
// wherever both are needed, since the reverse order could deadlock. The outer lock also keeps one
// deposit's balance permission and its booking together, so another deposit notice cannot change
// the permission in between.
bool CashEngineCore::depositNotice(const KorContext& ctx, const InStatus& notice,
                                   bool bookUnchanged) {
    std::lock_guard deposits(inStatusMutex_);
    const std::string& key = ctx.GetUniqueKey();
    logger_.Trace("【{}】START:入金ステータス通知精査", key);
    // Judged on the codes as the device sent them, before they are normalised. The bookkeeping
    // must know the answer before CalculationInfoSafeTbl is called further down.
    const bool forbidden = notice_rules::InNoticeForbidsBalance(codesOf(notice));
    bookkeeping_.SetNoticeAmountUpdateNg(forbidden);
    if (forbidden)
        logger_.Debug("【{}】- デバイス有高更新 無", key);
    else
        logger_.Debug("【{}】- デバイス有高更新 有", key);

    // Only the two codes differ from the original notice. The copy is needed for the exchange
    // path, which reads the codes from the notice again; amounts, tables and errors are the same
    // in both.
    InStatus normalised = notice;
    const CodePair codes = notice_rules::NormaliseInCodes(codesOf(notice));
    normalised.CoinStatusCode = codes.Coin;
    normalised.BillStatusCode = codes.Bill;

    std::lock_guard lock(statusMutex_);
    StatusIndata record = korMoneyNoticeManager_.GetStatusInData(ctx);
    // Codes without a matching rule leave the stored flags as they were, so an unknown pair
    // neither starts nor ends a deposit.
    if (const auto flags = notice_rules::InDataFlags(codes)) {
        applyFlags(record, *flags);
        record.StatusActionEx = flags->StatusActionEx;
    } else {
        logger_.Debug("【{}】- 該当ステータス無し", key);
    }
    // For the other codes the stored id, amount, tables and error stay, so a notice without valid
    // counts does not wipe those of the running deposit.
    if (notice_rules::InNoticeCopiesCounts(codes)) copyProgress(record, notice);
    logger_.Debug("【{}】- 更新データ生成 入金データ通知 = {}", key, json::Printed(record));
    // The result says whether the stored record really differs now, and the booking below depends
    // on it.
    const bool changed = korMoneyNoticeManager_.UpdateStatusInData(ctx, record);

    // While an exchange is requested, the exchange step plans the payout and does its own booking.
    // Booking here as well would count the deposit twice. The deposit record must already be
    // stored at this point, because the single-piece plan reads it back instead of using the
    // notice.
    if (reqExchangeFlag_.load() == 1) {
        exchangeFromDepositLocked(ctx, normalised);
    } else {
        // Both units must have finished with the same code. One unit finished while the other
        // still counts books nothing yet.
        const bool finished = is(codes, cashctl::kDepositFinished, cashctl::kDepositFinished) ||
                              is(codes, cashctl::kDepositFinishedAlt, cashctl::kDepositFinishedAlt);
        // Only a change is booked: the same final notice twice books the money once.
        if (finished && (changed || bookUnchanged))
            bookkeeping_.CalculationInfoSafeTbl(ctx, kBookDeposit);
        updateCashStatusLocked(ctx, notice.ErrorCode, notice.ErrorDetail, &notice.CashControlId);
    }
    logger_.Trace("【{}】END:入金ステータス通知精査", key);
    return true;
}

// ---------------------------------------------------------------- payout notices

bool CashEngineCore::SensorCashctlNoticeOutStatus(const KorContext& ctx, const OutStatus& notice,
                                                  bool ofRunningCollection) {
    // Stores and books the payout, then tells the caller whether it belongs to a collection that
    // is still requested. Both conditions are needed: a set amount's own payout can arrive while
    // the collect flag is 1, and must not be taken for the collection's.
    const std::string& key = ctx.GetUniqueKey();
    logger_.Trace(
        "【{}】START:出金状況データ格納, CoinStatusCode {},BillStatusCode {},reqExchangeFlag {}",
        key, notice.CoinStatusCode, notice.BillStatusCode, reqExchangeFlag_.load());
    // Set before payoutRecordStep, because the booking in there depends on it.
    const bool forbidden = notice_rules::OutNoticeForbidsBalance(codesOf(notice));
    bookkeeping_.SetNoticeAmountUpdateNg(forbidden);
    if (forbidden)
        logger_.Debug("【{}】- デバイス有高更新_無", key);
    else
        logger_.Debug("【{}】- デバイス有高更新_有", key);

    payoutRecordStep(ctx, notice);
    logger_.Trace("【{}】END:出金状況データ格納", key);
    return reqCollectFlag_.load() == 1 && ofRunningCollection;
}

// Takes noticeOutMutex_ first and statusMutex_ second, so payout notices are handled one after the
// other; keep this order. Both stay locked through the booking, so no other handler sees the new
// record before its money is booked.
void CashEngineCore::payoutRecordStep(const KorContext& ctx, const OutStatus& notice) {
    const std::string& key = ctx.GetUniqueKey();
    std::lock_guard payouts(noticeOutMutex_);
    std::lock_guard lock(statusMutex_);
    logger_.Trace("【{}】START:korMoneyHandler noticeMutexControl", key);
    logger_.Debug("【{}】- CoinStatusCode={}, BillStatusCode={}", key, notice.CoinStatusCode,
                  notice.BillStatusCode);
    StatusOutdata record = korMoneyNoticeManager_.GetStatusOutData(ctx);
    // Without a matching rule the stored flags stay, but the id, counts and error are still taken
    // over on the next line. Deposits differ here: they copy the counts for certain codes only.
    if (const auto flags = notice_rules::OutDataFlags(codesOf(notice))) applyFlags(record, *flags);
    copyProgress(record, notice);
    logger_.Debug("【{}】- indataStatusOutdata={}", key, json::Printed(record));
    korMoneyNoticeManager_.UpdateStatusOutData(ctx, record);
    // Exactly one of the two branches books the payout, as the exchange step does its own booking.
    // Neither waits for a finished code: the bookkeeping is called for running notices too.
    if (reqExchangeFlag_.load() == 1)
        exchangeFromPayoutLocked(ctx, notice);
    else
        bookkeeping_.CalculationInfoSafeTbl(ctx, kBookPayout);
    logger_.Trace("【{}】END:korMoneyHandler noticeMutexControl", key);
    // Also needed after the exchange branch, which can return early at a cancel without having
    // updated the cash status.
    updateCashStatusLocked(ctx, notice.ErrorCode, notice.ErrorDetail, &notice.CashControlId);
}

// ---------------------------------------------------------------- collection data

void CashEngineCore::SensorCashctlNoticeCollectStatus(const KorContext& ctx,
                                                      const OutStatus& notice) {
    // Fills the collection record from a payout notice, for a collection carried out as a payout.
    // The record is stored but not published here; SetKormyNoticeCollectdata can send it.
    const std::string& key = ctx.GetUniqueKey();
    logger_.Trace("【{}】START:回収ステータス状況処理 ", key);
    logger_.Debug("【{}】- CoinStatusCode={}, BillStatusCode={}", key, notice.CoinStatusCode,
                  notice.BillStatusCode);
    // Must run without statusMutex_: the unit status handler needs that mutex to store the cleared
    // StatusExit this wait is looking for. Holding it here would make each wait run to its time
    // limit. The result is ignored, since the collection data is stored after a stop or a timeout
    // too.
    waitOutletCleared(ctx);
    {
        // Read after the wait: what others stored meanwhile is kept.
        std::lock_guard lock(statusMutex_);
        StatusCollectData record = korMoneyNoticeManager_.GetStatusCollectData(ctx);
        // The flags come from the rule for collections, not from OutDataFlags, because the same
        // payout codes are judged separately for a collection record.
        if (const auto flags = notice_rules::CollectFlagsFromPayout(codesOf(notice)))
            applyFlags(record, *flags);
        copyProgress(record, notice);
        korMoneyNoticeManager_.UpdateStatusCollectData(ctx, record);
        updateCashStatusLocked(ctx, record.ErrorCode, record.ErrorDetail, &record.CashControlId);
    }
    logger_.Trace("【{}】END:回収ステータス状況処理", key);
}

// Polls the stored cash status until nothing lies in the outlet any more. True means it was seen
// clear; false means the engine is stopping or the time limit passed. The first look comes after
// one poll interval, which gives a status notice that follows the payout time to arrive.
bool CashEngineCore::waitOutletCleared(const KorContext& ctx) {
    const std::string& key = ctx.GetUniqueKey();
    // The steady clock keeps the limit right when the system time is changed during the wait.
    const auto deadline = std::chrono::steady_clock::now() + outletWaitBound_;
    std::unique_lock wait(outletWaitMutex_);
    while (true) {
        // With a predicate, wait_for returns the predicate's value: true means stopping_ is set,
        // false means the interval ran out and it is time to look again. Spurious wake-ups are
        // absorbed by the predicate.
        if (outletWaitCv_.wait_for(wait, kOutletPoll, [this] { return stopping_; })) {
            logger_.Warn("【{}】- 出金口紙幣抜取待 停止のため回収データ格納", key);
            return false;
        }
        // The status is read without outletWaitMutex_, so whoever sets stopping_ is not held up by
        // that read, and the two locks are never nested. It is taken again at once because the
        // next wait_for needs it held.
        wait.unlock();
        const bool exit = korMoneyNoticeManager_.GetStatusCashData(ctx).StatusExit;
        wait.lock();
        // Tested before the deadline, so notes removed in the last round still count as removed.
        // With a limit of three seconds the looks come at about one, two and three seconds, and
        // the first one at or past the limit ends the wait.
        if (!exit) return true;
        if (std::chrono::steady_clock::now() >= deadline) {
            logger_.Warn(
                "【{}】- 出金口紙幣抜取待 {}秒経過 抜取済として回収データ格納", key,
                std::chrono::duration_cast<std::chrono::seconds>(outletWaitBound_).count());
            return false;
        }
        logger_.Debug("【{}】- 出金口紙幣抜取待", key);
    }
}

// Takes the collection's own closing data. Unlike the payout overload it does not wait for the
// outlet, and it holds statusMutex_ from start to end.
void CashEngineCore::SensorCashctlNoticeCollectStatus(const KorContext& ctx,
                                                      const CollectStatus& notice) {
    const std::string& key = ctx.GetUniqueKey();
    logger_.Trace("【{}】START:回収ステータス状況処理 ", key);
    std::lock_guard lock(statusMutex_);
    // For other codes the record, the booking and the collect flag are left alone, and just the
    // cash status is refreshed. The collection then stays open until a notice with fitting codes
    // arrives.
    if (cashctl::CollectRecordUpdated(notice.CoinStatusCode, notice.BillStatusCode)) {
        // The flags stay as the collection's last payout notice set them.
        StatusCollectData record = korMoneyNoticeManager_.GetStatusCollectData(ctx);
        copyProgress(record, notice);
        logger_.Debug("【{}】- indataStatusCollectdata = {}", key, json::Printed(record));
        const bool changed = korMoneyNoticeManager_.UpdateStatusCollectData(ctx, record);
        // What the collect phase took out left the unit: it is withdrawn, not a deposit.
        bookkeeping_.CalculationInfoSafeTbl(ctx, kBookCollect);
        // An equal record is not sent to the client twice. The change decides about publishing
        // only; the booking above and the flag below follow in either case.
        if (changed) publish(callbackNoticeCollectdata_, ctx, record);
        // Cleared last, after storing, booking and publishing, so whoever waits for the flag finds
        // the final collection data in place.
        SetFlagCollect(ctx, false);
    }
    updateCashStatusLocked(ctx, notice.ErrorCode, notice.ErrorDetail, &notice.CashControlId);
    logger_.Trace("【{}】END:回収ステータス状況処理", key);
}

// ---------------------------------------------------------------- balance notices

void CashEngineCore::SensorCashctlNoticeAmountStatus(const KorContext& ctx,
                                                     const AmountStatus& notice) {
    // Stores the balance the device reports and has it booked as the balance. Nothing is published
    // here; SetKormyNoticeAmountData does that.
    const std::string& key = ctx.GetUniqueKey();
    std::lock_guard lock(statusMutex_);
    StatusAmount record = korMoneyNoticeManager_.GetStatusAmountData(ctx);
    logger_.Trace(
        "【{}】START:有高ステータス状況処理 "
        "前回有高ステータス={},CoinStatusCode={},BillStatusCode={}",
        key, json::Printed(record), notice.CoinStatusCode, notice.BillStatusCode);
    // A notice whose codes do not qualify keeps the last balance, yet its error still reaches the
    // cash status below.
    if (notice_rules::BalanceNoticeStored(codesOf(notice))) {
        record.Amount = notice.Amount;
        record.CountTbl = notice.CountTbl;
        record.ExCountTbl = notice.ExCountTbl;
        record.ErrorCode = notice.ErrorCode;
        record.ErrorDetail = notice.ErrorDetail;
        korMoneyNoticeManager_.UpdateStatusAmountData(ctx, record);
        bookkeeping_.CalculationInfoSafeTbl(ctx, kBookBalance);
    }
    updateCashStatusLocked(ctx, notice.ErrorCode, notice.ErrorDetail, nullptr);
    logger_.Trace("【{}】END:有高ステータス状況処理", key);
}

// ---------------------------------------------------------------- exchange data

void CashEngineCore::SensorCashctlNoticeExchangeStatus(const KorContext& ctx,
                                                       const InStatus& notice) {
    // Entry for callers that do not hold statusMutex_. Code that already holds it, such as
    // depositNotice, must call the Locked variant directly, because locking again would block. The
    // codes are used as they come in; only depositNotice normalises them.
    std::lock_guard lock(statusMutex_);
    exchangeFromDepositLocked(ctx, notice);
}

void CashEngineCore::SensorCashctlNoticeExchangeStatus(const KorContext& ctx,
                                                       const OutStatus& notice) {
    std::lock_guard lock(statusMutex_);
    exchangeFromPayoutLocked(ctx, notice);
}

// Turns a deposit notice into the exchange record and plans what the exchange will pay out. The
// caller holds statusMutex_, which also guards both plan members.
void CashEngineCore::exchangeFromDepositLocked(const KorContext& ctx, const InStatus& notice) {
    const std::string& key = ctx.GetUniqueKey();
    logger_.Trace("【{}】START:SensorCashctlNoticeExchangeStatus", key);
    const CodePair codes = codesOf(notice);
    const bool finished = is(codes, cashctl::kDepositFinished, cashctl::kDepositFinished);
    StatusExchange record = korMoneyNoticeManager_.GetStatusExchangeData(ctx);
    // The unit repeated its count: booked and planned once (a second plan would be made on a
    // stock that holds the deposit already).
    if (finished && sameCountedDeposit(record, notice)) {
        logger_.Debug("【{}】- 両替入金完了通知 重複のため破棄", key);
        return;
    }
    record.CashControlId = notice.CashControlId;
    record.InOutType = kInOutDeposit;
    // Until both units have finished, the exchange counts as running and has no result. The empty
    // result is a third state beside success and failure, so a client does not mistake an open
    // exchange for a failed one.
    record.StatusAction = !finished;
    record.StatusResult = finished ? std::optional<bool>(true) : std::nullopt;
    record.Amount = notice.Amount;
    record.CountTbl = notice.CountTbl;
    record.ExCountTbl = notice.ExCountTbl;
    // Planned again at each notice, so the preview follows the money as it is inserted. It must
    // come before the booking below: the plan adds the deposit to the stock itself, and a stock
    // already holding it would count it twice.
    exchangePayoutPlan_ = plannedExchangeLocked(ctx, notice);
    logger_.Debug("【{}】- 両替金種別予定枚数 {}", key, json::Printed(exchangePayoutPlan_));
    // The record shows the folded plan, while the unfolded one stays in the member, where spare
    // coins keep entries of their own for the payout.
    record.ExchangeCountTbl = exchange_plan::Folded(exchangePayoutPlan_);
    // Only a finished count is kept for the payout, so ExchangePayoutPlan cannot hand out a plan
    // made from a half-counted deposit.
    if (finished) countedExchangePlan_ = exchangePayoutPlan_;
    // Each notice reports its own error: an earlier exchange's error is not carried on.
    record.ErrorCode = notice.ErrorCode;
    record.ErrorDetail = notice.ErrorDetail;
    // An error ends the exchange request, so it does not stay open on a deposit that cannot go on.
    if (!notice.ErrorCode.empty()) SetFlagExchange(ctx, false);
    const bool changed = korMoneyNoticeManager_.UpdateStatusExchangeData(ctx, record);
    // A failed deposit is booked too, as money may have entered the unit before the failure. Both
    // units must agree on the code.
    if (is(codes, cashctl::kDepositFailed, cashctl::kDepositFailed) || finished)
        bookkeeping_.CalculationInfoSafeTbl(ctx, kBookDeposit);
    // As soon as one unit reports finished, the record is stored but not published from here. With
    // the coin unit finished and the bill unit still counting, the client sees nothing new;
    // InStatusExchange can publish the stored deposit later.
    if (!either(codes, cashctl::kDepositFinished) && changed)
        publish(callbackNoticeExchangeStatusdata_, ctx, record);
    logger_.Trace("【{}】END:SensorCashctlNoticeExchangeStatus", key);
}

// Patterns 1 and 2 replace one inserted denomination by a fixed set of pieces. For the rest, the
// amount is broken down over the available pieces.
CountTbl16 CashEngineCore::plannedExchangeLocked(const KorContext& ctx, const InStatus& notice) {
    const int64_t pattern = exchangePattern_.load();
    if (pattern == 1 || pattern == 2)
        return exchange_plan::InMainEntries(singlePieceExchangeLocked(ctx));
    const CountTbl26 onHand = safeInfoManager_.GetSortInfo(ctx, kSortCashOnHand).Info.ExCountTbl;
    // The deposited pieces can be paid out again, so they belong to the stock the breakdown may
    // use. With three of a piece on hand and two more inserted, it may plan with five.
    const CountTbl26 stock = calculation::MoneyCalculation(onHand).Add(notice.ExCountTbl);
    const int64_t kind =
        exchangeTargetDevice_.load() == 1 ? calculation::kChangeBillsOnly : calculation::kChangeAll;
    // The spare coins the breakdown takes stay in their own entries: the payout pays them.
    return domain::ToCountTbl16(calculation::MoneyCalculation(stock).Exchange(notice.Amount, kind));
}

// Has three kinds of result: an empty table when there is no denomination to exchange, the
// inserted pieces themselves when the exchange is not possible, and otherwise the replacement
// plan. Giving back the inserted pieces means the client still gets the full value.
CountTbl10 CashEngineCore::singlePieceExchangeLocked(const KorContext& ctx) {
    const std::string& key = ctx.GetUniqueKey();
    // The counts come from the stored deposit record, not from the notice, so that record must
    // have been updated before this call.
    const StatusIndata deposit = korMoneyNoticeManager_.GetStatusInData(ctx);
    const CountTbl10 returned = exchange_plan::WithoutNegatives(deposit.CountTbl);
    // Yields an index into domain::Cash, not a money value, and gets the raw counts, including any
    // negative entries that the returned table leaves out.
    const std::optional<int> denomination = exchange_plan::ExchangedDenomination(deposit.CountTbl);
    if (!denomination) {
        logger_.Debug("【{}】- 入金0円", key);
        return {};
    }
    const domain::ExchangeData replacement =
        domain::GetExchangeData(domain::Cash[*denomination], exchangePattern_.load());
    if (!replacement.Found) {
        logger_.Error("【{}】- 両替対象外金種", key);
        return returned;
    }
    logger_.Debug("【{}】- exchangeCountTbl={}", key, json::Printed(replacement.CountTbl));
    const SortInfoTbl onHand = safeInfoManager_.GetSortInfo(ctx, kSortCashOnHand).Info;
    logger_.Debug("【{}】両替時 金庫情報", key);
    safeInfoManager_.OutputLogSafeInfoExCountTbl(ctx);
    // Once the deposit has ended its money is in the stock; the counts from before it stay.
    if (deposit.StatusAction) beforeExchangeSafe_ = exchange_plan::PayableCounts(onHand.ExCountTbl);
    logger_.Debug("【{}】両替 入金前有高 c.beforeExchangeSafe={}", key,
                  json::Printed(beforeExchangeSafe_));
    // Compared with the stock from before the deposit, so the inserted pieces do not count as
    // change. Were the current stock used after the deposit is booked, an exchange could look
    // possible only because of the money it is meant to replace.
    if (!exchange_plan::Covers(beforeExchangeSafe_, replacement.CountTbl)) {
        logger_.Debug("【{}】- 釣銭可能枚数から両替不可", key);
        return returned;
    }
    return exchange_plan::WithoutNegatives(
        exchange_plan::ReplacementPlan(deposit.CountTbl, *denomination, replacement.CountTbl));
}

// Moves the exchange record from its deposit phase to its payout phase and decides when the
// exchange is over. The caller holds statusMutex_. The stored record is examined first, as the old
// values tell whether a deposit was kept or a cancel was already closed, and they are overwritten
// further down.
void CashEngineCore::exchangeFromPayoutLocked(const KorContext& ctx, const OutStatus& notice) {
    const std::string& key = ctx.GetUniqueKey();
    logger_.Trace("【{}】START:SensorCashctlNoticeExchangeStatus", key);
    const CodePair codes = codesOf(notice);
    const bool finished = is(codes, cashctl::kPayoutFinished, cashctl::kPayoutFinished);
    // A payout the unit ended short ends the exchange as well, unsuccessfully: left running,
    // it would hold the exchange open for good.
    const bool failed = is(codes, cashctl::kPayoutFailed, cashctl::kPayoutFailed);
    const bool ended = finished || failed;
    StatusExchange record = korMoneyNoticeManager_.GetStatusExchangeData(ctx);
    const std::string exchangeId = exchangeCashControlId();
    const bool cancel = sequence_.load() == domain::sequence::kExchangeCancel;
    // The unit counted the deposit at a confirm it answered late and gave nothing back at
    // the cancel: the exchange still pays it out, so this notice ends nothing.
    const bool keptDeposit = record.InOutType == kInOutDeposit &&
                             record.CashControlId == notice.CashControlId &&
                             record.StatusResult == std::optional<bool>(true) && record.Amount != 0;
    // Returns before anything is stored, so the record, both plans and the exchange flag stay and
    // the payout can still follow. All conditions count: if some money was given back, or the
    // stored deposit has another id or is zero, the notice is handled as a normal end.
    if (cancel && ended && notice.Amount == 0 && keptDeposit) {
        logger_.Debug("【{}】- 両替取消 返却なし: 計数済みの入金を両替する", key);
        return;
    }
    // A cancel with nothing to give back gets no running payout notice: its finished one
    // closes the exchange instead, or the client would wait for the close forever.
    const bool closedAlready =
        record.InOutType == kInOutPayout && !record.StatusAction &&
        record.CashControlId == (exchangeId.empty() ? notice.CashControlId : exchangeId);
    // The id of the exchange wins over the one in the notice, so the client sees one id from
    // deposit to payout. The notice's id is the fallback when no exchange id is set.
    record.CashControlId = exchangeId.empty() ? notice.CashControlId : exchangeId;
    record.InOutType = kInOutPayout;
    // One running unit is enough, so this branch is tested before the end. Codes that fit neither
    // branch leave the stored flags unchanged.
    if (either(codes, cashctl::kPayoutRunning)) {
        // A cancelled exchange pays the deposit back: its first payout notice ends it.
        record.StatusAction = !cancel;
        record.StatusResult = cancel ? std::optional<bool>(true) : std::nullopt;
    } else if (ended) {
        record.StatusAction = false;
        // A finished payout stores true, one that ended short stores false. Both end the action.
        record.StatusResult = finished;
    }
    record.Amount = notice.Amount;
    record.CountTbl = notice.CountTbl;
    record.ExCountTbl = notice.ExCountTbl;
    // Once a payout notice is processed, nothing is left to plan, so the record and both members
    // are emptied together. Whoever needs ExchangePayoutPlan must fetch it before that.
    record.ExchangeCountTbl = {};
    exchangePayoutPlan_ = {};
    countedExchangePlan_ = {};
    record.ErrorCode = notice.ErrorCode;
    record.ErrorDetail = notice.ErrorDetail;
    if (!notice.ErrorCode.empty()) SetFlagExchange(ctx, false);
    const bool changed = korMoneyNoticeManager_.UpdateStatusExchangeData(ctx, record);
    // Booked whether or not the record changed, and before the client is told, so a balance asked
    // for after the publication already includes this payout.
    bookkeeping_.CalculationInfoSafeTbl(ctx, kBookPayout);
    // An ended payout is published by the handler that completes the exchange.
    const bool cancelCloses = cancel && ended && !closedAlready;
    // Example: a cancel gives back nothing and its first notice is a finished one. The stored
    // record is still a deposit, so closedAlready is false and the end is published here. Had a
    // running notice come first, the record would already be a payout with StatusAction false and
    // the same id; the finished one is then not sent a second time.
    if ((!(either(codes, cashctl::kPayoutFinished) || failed) || cancelCloses) && changed)
        publish(callbackNoticeExchangeStatusdata_, ctx, record);
    updateCashStatusLocked(ctx, notice.ErrorCode, notice.ErrorDetail, &notice.CashControlId);
    // Done after storing and booking, and for a failed payout too, since an exchange flag left set
    // would send later deposits and payouts down the exchange path.
    if (ended) SetFlagExchange(ctx, false);
    logger_.Trace("【{}】END:SensorCashctlNoticeExchangeStatus", key);
}

// ---------------------------------------------------------------- unit status

void CashEngineCore::SensorCashctlNoticeStatus(const KorContext& ctx, const NoticeStatus& notice) {
    // Merges the reports of the coin and the bill unit into the one stored cash status. It is also
    // where StatusExit is refreshed, which waitOutletCleared polls for.
    const std::string& key = ctx.GetUniqueKey();
    logger_.Trace("【{}】START:korMoneyHandler SensorCashctlNoticeStatus stuInfo={}", key,
                  json::Printed(notice));
    const NoticeStatusTbl& coin = notice.CoinStatusTbl;
    const NoticeStatusTbl& bill = notice.BillStatusTbl;
    {
        std::lock_guard lock(statusMutex_);
        StatusCash status = korMoneyNoticeManager_.GetStatusCashData(ctx);
        // As true means no error, the whole is good only when both units are.
        status.StatusError = coin.StatusError && bill.StatusError;
        // The bill unit's error wins when both have one. If only the coin unit fails,
        // bill.StatusError is true and the coin error is taken; if both are good, the coin unit's
        // error fields are copied.
        const NoticeStatusTbl& errorUnit = bill.StatusError ? coin : bill;
        status.ErrorCode = errorUnit.ErrorCode;
        status.ErrorDetail = errorUnit.ErrorDetail;
        // The cover state holds only if both units report it, whereas insert, exit and reject box
        // below are set as soon as one unit reports them. Money in either outlet therefore keeps
        // the status at "exit".
        status.StatusCover = coin.StatusCover && bill.StatusCover;
        status.StatusInsert = coin.StatusInsert || bill.StatusInsert;
        status.StatusExit = coin.StatusExit || bill.StatusExit;
        status.StatusRjbox = coin.StatusRjbox || bill.StatusRjbox;
        // Copied field by field, so whatever else the stored unit tables hold stays unchanged.
        status.BillStatusTbl.StatusUnitSet = bill.StatusUnitSet;
        status.BillStatusTbl.StatusInCassette = bill.StatusInCassette;
        status.BillStatusTbl.StatusOutCassette = bill.StatusOutCassette;
        status.CoinStatusTbl.StatusUnitSet = coin.StatusUnitSet;
        status.CoinStatusTbl.StatusInCassette = coin.StatusInCassette;
        status.CoinStatusTbl.StatusOutCassette = coin.StatusOutCassette;
        const auto texts =
            firstEntries<std::array<std::string, kDeviceStatusTexts>>(notice.DeviceStatusInfoTbl);
        status.DeviceStatusInfoTbl.emplace(texts.begin(), texts.end());
        const auto warnings =
            firstEntries<std::array<int64_t, kWarningValues>>(notice.WarningInfoTbl);
        status.WarningInfoTbl.emplace(warnings.begin(), warnings.end());
        logger_.Debug("【{}】- StatusCover {}", key, status.StatusCover);
        setKormyNoticeStatusLocked(ctx, status);
    }
    logger_.Trace("【{}】END:korMoneyHandler SensorCashctlNoticeStatus", key);
}

// ---------------------------------------------------------------- results

void CashEngineCore::RecvCashctlALLRequest(const KorContext& ctx, const CashctlResult& result) {
    // Takes the answer to any request and carries its outcome into the cash status. The visitor is
    // compiled once per answer type, so each type contributes just the fields it has.
    const std::string& key = ctx.GetUniqueKey();
    logger_.Trace("【{}】START:korMoneyHandler RecvCashctlALLRequest", key);
    std::visit([&](const auto& r) { logger_.Debug("【{}】- recvInfo {}", key, json::Printed(r)); },
               result);
    {
        std::lock_guard lock(statusMutex_);
        StatusCash status = korMoneyNoticeManager_.GetStatusCashData(ctx);
        std::visit(
            [&](const auto& r) {
                using R = std::decay_t<decltype(r)>;
                // Types without an id skip this branch at compile time and keep the stored id. The
                // set-amount answer is named separately so that it is covered without relying on
                // the common base.
                if constexpr (std::is_base_of_v<CashctlIdResult, R> ||
                              std::is_same_v<R, ResultCashctlSetAmount>)
                    status.CashControlId = r.CashControlId;
                // The out-stop answer says nothing about the cash status.
                if constexpr (!std::is_same_v<R, ResultOutStop>) {
                    // Result and StatusError have the same sense, true for good, so the value is
                    // copied as it is. On success the error texts are emptied, even if the answer
                    // brought some.
                    status.StatusError = r.Result;
                    status.ErrorCode = r.Result ? std::string() : r.ErrorCode;
                    status.ErrorDetail = r.Result ? std::string() : r.ErrorDetail;
                }
            },
            result);
        setKormyNoticeStatusLocked(ctx, status);
    }
    logger_.Trace("【{}】END:korMoneyHandler RecvCashctlALLRequest", key);
}

// The same error handling as for the other answers, but the stored cash control id stays as it is.
void CashEngineCore::RecvRequestReportSafeInfo(const KorContext& ctx,
                                               const ResultReportSafeInfo& result) {
    const std::string& key = ctx.GetUniqueKey();
    logger_.Trace("【{}】START:korMoneyHandler RecvRequestReportSafeInfo", key);
    {
        std::lock_guard lock(statusMutex_);
        StatusCash status = korMoneyNoticeManager_.GetStatusCashData(ctx);
        status.StatusError = result.Result;
        if (result.Result) {
            status.ErrorCode.clear();
            status.ErrorDetail.clear();
        } else {
            // The texts come from outside the engine, so they are escaped for the log. The status
            // gets them unescaped.
            logger_.Error("【{}】- {} {}", key, lib::Escaped(result.ErrorCode),
                          lib::Escaped(result.ErrorDetail));
            status.ErrorCode = result.ErrorCode;
            status.ErrorDetail = result.ErrorDetail;
        }
        setKormyNoticeStatusLocked(ctx, status);
    }
    logger_.Trace("【{}】END:korMoneyHandler RecvRequestReportSafeInfo", key);
}

// Carries the printing progress into the report record, which is published only if it changed.
void CashEngineCore::RecvPrintALLRequest(const KorContext& ctx, const PrintStatus& status) {
    const std::string& key = ctx.GetUniqueKey();
    logger_.Trace("【{}】START: korMoneyHandler RecvPrintALLRequest", key);
    {
        std::lock_guard lock(statusMutex_);
        StatusReport report = korMoneyNoticeManager_.GetStatusReportData(ctx);
        report.StatusPrint = status.StatusPrint;
        report.CountPlan = status.CountPlan;
        report.CountEnd = status.CountEnd;
        // StatusResult counts only once printing has finished. Before that the result stays empty,
        // so a client does not read a false from a running print as a failure.
        report.StatusResult = status.StatusPrint == kStatusPrintFinished
                                  ? std::optional<bool>(status.StatusResult)
                                  : std::nullopt;
        setKormyNoticeReportStatusdataLocked(ctx, report);
    }
    logger_.Trace("【{}】END:korMoneyHandler RecvPrintALLRequest", key);
}

void CashEngineCore::setKormyNoticeReportStatusdataLocked(const KorContext& ctx,
                                                          const StatusReport& report) {
    const std::string& key = ctx.GetUniqueKey();
    logger_.Trace("【{}】START:入出金レポート印刷ステータス通知 送信判定", key);
    // The caller holds statusMutex_, so reports go out in the order they were stored, and a
    // repeated equal status is not sent.
    if (korMoneyNoticeManager_.UpdateStatusReportData(ctx, report))
        publish(callbackNoticeReportStatusdata_, ctx, report);
    logger_.Trace("【{}】END:入出金レポート印刷ステータス通知 送信判定", key);
}

// ---------------------------------------------------------------- records of the engine's own

void CashEngineCore::SensorFailedNoticeOutData(const KorContext& ctx) {
    // Ends a payout that could not be made with a shortage error, without a device notice. The
    // client would otherwise get no end for its request.
    const std::string& key = ctx.GetUniqueKey();
    logger_.Trace("【{}】START:取引出金失敗 出金ステータス通知 判定", key);
    const ErrorCodeDetail error = errorMng_.GetErrorInfo(kErrorTypeShortage);
    // Started from an empty record instead of the stored one, so amounts and counts of an earlier
    // payout do not appear in the failure.
    StatusOutdata record;
    record.CashControlId = kOutCashId;
    record.StatusAction = false;
    record.StatusResult = false;
    record.ErrorCode = error.ErrCode;
    record.ErrorDetail = error.ErrDetail;
    {
        std::lock_guard lock(statusMutex_);
        korMoneyNoticeManager_.UpdateStatusOutData(ctx, record);
        // Sent even if an equal failure is already stored: each failed request needs its own
        // answer.
        publish(callbackNoticeOutdata_, ctx, record);
    }
    logger_.Trace("【{}】END:取引出金失敗 出金ステータス通知 判定", key);
}

// Closes a collection that has nothing to take out as a success with an empty record. No booking
// is called, as no money moved.
void CashEngineCore::SensorZeroNoticeCollect(const KorContext& ctx) {
    const std::string& key = ctx.GetUniqueKey();
    logger_.Trace("【{}】START:回収ステータス通知(0円) 送信判定", key);
    StatusCollectData record;
    record.CashControlId = kOutCashId;
    record.StatusAction = false;
    record.StatusResult = true;
    {
        std::lock_guard lock(statusMutex_);
        korMoneyNoticeManager_.UpdateStatusCollectData(ctx, record);
        publish(callbackNoticeCollectdata_, ctx, record);
    }
    // Cleared after the result is stored and published, so the collection does not count as ended
    // before its record is there.
    SetFlagCollect(ctx, false);
    logger_.Trace("【{}】END:回収ステータス通知(0円) 送信判定", key);
}

// Tells the client about a collection from the overflow box alone. The record is published but not
// stored, and nothing is booked here.
void CashEngineCore::SensorOverflowOnlyNoticeCollect(const KorContext& ctx, int64_t amount,
                                                     const CountTbl10& countTbl,
                                                     const CountTbl26& exCountTbl) {
    const std::string& key = ctx.GetUniqueKey();
    logger_.Trace("【{}】START:回収ステータス通知(回収庫) 送信判定", key);
    if (collectCallbackRegistered()) {
        StatusCollectData record;
        // Takes over the stored collection's id, so the client can match the message to the
        // collection it asked for.
        record.CashControlId = korMoneyNoticeManager_.GetStatusCollectData(ctx).CashControlId;
        record.StatusAction = false;
        record.StatusResult = true;
        record.Amount = amount;
        record.CountTbl = countTbl;
        record.ExCountTbl = exCountTbl;
        publish(callbackNoticeCollectdata_, ctx, record);
    }
    logger_.Trace("【{}】END:回収ステータス通知(回収庫) 送信判定", key);
}

// ---------------------------------------------------------------- set-amount completion

bool CashEngineCore::RecvSetAmountNoticeAmountStatus(const KorContext& ctx,
                                                     const AmountStatus& status,
                                                     int64_t requestType) {
    // Expresses a set amount as a deposit plus a payout: the balance from before is compared with
    // the new one, and each side passes through the same handler as a device notice. Both are sent
    // even when one side is zero.
    const std::string& key = ctx.GetUniqueKey();
    logger_.Trace("【{}】START:有高からの入金出金枚数算出 onlyAmountChangeSequence={}", key,
                  requestType);
    const TempAmountData before = GetTempAmountData();
    logger_.Debug("【{}】- tempAmountData={}", key, json::Printed(before));
    CountTbl10 afterCounts = status.CountTbl;
    CountTbl26 afterEx = status.ExCountTbl;
    const SortInfoTbl logical = safeInfoManager_.GetLogicalCashAvailable(ctx);
    // When the totals differ, the engine's logical balance replaces the reported counts for the
    // comparison. With equal totals the device's counts are used, even if their pieces are spread
    // differently.
    if (logical.Amount != status.Amount) {
        afterCounts = logical.CountTbl;
        afterEx = logical.ExCountTbl;
    }
    const BalanceChange change =
        SplitBalanceChange(before.CountTbl, before.ExCountTbl, afterCounts, afterEx);

    InStatus deposit;
    deposit.CashControlId = kSetAmountIndataId;
    // The finished code for both units makes depositNotice treat this as a completed deposit; with
    // another code the money would be recorded but not booked.
    deposit.CoinStatusCode = deposit.BillStatusCode = cashctl::kDepositFinished;
    deposit.Amount = change.Deposit.Amount;
    deposit.CountTbl = change.Deposit.CountTbl;
    deposit.ExCountTbl = change.Deposit.ExCountTbl;
    deposit.ErrorCode = status.ErrorCode;
    deposit.ErrorDetail = status.ErrorDetail;
    // Every set amount's deposit carries the same id: an equal second one is still new money.
    depositNotice(ctx, deposit, true);

    OutStatus payout;
    payout.CashControlId = kSetAmountOutdataId;
    payout.CoinStatusCode = payout.BillStatusCode = cashctl::kPayoutFinished;
    payout.Amount = change.Payout.Amount;
    payout.CountTbl = change.Payout.CountTbl;
    payout.ExCountTbl = change.Payout.ExCountTbl;
    payout.ErrorCode = status.ErrorCode;
    payout.ErrorDetail = status.ErrorDetail;
    // The set amount's own payout, never a collection's.
    SensorCashctlNoticeOutStatus(ctx, payout, false);

    {
        // Writes the payout's amounts and error once more, while the id and flags stay as stored.
        // The block ends before the balance notice below, which locks statusMutex_ itself.
        std::lock_guard lock(statusMutex_);
        StatusOutdata record = korMoneyNoticeManager_.GetStatusOutData(ctx);
        record.Amount = change.Payout.Amount;
        record.CountTbl = change.Payout.CountTbl;
        record.ExCountTbl = change.Payout.ExCountTbl;
        record.ErrorCode = status.ErrorCode;
        record.ErrorDetail = status.ErrorDetail;
        korMoneyNoticeManager_.UpdateStatusOutData(ctx, record);
    }
    // Comes after the deposit and the payout, so the reported balance is stored last. It passes
    // the device's own figures, not the logical ones used for the comparison.
    SensorCashctlNoticeAmountStatus(ctx, status);

    // Without a split for this sequence the sales figures are left alone. Taken once per
    // completion, after the movements and the balance are booked.
    if (const auto split = TakeSalesSplit(domain::sequence::kUnreturnedAndSalesCollect)) {
        logger_.Debug("【{}】- 売上金更新実行", key);
        std::lock_guard lock(statusMutex_);
        bookkeeping_.SetCollectSales(ctx, split->SalesAmount,
                                     domain::ToCountTbl10(split->SalesExCountTbl),
                                     split->SalesExCountTbl);
    }
    logger_.Trace("【{}】END:有高からの入金出金枚数算出", key);
    return true;
}

// ---------------------------------------------------------------- publishing decisions

void CashEngineCore::SetKormyNoticeIndata(const KorContext& ctx, bool send) {
    // Sends the stored deposit record as it stands; depositNotice stores it without publishing.
    // With send false nothing but the trace is written. Reading and publishing under one lock
    // keeps an older record from going out after a newer one.
    const std::string& key = ctx.GetUniqueKey();
    logger_.Trace("【{}】START:入金ステータス通知 送信判定 送信={}", key, send);
    if (send) {
        std::lock_guard lock(statusMutex_);
        publish(callbackNoticeIndata_, ctx, korMoneyNoticeManager_.GetStatusInData(ctx));
    }
    logger_.Trace("【{}】END:入金ステータス通知 送信判定", key);
}

// The payout counterpart: payoutRecordStep does not publish, so its caller decides through this
// method whether the client is told.
void CashEngineCore::SetKormyNoticeOutdata(const KorContext& ctx, bool send) {
    const std::string& key = ctx.GetUniqueKey();
    logger_.Trace("【{}】START:出金ステータス通知 送信判定 送信={}", key, send);
    if (send) {
        std::lock_guard lock(statusMutex_);
        publish(callbackNoticeOutdata_, ctx, korMoneyNoticeManager_.GetStatusOutData(ctx));
    }
    logger_.Trace("【{}】END:出金ステータス通知 送信判定", key);
}

void CashEngineCore::SetKormyNoticeCollectdata(const KorContext& ctx, bool send) {
    const std::string& key = ctx.GetUniqueKey();
    logger_.Trace("【{}】START:回収ステータス通知 送信判定 送信={}", key, send);
    if (send) {
        std::lock_guard lock(statusMutex_);
        publish(callbackNoticeCollectdata_, ctx, korMoneyNoticeManager_.GetStatusCollectData(ctx));
    }
    logger_.Trace("【{}】END:回収ステータス通知 送信判定", key);
}

// Can deliver the exchange states that the deposit and payout steps store but hold back, such as a
// finished payout.
void CashEngineCore::SetKormyNoticeExchangedata(const KorContext& ctx, bool send) {
    const std::string& key = ctx.GetUniqueKey();
    logger_.Trace("【{}】START:両替ステータス通知 送信判定 送信={}", key, send);
    if (send) {
        std::lock_guard lock(statusMutex_);
        publish(callbackNoticeExchangeStatusdata_, ctx,
                korMoneyNoticeManager_.GetStatusExchangeData(ctx));
    }
    logger_.Trace("【{}】END:両替ステータス通知 送信判定", key);
}

void CashEngineCore::SetKormyNoticeAmountData(const KorContext& ctx) {
    const std::string& key = ctx.GetUniqueKey();
    logger_.Trace("【{}】START:有高ステータス通知 送信判定", key);
    {
        std::lock_guard lock(statusMutex_);
        publish(callbackNoticeAmountData_, ctx, korMoneyNoticeManager_.GetStatusAmountData(ctx));
    }
    logger_.Trace("【{}】END:有高ステータス通知 送信判定", key);
}

// Returns the plan fixed by the finished deposit count. It is empty before that count and again
// after a payout notice or a failed payout has been handled.
CountTbl16 CashEngineCore::ExchangePayoutPlan(const KorContext&) {
    std::lock_guard lock(statusMutex_);
    return countedExchangePlan_;
}

// Recognises a repeated final count. The id alone would not do, so amount and detailed counts must
// match too. Once a payout has begun, InOutType is no longer the deposit's and nothing matches any
// more.
bool CashEngineCore::sameCountedDeposit(const StatusExchange& stored, const InStatus& notice) {
    return stored.InOutType == kInOutDeposit && !stored.StatusAction &&
           stored.StatusResult == std::optional<bool>(true) &&
           stored.CashControlId == notice.CashControlId && stored.Amount == notice.Amount &&
           stored.ExCountTbl == notice.ExCountTbl;
}

// Ends the deposit phase and always publishes, even if StatusAction was already false: the
// finished count was stored earlier without being sent. Result, counts and plan stay, as the
// payout still needs them.
void CashEngineCore::InStatusExchange(const KorContext& ctx) {
    logger_.Trace("【{}】START:InStatusExchange", ctx.GetUniqueKey());
    std::lock_guard lock(statusMutex_);
    StatusExchange record = korMoneyNoticeManager_.GetStatusExchangeData(ctx);
    record.StatusAction = false;
    korMoneyNoticeManager_.UpdateStatusExchangeData(ctx, record);
    publish(callbackNoticeExchangeStatusdata_, ctx, record);
}

// Closes the exchange when its payout could not be made. The exchange and the payout record change
// and go out under one lock, so no notice can slip between them and leave one open.
void CashEngineCore::ExchangePayoutFailed(const KorContext& ctx, const ErrorCodeDetail& error) {
    logger_.Warn("【{}】両替 払出失敗 {} {}", ctx.GetUniqueKey(), lib::Escaped(error.ErrCode),
                 lib::Escaped(error.ErrDetail));
    {
        std::lock_guard lock(statusMutex_);
        StatusExchange exchange = korMoneyNoticeManager_.GetStatusExchangeData(ctx);
        exchange.InOutType = kInOutPayout;
        exchange.StatusAction = false;
        exchange.StatusResult = false;
        // The stored figures still describe the deposit. They are cleared so that the failed
        // payout does not appear to have paid that amount.
        exchange.Amount = 0;
        exchange.CountTbl = {};
        exchange.ExCountTbl = {};
        exchange.ExchangeCountTbl = {};
        exchange.ErrorCode = error.ErrCode;
        exchange.ErrorDetail = error.ErrDetail;
        exchangePayoutPlan_ = {};
        countedExchangePlan_ = {};
        korMoneyNoticeManager_.UpdateStatusExchangeData(ctx, exchange);
        publish(callbackNoticeExchangeStatusdata_, ctx, exchange);
        StatusOutdata payout;
        // The payout record gets the exchange's id, so the client can tie both messages to the
        // same exchange.
        payout.CashControlId = exchange.CashControlId;
        payout.StatusAction = false;
        payout.StatusResult = false;
        payout.ErrorCode = error.ErrCode;
        payout.ErrorDetail = error.ErrDetail;
        korMoneyNoticeManager_.UpdateStatusOutData(ctx, payout);
        publish(callbackNoticeOutdata_, ctx, payout);
    }
    // Cleared only after both failures are stored and published, and outside statusMutex_.
    SetFlagExchange(ctx, false);
}

// ---------------------------------------------------------------- bookkeeping

void CashEngineCore::SetCollectSales(const KorContext& ctx, int64_t amount,
                                     const CountTbl10& countTbl, const CountTbl26& exCountTbl) {
    // Takes statusMutex_ because the notice handlers call the same bookkeeping under it. Code that
    // already holds the mutex calls the bookkeeping directly, as the set-amount completion does.
    std::lock_guard lock(statusMutex_);
    bookkeeping_.SetCollectSales(ctx, amount, countTbl, exCountTbl);
}

void CashEngineCore::SetOverflowCollectSales(const KorContext& ctx, bool update, int64_t amount,
                                             const CountTbl10& countTbl,
                                             const CountTbl26& exCountTbl) {
    std::lock_guard lock(statusMutex_);
    bookkeeping_.SetOverflowCollectSales(ctx, update, amount, countTbl, exCountTbl);
}

void CashEngineCore::InitialDiscrepantOn(bool shouldChangeCheck) {
    bookkeeping_.InitialDiscrepantOn(shouldChangeCheck);
}

void CashEngineCore::InitialDiscrepanctStartOne() {
    bookkeeping_.InitialDiscrepanctStartOne();
}
