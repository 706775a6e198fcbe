#pragma once

// What the peer links call on the client operations: the peers' results, which an
// operation turns into its client result, and the completion kinds that tell it a step has
// finished. The links find the operations in the registry (operation_registry.h); an
// operation that is not registered there is simply not called.
//
// Threading: a link calls these from the task that received the peer's result or notice,
// while the operation's own request task may still be blocked in the link's send.

#include <cstdint>
#include <string>

#include "domain/cashctl_messages.h"
#include "domain/kor_context.h"
#include "domain/kordt_messages.h"
#include "domain/print_messages.h"

// Completion kinds the cash-control link raises: what the unit has done that ends a step.
// The peers' answers to the reports raise none; the finishing chain waits for them itself.
namespace cashctl_finish {
inline constexpr int64_t kCounted = 1;          // balance notice: counting finished
inline constexpr int64_t kNothingReturned = 2;  // a cancel that paid nothing back
inline constexpr int64_t kDepositStarting = 6;  // a deposit notice while a payment starts
inline constexpr int64_t kPayoutFinished = 7;   // payout 204/204, or 502 during a payout
inline constexpr int64_t kCollectPhase = 8;     // collect notice during the collect phase
inline constexpr int64_t kOutStopAnswered = 9;  // the out-stop answer of an out-cash cancel
// A deposit counted while its cancel was on its way (the unit answered the confirm late):
// the unit kept the money.
inline constexpr int64_t kCountedAtCancel = 10;
inline constexpr int64_t kSetAmountSkipped = 12;  // set amount not sent: no difference
}  // namespace cashctl_finish

// A completion and the step (sequence value) it ends: the step the operation had reached
// when the unit reported it, not whatever step runs by the time the operation hears of it
// (a payout's end waits for the outlet while the client may send its stop).
struct StepCompletion {
    int64_t kind = 0;
    int64_t step = 0;
};

class MoneyInitCallbacks {
  public:
    virtual ~MoneyInitCallbacks() = default;
    // Publishes the client result with the device's id; false when it was not published.
    virtual bool SendResult(const KorContext& ctx, const std::string& cashControlId) = 0;
    virtual void SenSorSendFinish(const KorContext& ctx, StepCompletion done) = 0;
};

class MoneyExchangeCallbacks {
  public:
    virtual ~MoneyExchangeCallbacks() = default;
    virtual void SendResult(const KorContext& ctx, const ResultInStart& result) = 0;
    virtual void SendResult(const KorContext& ctx, const ResultInEnd& result) = 0;
    virtual void SenSorIndataSendFinish(const KorContext& ctx, StepCompletion done) = 0;
    virtual void SenSorOutdataSendFinish(const KorContext& ctx, StepCompletion done) = 0;
    // The unit's answer to the exchange's payout (refused: nothing will be paid).
    virtual void PayoutAnswered(const KorContext& ctx, const ResultOutStart& result) = 0;
};

class MoneyAddReplenishCallbacks {
  public:
    virtual ~MoneyAddReplenishCallbacks() = default;
    virtual bool SendResult(const KorContext& ctx, const ResultInStart& result) = 0;
    virtual bool SendResultForInEnd(const KorContext& ctx, const ResultInEnd& result) = 0;
    // Runs in a task of its own: it waits for the data service.
    virtual bool SendResultForInEndForDB(const KorContext& ctx, const ResultInEnd& result) = 0;
    virtual void SenSorSendFinish(const KorContext& ctx, StepCompletion done) = 0;
};

class MoneyCollectCallbacks {
  public:
    virtual ~MoneyCollectCallbacks() = default;
    virtual void SendResult(const KorContext& ctx, const ResultOutStart& result) = 0;
    // The out-stop answer (the client result carries no cash-control id).
    virtual void SendResultOutStop(const KorContext& ctx, const ResultOutStop& result) = 0;
    // The collect-start answer.
    virtual void SendResultCollectStart(const KorContext& ctx,
                                        const ResultCollectStart& result) = 0;
    virtual void SendResultCollectStop(const KorContext& ctx, const ResultCollectStop& result) = 0;
    virtual void SenSorSendFinish(const KorContext& ctx, StepCompletion done) = 0;
};

class SetAmountCallbacks {
  public:
    virtual ~SetAmountCallbacks() = default;
    virtual void SendResult(const KorContext& ctx, const ResultCashctlSetAmount& result) = 0;
    virtual void SenSorSendFinish(const KorContext& ctx, StepCompletion done) = 0;
};

class PayCashCallbacks {
  public:
    virtual ~PayCashCallbacks() = default;
    // True when the client result was published; only then the engine gets the result.
    virtual bool SendResult(const KorContext& ctx, const ResultInStart& result) = 0;
    virtual bool SendResultResultInEnd(const KorContext& ctx, const ResultInEnd& result) = 0;
    virtual void SenSorSendFinish(const KorContext& ctx, StepCompletion done) = 0;
};

class OutCashCallbacks {
  public:
    virtual ~OutCashCallbacks() = default;
    virtual bool SendResult(const KorContext& ctx, const ResultOutStart& result) = 0;
    virtual bool SendResultForOutStop(const KorContext& ctx, const ResultOutStop& result) = 0;
    // A finished refund-balance payout: the handler keeps the notice.
    virtual void SetOutCashRefund(const KorContext& ctx, const OutStatus& notice) = 0;
    virtual void SenSorSendFinish(const KorContext& ctx, StepCompletion done) = 0;
    // The unit ended the payout short (209): it pays no more, so the payout is over.
    virtual void PayoutEndedShort(const KorContext& ctx) = 0;
};

// The operations that only the data-service link completes.
class SalesInfoCallbacks {
  public:
    virtual ~SalesInfoCallbacks() = default;
    // `answered`: the header of the terminal-information request the data service answered.
    // False when no request of this operation waits for that answer.
    virtual bool SenSorSendFinish(const KorContext& ctx, int64_t kind,
                                  const RequestInfo& answered) = 0;
};

class AmountCashCallbacks {
  public:
    virtual ~AmountCashCallbacks() = default;
    // False when no request of this operation waits for that answer.
    virtual bool SendResult(const KorContext& ctx, const ResultGetTermInfoNow& result) = 0;
};

class ClearCashInfoCallbacks {
  public:
    virtual ~ClearCashInfoCallbacks() = default;
    virtual void SendResult(const KorContext& ctx, const ResultReportSafeInfo& result) = 0;
};

// The report request: the print service's answer to a supply request, which the operation
// turns into its client result; while none is registered the answer only completes the wait.
class PrintReportCallbacks {
  public:
    virtual ~PrintReportCallbacks() = default;
    virtual void SendResult(const KorContext& ctx, const ResultSupply& result) = 0;
};
