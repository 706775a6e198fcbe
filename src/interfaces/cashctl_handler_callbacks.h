#pragma once

// What the cash-control link calls on the client operation handlers: the device's results,
// which the handler turns into its client result, and the completion kinds that tell it a
// device step has finished. Each handler registers itself with the link (SetAddress...)
// when it is built; a handler that is not registered is simply not called.
//
// Threading: the link calls these from the task that received the device's result or
// notice, while the handler's own request task may still be blocked in the link's send.

#include <cstdint>
#include <string>

#include "domain/cashctl_messages.h"
#include "domain/kor_context.h"

// Completion kinds the cash-control link raises.
namespace cashctl_finish {
inline constexpr int64_t kCounted = 1;            // balance notice: counting finished
inline constexpr int64_t kNothingReturned = 2;    // a cancel that paid nothing back
inline constexpr int64_t kDepositStarting = 6;    // a deposit notice while a payment starts
inline constexpr int64_t kPayoutFinished = 7;     // payout 204/204, or 502 during a payout
inline constexpr int64_t kCollectPhase = 8;       // collect notice during the collect phase
inline constexpr int64_t kOutStopAnswered = 9;    // the out-stop answer of an out-cash cancel
inline constexpr int64_t kSetAmountSkipped = 12;  // set amount not sent: no difference
}  // namespace cashctl_finish

class MoneyInitCallbacks {
  public:
    virtual ~MoneyInitCallbacks() = default;
    // Publishes the client result with the device's id; false when it was not published.
    virtual bool SendResult(const KorContext& ctx, const std::string& cashControlId) = 0;
    virtual void SenSorSendFinish(const KorContext& ctx, int64_t kind) = 0;
};

class MoneyExchangeCallbacks {
  public:
    virtual ~MoneyExchangeCallbacks() = default;
    virtual void SendResult(const KorContext& ctx, const ResultInStart& result) = 0;
    virtual void SendResult(const KorContext& ctx, const ResultInEnd& result) = 0;
    virtual void SenSorIndataSendFinish(const KorContext& ctx, int64_t kind) = 0;
    virtual void SenSorOutdataSendFinish(const KorContext& ctx, int64_t kind) = 0;
};

class MoneyAddReplenishCallbacks {
  public:
    virtual ~MoneyAddReplenishCallbacks() = default;
    virtual bool SendResult(const KorContext& ctx, const ResultInStart& result) = 0;
    virtual bool SendResultForInEnd(const KorContext& ctx, const ResultInEnd& result) = 0;
    // Runs in a task of its own: it waits for the data service.
    virtual bool SendResultForInEndForDB(const KorContext& ctx, const ResultInEnd& result) = 0;
    virtual void SenSorSendFinish(const KorContext& ctx, int64_t kind) = 0;
};

class MoneyCollectCallbacks {
  public:
    virtual ~MoneyCollectCallbacks() = default;
    virtual void SendResult(const KorContext& ctx, const ResultOutStart& result) = 0;
    // The out-stop answer (the client result carries no cash-control id).
    virtual void SendResultCollectStart(const KorContext& ctx, const ResultOutStop& result) = 0;
    // The collect-start answer.
    virtual void SendResultOutStop(const KorContext& ctx, const ResultCollectStart& result) = 0;
    virtual void SendResultCollectStop(const KorContext& ctx, const ResultCollectStop& result) = 0;
    virtual void SenSorSendFinish(const KorContext& ctx, int64_t kind) = 0;
};

class SetAmountCallbacks {
  public:
    virtual ~SetAmountCallbacks() = default;
    virtual void SendResult(const KorContext& ctx, const ResultCashctlSetAmount& result) = 0;
    virtual void SenSorSendFinish(const KorContext& ctx, int64_t kind) = 0;
};

class PayCashCallbacks {
  public:
    virtual ~PayCashCallbacks() = default;
    // True when the client result was published; only then the engine gets the result.
    virtual bool SendResult(const KorContext& ctx, const ResultInStart& result) = 0;
    virtual bool SendResultResultInEnd(const KorContext& ctx, const ResultInEnd& result) = 0;
    virtual void SenSorSendFinish(const KorContext& ctx, int64_t kind) = 0;
};

class OutCashCallbacks {
  public:
    virtual ~OutCashCallbacks() = default;
    virtual bool SendResult(const KorContext& ctx, const ResultOutStart& result) = 0;
    virtual bool SendResultForOutStop(const KorContext& ctx, const ResultOutStop& result) = 0;
    // A finished refund-balance payout: the handler keeps the notice.
    virtual void SetOutCashRefund(const KorContext& ctx, const OutStatus& notice) = 0;
    virtual void SenSorSendFinish(const KorContext& ctx, int64_t kind) = 0;
};
