/*
 * Holds senders back behind one flag and its expiry, both under mutex_. Announce raises the flag,
 * and Clear lowers it and wakes the senders; a sender that gives up does the same, so the others
 * need not wait out their own looks.
 */
#include "interfaces/links/amount_notice_wait.h"

void AmountNoticeWait::setLocked(const KorContext& ctx, bool value) {
    waitNoticeAmountStatus_ = value;
    logger_.Debug(
        "【{}】 {}", ctx.GetUniqueKey(),
        value ? "有高ステータス通知(notice_amount_status)通知監視有" : "有高ステータス通知_監視無");
}

void AmountNoticeWait::Announce(const KorContext& ctx) {
    std::lock_guard lock(mutex_);
    expiry_ = Clock::now() + kLooks * kLookInterval;
    setLocked(ctx, true);
}

void AmountNoticeWait::Clear(const KorContext& ctx) {
    {
        std::lock_guard lock(mutex_);
        setLocked(ctx, false);
    }
    cleared_.notify_all();
}

void AmountNoticeWait::WaitBeforeSend(const KorContext& ctx) {
    std::unique_lock lock(mutex_);
    for (int look = 0; look < kLooks; ++look) {
        if (!waitNoticeAmountStatus_) return;
        // The expiry counts from the last announcement, not from this call: a sender arriving 2.0
        // s after it waits about 100 ms.
        if (Clock::now() >= expiry_) break;
        logger_.Debug("【{}】有高ステータス通知待", ctx.GetUniqueKey());
        cleared_.wait_for(lock, kLookInterval, [this] { return !waitNoticeAmountStatus_; });
    }
    if (!waitNoticeAmountStatus_) return;
    setLocked(ctx, false);
    logger_.Debug("【{}】有高ステータス通知_待機時間超過の為破棄", ctx.GetUniqueKey());
    lock.unlock();
    cleared_.notify_all();
}

bool AmountNoticeWait::Waiting() const {
    std::lock_guard lock(mutex_);
    return waitNoticeAmountStatus_;
}
