/*
 * Decides whether a money operation may use the unit, by keeping at most one hold under one mutex.
 * Enter asks `refusal`, then creates or continues the hold and returns a Ticket for the admitted
 * step. The step ends through StepAnswered or the Ticket, whichever comes first, but the hold
 * stays until Release, ReleaseAll or an idle lapse. Step numbers keep a late Ticket from ending a
 * newer step.
 */
#include "usecases/unit_admission.h"

#include <utility>


namespace {

// These reasons go to the log only; the caller of Enter just gets an empty optional.
constexpr const char* kOtherOperation = "他の操作が実行中";
constexpr const char* kStepWaiting = "前の要求が応答待ち";
constexpr const char* kOtherDeviceOperation = "cashControlId不一致";

}  // namespace

// There is no default case, so compilers that check enum switches can point out a new operation
// without a name. A value outside the enum gives an empty text.
const char* UnitOperationName(UnitOperation operation) {
    switch (operation) {
        case UnitOperation::PayCash:
            return "request_pay_cash";
        case UnitOperation::OutCash:
            return "request_out_cash";
        case UnitOperation::Exchange:
            return "request_money_exchange";
        case UnitOperation::Replenish:
            return "request_money_add_replenish";
        case UnitOperation::MoneyInit:
            return "request_money_init";
        case UnitOperation::Collect:
            return "request_money_collect";
        case UnitOperation::SetAmount:
            return "request_set_amount";
        case UnitOperation::CoinCassette:
            return "request_coincassette_control";
    }
    return "";
}

ErrorCodeDetail UnitBusyError(const ErrorTable& errors) {
    // Starts from the internal error's table entry and replaces only its detail.
    ErrorCodeDetail error = errors.GetErrorInfo(kErrorInternal);
    error.ErrDetail = kUnitBusyDetail;
    return error;
}

// The source loses its owner, so its destructor does nothing. Enter relies on this: its Ticket is
// moved into the returned optional, and the emptied temporary must not end the step at once.
UnitAdmission::Ticket::Ticket(Ticket&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), step_(other.step_) {}

UnitAdmission::Ticket::~Ticket() {
    End();
}

void UnitAdmission::Ticket::End() {
    // Clearing `owner_` first makes a second End, or the destructor after End, do nothing.
    if (UnitAdmission* owner = std::exchange(owner_, nullptr)) owner->endStep(step_);
}

UnitAdmission::UnitAdmission(LoggerRepository& logger, std::chrono::steady_clock::duration idleLimit)
    : logger_(logger), idleLimit_(idleLimit) {}

std::optional<UnitAdmission::Ticket> UnitAdmission::Enter(const KorContext& ctx,
                                                          UnitOperation operation, Entry entry,
                                                          const std::string& cashControlId) {
    // Taken before the lock, so it may be slightly older than a `lastStep` set meanwhile. The
    // difference is then negative and does not count as idle.
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    if (const char* why = refusal(operation, entry, cashControlId, now)) {
        logger_.Warn("【{}】{} 受付不可: {} (実行中 {})", ctx.GetUniqueKey(),
                     UnitOperationName(operation), why,
                     hold_ ? UnitOperationName(hold_->operation) : "なし");
        return std::nullopt;
    }
    // Tested after `refusal`, which may just have dropped a lapsed hold.
    if (!hold_) {
        // A step of no running operation takes no hold: it only ends what the unit holds.
        if (entry == Entry::Step) return Ticket(this, 0);
        hold_ = Hold{operation, "", 0, now};
        logger_.Debug("【{}】{} 開始", ctx.GetUniqueKey(), UnitOperationName(operation));
    }
    // The counter is never reset between holds and starts at 1, as 0 means no step. Example: step
    // 4 is answered and step 5 admitted; when Ticket 4 is destroyed late, 5 != 4 and step 5 keeps
    // waiting.
    hold_->waitingStep = ++lastStep_;
    hold_->lastStep = now;
    return Ticket(this, hold_->waitingStep);
}

const char* UnitAdmission::refusal(UnitOperation operation, Entry entry,
                                   const std::string& cashControlId,
                                   std::chrono::steady_clock::time_point now) {
    if (!hold_) return nullptr;
    // Lapses only when idle for longer than the limit and no step is waiting, so a slow answer
    // does not cost the holder its hold. This is checked only when a request enters; no timer
    // runs.
    if (now - hold_->lastStep > idleLimit_ && hold_->waitingStep == 0) {
        logger_.Warn("{} 操作終了なしのまま時間超過: 解放", UnitOperationName(hold_->operation));
        hold_.reset();
        // Wakes WaitWhileHeldBy, since a lapse ends a hold just as Release does.
        released_.notify_all();
        return nullptr;
    }
    // A Start is refused even when its own operation is the holder; StartOrStep would pass here
    // and continue as a step.
    if (hold_->operation != operation || entry == Entry::Start) return kOtherOperation;
    if (hold_->waitingStep != 0) return kStepWaiting;
    // The ids are compared only if both are known. Before NameDeviceOperation has run, a step with
    // any id passes.
    if (!hold_->cashControlId.empty() && !cashControlId.empty() &&
        cashControlId != hold_->cashControlId)
        return kOtherDeviceOperation;
    return nullptr;
}

void UnitAdmission::NameDeviceOperation(UnitOperation operation, const std::string& cashControlId) {
    std::lock_guard lock(mutex_);
    if (hold_ && hold_->operation == operation) hold_->cashControlId = cashControlId;
}

void UnitAdmission::Release(const KorContext& ctx, UnitOperation operation) {
    std::lock_guard lock(mutex_);
    // A late end of one operation must not free the unit while a different one holds it.
    if (!hold_ || hold_->operation != operation) return;
    hold_.reset();
    logger_.Debug("【{}】{} 終了", ctx.GetUniqueKey(), UnitOperationName(operation));
    released_.notify_all();
}

void UnitAdmission::ReleaseAll(const KorContext& ctx) {
    std::lock_guard lock(mutex_);
    if (!hold_) return;
    logger_.Warn("【{}】{} 操作中のまま解放", ctx.GetUniqueKey(), UnitOperationName(hold_->operation));
    hold_.reset();
    released_.notify_all();
}

void UnitAdmission::WaitWhileHeldBy(UnitOperation operation,
                                    std::chrono::steady_clock::duration bound) {
    std::unique_lock lock(mutex_);
    // Returns at once when the unit is free or held by another operation. Running out of time is
    // not reported, and an idle hold does not lapse through this wait.
    released_.wait_for(lock, bound, [&] { return !hold_ || hold_->operation != operation; });
}

std::optional<UnitOperation> UnitAdmission::Holder() const {
    std::lock_guard lock(mutex_);
    if (!hold_) return std::nullopt;
    // A momentary answer: the hold may change as soon as the lock is released.
    return hold_->operation;
}

void UnitAdmission::StepAnswered(UnitOperation operation) {
    std::lock_guard lock(mutex_);
    if (!hold_ || hold_->operation != operation) return;
    // Clears whichever step is waiting, without a number. The Ticket's own end then finds 0
    // instead of its step and leaves the hold alone.
    hold_->waitingStep = 0;
    hold_->lastStep = std::chrono::steady_clock::now();
}

void UnitAdmission::endStep(uint64_t step) {
    std::lock_guard lock(mutex_);
    // Step 0 needs its own test: an idle hold also has `waitingStep` 0, so the two would match and
    // a Ticket without a hold would restart another operation's idle time.
    if (step == 0 || !hold_ || hold_->waitingStep != step) return;
    hold_->waitingStep = 0;
    hold_->lastStep = std::chrono::steady_clock::now();
}
