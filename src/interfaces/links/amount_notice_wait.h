#pragma once

// The amount-notice wait of the cash-control link: a deposit, payout or collection notice
// announces that the device will confirm its counts with a balance notice; until that
// notice arrives (or the wait runs out) no further request goes to the device, so that a
// payout is never planned on a balance that is about to change.
//
// Threading: Announce and Clear come from notice tasks, WaitBeforeSend from sending tasks,
// any number at once. WaitBeforeSend blocks at most looks x lookInterval (2.1 s) and wakes
// as soon as the flag is cleared.

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "domain/handler/logger_repository.h"
#include "domain/kor_context.h"

class AmountNoticeWait {
  public:
    static constexpr int kLooks = 21;
    static constexpr std::chrono::milliseconds kLookInterval{100};

    explicit AmountNoticeWait(LoggerRepository& logger) : logger_(logger) {}
    AmountNoticeWait(const AmountNoticeWait&) = delete;
    AmountNoticeWait& operator=(const AmountNoticeWait&) = delete;

    // A balance notice is expected. The flag expires kLooks x kLookInterval after the last
    // announcement, so a lost balance notice holds back at most that long in all.
    void Announce(const KorContext& ctx);
    // The balance notice has been processed.
    void Clear(const KorContext& ctx);
    // Returns once no balance notice is expected; gives up (and clears the flag) after
    // the last look.
    void WaitBeforeSend(const KorContext& ctx);

    bool Waiting() const;

  private:
    using Clock = std::chrono::steady_clock;
    // Expects mutex_ held.
    void setLocked(const KorContext& ctx, bool value);

    LoggerRepository& logger_;
    mutable std::mutex mutex_;
    std::condition_variable cleared_;
    bool waitNoticeAmountStatus_ = false;
    Clock::time_point expiry_{};
};
