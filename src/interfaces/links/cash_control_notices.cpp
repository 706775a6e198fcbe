// The device notices of the cash-control link: progress of deposits, payouts and
// collections, the device balance and the unit state. Each goes into the cash engine;
// the link tells the handler of the step in progress when the device step has finished.

#include "domain/cashctl_status_codes.h"
#include "domain/money.h"
#include "domain/sequence_details.h"
#include "interfaces/links/cash_control_link.h"
#include "pkg/lib/scope_exit.h"

namespace {

namespace codes = domain::cashctl;
namespace seq = domain::sequence;
namespace finish = cashctl_finish;

// Error types of undecodable notices.
constexpr int64_t kErrorInStatus = 1;
constexpr int64_t kErrorOutStatus = 2;
constexpr int64_t kErrorCollectStatus = 3;
constexpr int64_t kErrorAmountStatus = 4;
constexpr int64_t kErrorStatus = 5;
// How long a balance that came before its operation's count waits for it.
constexpr auto kBalanceAheadBound = std::chrono::seconds(10);
// How long a notice of an unknown operation waits for a start's answer still on its way.
constexpr auto kStartAnswerBound = std::chrono::seconds(2);

bool both(int64_t coin, int64_t bill, int64_t code) {
    return coin == code && bill == code;
}

bool depositEnded(int64_t code) {
    return code == codes::kDepositFinished || code == codes::kDepositFailed;
}

bool isOneOf(int64_t value, std::initializer_list<int64_t> values) {
    for (int64_t v : values)
        if (v == value) return true;
    return false;
}

// Both units report the step ended (finished or failed), not running or in between.
bool endsStep(const CashctlProgress& notice) {
    const auto ended = [](int64_t code) {
        return !codes::IsStepRunning(code) && !codes::IsIntermediate(code);
    };
    return ended(notice.CoinStatusCode) && ended(notice.BillStatusCode);
}

// The steps of a collection that pay money out of the unit.
bool collectionPayoutStep(int64_t sequence) {
    return isOneOf(sequence,
                   {seq::kMiddleCollectOutStart, seq::kMiddleCollectOutStop,
                    seq::kFullCollectOutStart, seq::kFullCollectOutStop, seq::kSalesCollect});
}

// The steps that end with the unit's count of a deposit: a payout notice of the same intake
// then is an earlier cancel's late return, which does not end them.
bool depositCountStep(int64_t sequence) {
    return isOneOf(sequence, {seq::kTradeInConfirm, seq::kTradeInEndBills, seq::kTradeInEndCoins,
                              seq::kReverseExchangeIndata, seq::kGivenCountsExchangeConfirm,
                              seq::kAddReplenishConfirm, seq::kInitialReplenishConfirm});
}

// The steps of a set amount: the unit's payout notices while one runs are its own.
bool setAmountStep(int64_t sequence) {
    return isOneOf(sequence, {seq::kRejectBoxCollect, seq::kUnreturnedBoxCollect,
                              seq::kManualSetAmount, seq::kSetAmountRunning});
}

// The START line now, the END line on every way out. Declared after the notice lock, so
// the END line is written before the lock is released.
class NoticeTrace {
  public:
    NoticeTrace(LoggerRepository& logger, const KorContext& ctx, const char* topicName)
        : logger_(logger), ctx_(ctx), topicName_(topicName) {
        logger_.Trace("【{}】START:通知受信 [現金入出金制御] {}", ctx_.GetUniqueKey(), topicName_);
    }
    ~NoticeTrace() {
        logger_.Trace("【{}】END:通知受信 [現金入出金制御] {}", ctx_.GetUniqueKey(), topicName_);
    }
    NoticeTrace(const NoticeTrace&) = delete;
    NoticeTrace& operator=(const NoticeTrace&) = delete;

  private:
    LoggerRepository& logger_;
    const KorContext& ctx_;
    const char* topicName_;
};

}  // namespace

template <class Notice>
bool CashControlLink::decodeNotice(const KorContext& ctx, const char* topicName,
                                   const std::string& body, int64_t errorType, Notice& out) {
    const json::DecodeResult decoded = json::Decode(body, out);
    // A body without the unit codes, or with money no unit can hold or move, is as
    // unreadable as a broken body: none of it is booked.
    std::string error = decoded.Ok() ? domain::cashctl::MissingUnitCodes(body) : decoded.error;
    if (error.empty()) error = domain::cashctl::ImplausibleMoney(out);
    if (error.empty()) return true;
    logger_.Error("【{}】- Topic={} err={}", ctx.GetUniqueKey(), domain::cashctl::Topic(topicName),
                  lib::Escaped(error));
    raiseError(ctx, errorType);
    return false;
}

std::optional<DeviceOperations::NoticeOwner> CashControlLink::ownerOf(
    const KorContext& ctx, const CashctlProgress& notice) {
    auto owner = korMoneyHandler_.DeviceNoticeOwner(ctx, notice.CashControlId);
    // The answer naming the operation may come right behind its notice (both held up by a
    // broker restart, say): the notice waits for it rather than be taken for a stray.
    if (!owner && korMoneyHandler_.DeviceWaitForStartAnswer(kStartAnswerBound))
        owner = korMoneyHandler_.DeviceNoticeOwner(ctx, notice.CashControlId);
    if (!owner)
        logger_.Warn("【{}】- 通知破棄 cashControlId={} (開始した取引でない)", ctx.GetUniqueKey(),
                     lib::Escaped(notice.CashControlId));
    return owner;
}

bool CashControlLink::noteStepEnded(const CashctlProgress& notice,
                                    const DeviceOperations::NoticeOwner& owner) {
    if (!owner.current || !endsStep(notice)) return false;
    stepEndedFor_ = notice.CashControlId;
    stepEndedRequests_ = trackedRequests_.load();
    return true;
}

bool CashControlLink::balanceEndsCurrentStep(const KorContext& ctx,
                                             std::optional<int64_t> ownStep) {
    // A step ended before the last request to the unit is not the running step.
    std::string id = std::exchange(stepEndedFor_, {});
    if (stepEndedRequests_ != trackedRequests_.load()) id.clear();
    const auto owner = id.empty() ? std::nullopt : korMoneyHandler_.DeviceNoticeOwner(ctx, id);
    if (owner && owner->current && (!ownStep || owner->step == *ownStep)) return true;
    logger_.Debug("【{}】- 有高通知 実行中の取引の完了でない", ctx.GetUniqueKey());
    return false;
}

bool CashControlLink::repeatsLastFinal(const CashctlProgress& notice, const char* topicName) {
    const std::string operation = fmt::format("{}|{}|", topicName, notice.CashControlId);
    if (!endsStep(notice)) {
        if (lastFinal_.rfind(operation, 0) == 0) lastFinal_.clear();
        return false;
    }
    std::string key = fmt::format("{}{}|{}|{}|", operation, notice.CoinStatusCode,
                                  notice.BillStatusCode, notice.Amount);
    for (int64_t n : notice.ExCountTbl) key += std::to_string(n) + ",";
    const uint64_t requests = trackedRequests_.load();
    if (key == lastFinal_ && requests == lastFinalRequests_) return true;
    lastFinal_ = std::move(key);
    lastFinalRequests_ = requests;
    return false;
}

bool CashControlLink::runsAfterItsEnd(const CashctlProgress& notice, const char* topicName) {
    if (endsStep(notice) || trackedRequests_.load() != lastFinalRequests_) return false;
    return lastFinal_.rfind(fmt::format("{}|{}|", topicName, notice.CashControlId), 0) == 0;
}

bool CashControlLink::balanceAheadOfCount(const KorContext& ctx, int64_t sequence,
                                          const AmountStatus& notice) {
    if (!codes::EitherBalanceCounted(notice.CoinStatusCode, notice.BillStatusCode)) return false;
    if (sequence == seq::kSetAmountRunning) return false;  // a set amount's balance is its own
    const bool ended = !stepEndedFor_.empty() && stepEndedRequests_ == trackedRequests_.load();
    const auto owner =
        ended ? korMoneyHandler_.DeviceNoticeOwner(ctx, stepEndedFor_) : std::nullopt;
    if (owner && owner->current) return false;
    // A balance the books already hold is an earlier operation's, late: judged now.
    return domain::Amount(notice.ExCountTbl) != safeInfoMng_.GetLogicalCashAvailable(ctx).Amount;
}

void CashControlLink::keepBalanceAhead(const AmountStatus& notice) {
    balanceAhead_ = notice;
    balanceAheadAt_ = std::chrono::steady_clock::now();
}

void CashControlLink::takeBalanceAhead(const KorContext& ctx, bool countCame) {
    if (countCame && judgedAhead_) {
        const AmountStatus judged = *std::exchange(judgedAhead_, std::nullopt);
        if (judgedAheadRequests_ == trackedRequests_.load())
            amountStatusFinish(ctx, korMoneyHandler_.GetSequence(ctx), judged);
    }
    if (!balanceAhead_) return;
    const bool expired = std::chrono::steady_clock::now() - balanceAheadAt_ > kBalanceAheadBound;
    if (!countCame && !expired) return;
    const AmountStatus ahead = *std::exchange(balanceAhead_, std::nullopt);
    logger_.Debug("【{}】- 先着の有高通知を処理 (完了通知{})", ctx.GetUniqueKey(),
                  countCame ? "後" : "なし");
    processBalance(ctx, ahead);
}

// The device will confirm these counts with a balance notice: hold further requests back.
void CashControlLink::announce(const KorContext& ctx, const CashctlProgress& notice) {
    if (notice.Amount != 0 && notice.ErrorCode.empty() &&
        codes::BothAnnounceBalance(notice.CoinStatusCode, notice.BillStatusCode))
        amountNoticeWait_.Announce(ctx);
}

void CashControlLink::RecvNoticeInStatus(const std::string& body) {
    const char* topicName = InStatus::kTopicName;
    const std::lock_guard lock(noticeMutex_);
    const KorContext ctx(topicName);
    const std::string& key = ctx.GetUniqueKey();
    const NoticeTrace trace(logger_, ctx, topicName);

    InStatus notice;
    if (!decodeNotice(ctx, topicName, body, kErrorInStatus, notice)) return;
    logger_.Debug("【{}】- cashControlId={}", key, lib::Escaped(notice.CashControlId));
    const auto owner = ownerOf(ctx, notice);
    if (!owner) return;
    if (repeatsLastFinal(notice, topicName)) {
        logger_.Debug("【{}】- 完了通知の重複 破棄", key);
        return;
    }
    announce(ctx, notice);
    const bool stepEnded = noteStepEnded(notice, *owner);
    const bool ok = korMoneyHandler_.SensorCashctlNoticeInStatus(ctx, notice);
    logger_.Debug("【{}】- ok={},BillStatusCode {},CoinStatusCode {}", key, ok,
                  notice.BillStatusCode, notice.CoinStatusCode);
    if (!ok) return;
    // A notice of an operation the client has moved on from: booked by its own step and
    // published, but no handler of the step now in progress hears of it.
    if (!owner->current) {
        korMoneyHandler_.SetKormyNoticeIndata(ctx, true);
        // The balance that came ahead of this count is this operation's.
        takeBalanceAhead(ctx, endsStep(notice));
        return;
    }
    inStatusFinish(ctx, korMoneyHandler_.GetSequence(ctx), notice);
    // A finished deposit with money is published by the handler that completes the step.
    const bool finishedWithMoney =
        both(notice.CoinStatusCode, notice.BillStatusCode, codes::kDepositFinished) &&
        notice.Amount != 0;
    if (!finishedWithMoney) korMoneyHandler_.SetKormyNoticeIndata(ctx, true);
    takeBalanceAhead(ctx, stepEnded);
}

void CashControlLink::inStatusFinish(const KorContext& ctx, int64_t sequence,
                                     const InStatus& notice) {
    const int64_t coin = notice.CoinStatusCode;
    const int64_t bill = notice.BillStatusCode;
    // Counted while the intake's cancel was on its way: the unit kept the money.
    const bool countedWithMoney = both(coin, bill, codes::kDepositFinished) && notice.Amount != 0;
    if (sequence == seq::kInitialReplenishConfirm && both(coin, bill, codes::kDepositFinished)) {
        if (MoneyInitCallbacks* h = operations_.moneyInit.load())
            h->SenSorSendFinish(ctx, {finish::kCounted, sequence});
    } else if ((sequence == seq::kReverseExchangeIndata ||
                sequence == seq::kGivenCountsExchangeConfirm) &&
               depositEnded(coin) && depositEnded(bill)) {
        if (MoneyExchangeCallbacks* h = operations_.moneyExchange.load())
            h->SenSorIndataSendFinish(ctx, {finish::kCounted, sequence});
    } else if (sequence == seq::kExchangeCancel && countedWithMoney) {
        if (MoneyExchangeCallbacks* h = operations_.moneyExchange.load())
            h->SenSorIndataSendFinish(ctx, {finish::kCountedAtCancel, sequence});
    } else if (sequence == seq::kAddReplenishCancel && countedWithMoney) {
        if (MoneyAddReplenishCallbacks* h = operations_.moneyAddReplenish.load())
            h->SenSorSendFinish(ctx, {finish::kCountedAtCancel, sequence});
    } else if (sequence == seq::kTradeInStart) {
        if (PayCashCallbacks* h = operations_.payCash.load())
            h->SenSorSendFinish(ctx, {finish::kDepositStarting, sequence});
    }
}

void CashControlLink::RecvNoticeOutStatus(const std::string& body) {
    const char* topicName = OutStatus::kTopicName;
    const std::lock_guard lock(noticeMutex_);
    const KorContext ctx(topicName);
    const std::string& key = ctx.GetUniqueKey();
    const NoticeTrace trace(logger_, ctx, topicName);

    OutStatus notice;
    if (!decodeNotice(ctx, topicName, body, kErrorOutStatus, notice)) return;
    logger_.Debug("【{}】- cashControlId={}", key, lib::Escaped(notice.CashControlId));
    const bool payoutFinished =
        both(notice.CoinStatusCode, notice.BillStatusCode, codes::kPayoutFinished);
    // A payout of another operation the unit ends while a set amount runs (answered late,
    // say) is still that payout's: booked by its own step below, never dropped.
    const std::optional<int64_t> ownStep = korMoneyHandler_.DeviceStepOf(notice.CashControlId);
    const bool ofAnotherOperation = ownStep && !setAmountStep(*ownStep);
    // The step this notice ends, should it end one: the client may move on while it waits.
    const int64_t sequence = korMoneyHandler_.GetSequence(ctx);
    if (sequence == seq::kSetAmountRunning && !ofAnotherOperation) {
        announce(ctx, notice);
        logger_.Debug("【{}】- 破棄", key);
        if (payoutFinished) korMoneyNoticeManager_.UpdateStatusBillBox(ctx, notice);
        return;
    }
    const auto owner = ownerOf(ctx, notice);
    if (!owner) return;
    // A payout the unit ended is over for good: a running notice of it, with nothing asked of
    // the unit since, is a stale one (an intake may run again after its count).
    if (runsAfterItsEnd(notice, topicName)) {
        logger_.Debug("【{}】- 完了後の途中通知 破棄", key);
        return;
    }
    if (repeatsLastFinal(notice, topicName)) {
        logger_.Debug("【{}】- 完了通知の重複 破棄", key);
        return;
    }
    announce(ctx, notice);
    const bool stepEnded = !depositCountStep(owner->step) && noteStepEnded(notice, *owner);
    // Only a collection's own payout is its record: a payout of another operation never
    // waits at the outlet, whatever collection flag an earlier step left set.
    const bool ofRunningCollection = owner->current && collectionPayoutStep(owner->step);
    if (korMoneyHandler_.SensorCashctlNoticeOutStatus(ctx, notice, ofRunningCollection)) {
        // The payout is booked; its collection record waits for the outlet in a task of its
        // own, so the notices behind this one (the next operation's) go on meanwhile.
        takeBalanceAhead(ctx, stepEnded);
        const uint64_t ticket = outletTickets_++;
        runTask(ctx, "回収 出金口抜取待",
                [this, notice, ticket, sequence](const KorContext& taskCtx) {
                    collectionAfterOutlet(taskCtx, notice, ticket, sequence);
                });
        return;
    }
    if (!owner->current) {
        korMoneyHandler_.SetKormyNoticeOutdata(ctx, true);
        // The balance that came ahead of this payout's end is this operation's.
        takeBalanceAhead(ctx, endsStep(notice));
        return;
    }
    outStatusOfCurrent(ctx, notice, sequence);
    takeBalanceAhead(ctx, stepEnded);
}

// A booked payout notice of the operation in progress: the step it ends, or its notices.
void CashControlLink::outStatusOfCurrent(const KorContext& ctx, const OutStatus& notice,
                                         int64_t sequence) {
    logger_.Debug("【{}】- CoinStatusCode={},BillStatusCode={}", ctx.GetUniqueKey(),
                  notice.CoinStatusCode, notice.BillStatusCode);
    const bool payoutFinished =
        both(notice.CoinStatusCode, notice.BillStatusCode, codes::kPayoutFinished);
    const bool payoutFailed =
        both(notice.CoinStatusCode, notice.BillStatusCode, codes::kPayoutFailed);
    // An exchange's or a collection's payout the unit ended short still ends the step: the
    // money that left the unit is reported, the status service told, the notices closed.
    if (payoutFinished || (payoutFailed && (sequence == seq::kReverseExchangeOutdata ||
                                            collectionPayoutStep(sequence)))) {
        // A finished payout is published by the handler that completes the step.
        outStatusFinish(ctx, sequence, notice);
        return;
    }
    // A refund-balance payout that failed is reported with what it paid, as a finished one.
    if (payoutFailed && sequence == seq::kTradeOutRefundBalance) {
        if (OutCashCallbacks* h = operations_.outCash.load()) h->SetOutCashRefund(ctx, notice);
    }
    // A payout ended short frees the unit: no finished notice will come for it.
    if (payoutFailed &&
        (sequence == seq::kTradeOutStart || sequence == seq::kTradeOutRefundBalance)) {
        if (OutCashCallbacks* h = operations_.outCash.load()) h->PayoutEndedShort(ctx);
    }
    korMoneyHandler_.SetKormyNoticeOutdata(ctx, true);
    // A flag an earlier collection request left set makes no collection of another payout.
    if (korMoneyHandler_.GetFlagCollect(ctx) == 1 && collectionPayoutStep(sequence)) {
        korMoneyHandler_.SetKormyNoticeCollectdata(ctx, true);
        if (payoutFailed) korMoneyHandler_.SetFlagCollect(ctx, false);
    }
}

// The collection record waits until the notes are taken from the outlet (the engine bounds
// the wait). The collection's payout notices take their turns in the order they came, so a
// running count never overwrites the finished one. Then the notice goes on as it would have
// at once, ending the step it came at (a stop the client sent meanwhile found the payout
// over), whether or not the client has moved on to another operation meanwhile.
void CashControlLink::collectionAfterOutlet(const KorContext& ctx, const OutStatus& notice,
                                            uint64_t ticket, int64_t sequence) {
    {
        std::unique_lock turn(outletTurnMutex_);
        outletTurnCv_.wait(turn, [&] { return outletServing_ == ticket; });
        const lib::ScopeExit next([&] {
            ++outletServing_;
            outletTurnCv_.notify_all();
        });
        turn.unlock();
        korMoneyHandler_.SensorCashctlNoticeCollectStatus(ctx, notice);
        turn.lock();
    }
    const std::lock_guard lock(noticeMutex_);
    const auto owner = korMoneyHandler_.DeviceNoticeOwner(ctx, notice.CashControlId);
    // The payout's end finishes its step even after the client moved on: the status service
    // still hears of the supply, the client of the collection.
    if ((owner && owner->current) || endsStep(notice))
        return outStatusOfCurrent(ctx, notice, sequence);
    logger_.Debug("【{}】- 出金口抜取後 取引は次へ進行済", ctx.GetUniqueKey());
    korMoneyHandler_.SetKormyNoticeOutdata(ctx, true);
    korMoneyHandler_.SetKormyNoticeCollectdata(ctx, true);
}

void CashControlLink::outStatusFinish(const KorContext& ctx, int64_t sequence,
                                      const OutStatus& notice) {
    if (sequence == seq::kReverseExchangeOutdata) {
        if (MoneyExchangeCallbacks* h = operations_.moneyExchange.load())
            h->SenSorOutdataSendFinish(ctx, {finish::kPayoutFinished, sequence});
    } else if (sequence == seq::kAddReplenishCancel) {
        if (MoneyAddReplenishCallbacks* h = operations_.moneyAddReplenish.load())
            h->SenSorSendFinish(ctx, {finish::kPayoutFinished, sequence});
    } else if (collectionPayoutStep(sequence)) {
        if (MoneyCollectCallbacks* h = operations_.moneyCollect.load())
            h->SenSorSendFinish(ctx, {finish::kPayoutFinished, sequence});
    } else if (sequence == seq::kTradeInCancel) {
        if (notice.Amount != 0) return;
        if (PayCashCallbacks* h = operations_.payCash.load())
            h->SenSorSendFinish(ctx, {finish::kNothingReturned, sequence});
    } else if (sequence == seq::kTradeOutRefundBalance) {
        if (OutCashCallbacks* h = operations_.outCash.load()) h->SetOutCashRefund(ctx, notice);
    }
}

void CashControlLink::RecvNoticeCollectStatus(const std::string& body) {
    const char* topicName = CollectStatus::kTopicName;
    const KorContext ctx(topicName);
    const NoticeTrace trace(logger_, ctx, topicName);

    CollectStatus notice;
    if (!decodeNotice(ctx, topicName, body, kErrorCollectStatus, notice)) return;
    logger_.Debug("【{}】- cashControlId={}", ctx.GetUniqueKey(),
                  lib::Escaped(notice.CashControlId));
    const auto owner = ownerOf(ctx, notice);
    if (!owner) return;
    announce(ctx, notice);
    korMoneyHandler_.SensorCashctlNoticeCollectStatus(ctx, notice);
    if (!owner->current) return;
    const int64_t sequence = korMoneyHandler_.GetSequence(ctx);
    // A full collection's collect phase as well as a middle one's: the overflow box left the
    // unit and the data service must hear of it.
    if (seq::IsCollectPhaseStep(sequence)) {
        if (MoneyCollectCallbacks* h = operations_.moneyCollect.load())
            h->SenSorSendFinish(ctx, {finish::kCollectPhase, sequence});
    }
}

void CashControlLink::RecvNoticeAmountStatus(const std::string& body) {
    const char* topicName = AmountStatus::kTopicName;
    const std::lock_guard lock(noticeMutex_);
    const KorContext ctx(topicName);
    const std::string& key = ctx.GetUniqueKey();
    const NoticeTrace trace(logger_, ctx, topicName);

    AmountStatus notice;
    if (!decodeNotice(ctx, topicName, body, kErrorAmountStatus, notice)) return;
    logger_.Trace("【{}】- notice_amount_status={}", key, json::Printed(notice));
    const SortInfoTbl deposit = domain::cashctl::DepositSortInfo(notice.DepositTbl);
    logger_.Debug("【{}】- amount={}", key, deposit.Amount);
    safeInfoMng_.UpdateSortInfo(ctx, deposit);
    amountNoticeWait_.Clear(ctx);
    takeBalanceAhead(ctx, false);  // one that waited too long is taken first
    if (balanceAheadOfCount(ctx, korMoneyHandler_.GetSequence(ctx), notice)) {
        logger_.Debug("【{}】- 完了通知前の有高通知: 完了通知を待つ", key);
        keepBalanceAhead(notice);
        return;
    }
    const bool stepRunning =
        codes::EitherBalanceCounted(notice.CoinStatusCode, notice.BillStatusCode) &&
        !(stepEndedRequests_ == trackedRequests_.load() && !stepEndedFor_.empty());
    processBalance(ctx, notice);
    if (stepRunning) {
        judgedAhead_ = notice;
        judgedAheadRequests_ = trackedRequests_.load();
    }
}

void CashControlLink::processBalance(const KorContext& ctx, const AmountStatus& notice) {
    const std::string& key = ctx.GetUniqueKey();
    const int64_t sequence = korMoneyHandler_.GetSequence(ctx);
    logger_.Trace("【{}】- sec={}", key, sequence);
    const bool final = codes::BothBalanceFinal(notice.CoinStatusCode, notice.BillStatusCode);
    // The unit's balance after a set amount: its counts are the unit's now, even when its
    // answer was lost or the next operation has begun.
    if (final) bookSetAmountTaken(ctx, nullptr, true, &notice.ExCountTbl);
    if (sequence == seq::kSetAmountRunning) {
        if (final) {
            const int64_t requestType = onlyAmountChangeSequence_.load();
            korMoneyHandler_.SetSequence(ctx, requestType);
            korMoneyHandler_.RecvSetAmountNoticeAmountStatus(ctx, notice, requestType);
        }
    } else {
        korMoneyHandler_.SensorCashctlNoticeAmountStatus(ctx, notice);
    }
    logger_.Trace("【{}】- 有高完了処理 CoinStatusCode={} , BillStatusCode={}", key,
                  notice.CoinStatusCode, notice.BillStatusCode);
    amountStatusFinish(ctx, korMoneyHandler_.GetSequence(ctx), notice);
    logger_.Trace("【{}】- 有高ステータス通知送信={}", key, json::Printed(notice));
}

void CashControlLink::amountStatusFinish(const KorContext& ctx, int64_t sequence,
                                         const AmountStatus& notice) {
    const int64_t coin = notice.CoinStatusCode;
    const int64_t bill = notice.BillStatusCode;
    if (codes::BothBalanceFinal(coin, bill)) {
        if (isOneOf(sequence,
                    {seq::kRejectBoxCollect, seq::kUnreturnedBoxCollect, seq::kManualSetAmount})) {
            if (SetAmountCallbacks* h = operations_.setAmount.load())
                h->SenSorSendFinish(ctx, {finish::kCounted, sequence});
        } else if (sequence == seq::kScrutiny) {
            korMoneyHandler_.SetKormyNoticeAmountData(ctx);
        }
        return;
    }
    if (!codes::EitherBalanceCounted(coin, bill)) return;
    if (sequence == seq::kExchangeCancel || sequence == seq::kGivenCountsExchangeConfirm) {
        if (MoneyExchangeCallbacks* h = operations_.moneyExchange.load())
            h->SenSorIndataSendFinish(ctx, {finish::kCounted, sequence});
    } else if (sequence == seq::kAddReplenishCancel || sequence == seq::kAddReplenishConfirm) {
        // A cancelled intake's balance may come after the next one was confirmed: reported
        // as that one's, the status service would hear of the supply twice.
        if (!balanceEndsCurrentStep(ctx)) return;
        if (MoneyAddReplenishCallbacks* h = operations_.moneyAddReplenish.load())
            h->SenSorSendFinish(ctx, {finish::kCounted, sequence});
    } else if (sequence == seq::kRejectBoxCollect || sequence == seq::kUnreturnedBoxCollect) {
        if (SetAmountCallbacks* h = operations_.setAmount.load())
            h->SenSorSendFinish(ctx, {finish::kCounted, sequence});
    } else if (isOneOf(sequence, {seq::kTradeInConfirm, seq::kTradeInCancel, seq::kTradeInEndBills,
                                  seq::kTradeInEndCoins})) {
        if (!balanceEndsCurrentStep(ctx)) return;
        if (PayCashCallbacks* h = operations_.payCash.load())
            h->SenSorSendFinish(ctx, {finish::kCounted, sequence});
    } else if (sequence == seq::kTradeOutStart || sequence == seq::kTradeOutRefundBalance) {
        if (!balanceEndsCurrentStep(ctx, sequence)) return;
        if (OutCashCallbacks* h = operations_.outCash.load())
            h->SenSorSendFinish(ctx, {finish::kPayoutFinished, sequence});
    }
}

void CashControlLink::RecvNoticeStatus(const std::string& body) {
    const char* topicName = NoticeStatus::kTopicName;
    const std::lock_guard lock(noticeStatusMutex_);
    const KorContext ctx(topicName);
    const NoticeTrace trace(logger_, ctx, topicName);

    NoticeStatus notice;
    if (!decodeNotice(ctx, topicName, body, kErrorStatus, notice)) return;
    logger_.Trace("【{}】- notice_status={}", ctx.GetUniqueKey(), json::Printed(notice));
    korMoneyHandler_.SensorCashctlNoticeStatus(ctx, notice);
}
