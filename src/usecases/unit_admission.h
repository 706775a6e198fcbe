#pragma once

// Which money operation holds the recycling unit. The unit does one thing at a time, and so
// does the service: an operation that moves money or changes the counts is admitted only
// while no other holds the unit, and a request that is not admitted must change nothing
// (not the sequence value, not the last request whose header a result carries). A step of
// the holder (confirm, cancel, end, stop) is refused while another of its steps still
// waits for the unit's answer, so each request is answered once under its own header.
//
// A hold ends where its operation ends (the unit's work is done, the unit refused the
// start, or it never answered). In case an end is lost (a notice that never comes, a client
// that never ends its intake), a hold that saw no step for `kIdleLimit` lapses when the
// next operation asks: the unit itself still refuses what it cannot do, as it would without
// the service's check, but the terminal is never locked for good.
//
// Thread-safe: the handlers' dispatch threads and the links' completion threads call it
// concurrently; one leaf lock, nothing is called under it but the log.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "domain/handler/logger_repository.h"
#include "domain/kor_context.h"
#include "usecases/error_manager.h"

enum class UnitOperation {
    PayCash,
    OutCash,
    Exchange,
    Replenish,
    MoneyInit,
    Collect,
    SetAmount,
    CoinCassette,
};

// The operation's request topic name, for the log and the refusal's detail.
const char* UnitOperationName(UnitOperation operation);

// What a client hears when its operation is not admitted: "KORMY999" with this detail.
inline constexpr const char* kUnitBusyDetail = "他の入出金操作を実行中のため受付不可";
ErrorCodeDetail UnitBusyError(const ErrorTable& errors);

class UnitAdmission {
  public:
    static constexpr auto kIdleLimit = std::chrono::minutes(3);

    // How a request enters: a start needs the unit free; a step needs it held by its own
    // operation or by none (a step that ends what the unit may still hold open from before
    // the service's restart, say); a start-or-step takes either.
    enum class Entry { Start, Step, StartOrStep };

    // One admitted request, until the unit answered it or its send returned: the next step
    // of the same operation is refused meanwhile. Ends on destruction at the latest.
    class Ticket {
      public:
        Ticket(Ticket&& other) noexcept;
        Ticket& operator=(Ticket&&) = delete;
        Ticket(const Ticket&) = delete;
        ~Ticket();
        // The step's wait ended early (its send returned): the next step may come.
        void End();

      private:
        friend class UnitAdmission;
        Ticket(UnitAdmission* owner, uint64_t step) : owner_(owner), step_(step) {}
        UnitAdmission* owner_;
        uint64_t step_;  // 0: a step that took no hold
    };

    explicit UnitAdmission(LoggerRepository& logger,
                           std::chrono::steady_clock::duration idleLimit = kIdleLimit);
    UnitAdmission(const UnitAdmission&) = delete;
    UnitAdmission& operator=(const UnitAdmission&) = delete;

    // Admits a request of `operation`, or nothing when the unit is busy (logged). A step
    // with a `cashControlId` must name the holder's device operation when it is known.
    std::optional<Ticket> Enter(const KorContext& ctx, UnitOperation operation, Entry entry,
                                const std::string& cashControlId = {});
    // The unit named the holder's device operation (an accepted start).
    void NameDeviceOperation(UnitOperation operation, const std::string& cashControlId);
    // The unit answered the waiting step of `operation`: its next step may come, even
    // before the sending thread has woken up.
    void StepAnswered(UnitOperation operation);
    // Ends the hold of `operation`; nothing when another holds the unit.
    void Release(const KorContext& ctx, UnitOperation operation);
    // Ends whatever hold there is (the service stops handling requests).
    void ReleaseAll(const KorContext& ctx);
    // Waits, at most `bound`, until `operation` no longer holds the unit.
    void WaitWhileHeldBy(UnitOperation operation, std::chrono::steady_clock::duration bound);

    std::optional<UnitOperation> Holder() const;

  private:
    struct Hold {
        UnitOperation operation = UnitOperation::PayCash;
        std::string cashControlId;
        uint64_t waitingStep = 0;  // the step whose answer is awaited, or 0
        std::chrono::steady_clock::time_point lastStep;
    };

    // Under `mutex_`: why `operation` may not enter now, or nullptr.
    const char* refusal(UnitOperation operation, Entry entry, const std::string& cashControlId,
                        std::chrono::steady_clock::time_point now);
    void endStep(uint64_t step);

    LoggerRepository& logger_;
    const std::chrono::steady_clock::duration idleLimit_;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    std::optional<Hold> hold_;
    uint64_t lastStep_ = 0;
};
