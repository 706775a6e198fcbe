#pragma once

// The calls the peer links make back into the client operation in progress when a peer's
// answer completes one of its steps. Each client handler implements what its operation
// receives; the links find the handlers in OperationHandlers, where a handler that is not
// built (yet) is null and is skipped.
//
// Threading: the start-up sets each handler once, while the links may already receive
// results; the links read them at any time. Hence atomics.

#include <atomic>
#include <cstdint>

#include "domain/kor_context.h"
#include "domain/kordt_messages.h"

// A completion kind (as the operations number them) for the operation's current step.
class SendFinishReceiver {
  public:
    virtual ~SendFinishReceiver() = default;
    virtual void SenSorSendFinish(const KorContext& ctx, int64_t kind) = 0;
};

// The exchange completes its deposit side and its payout side separately.
class ExchangeFinishReceiver {
  public:
    virtual ~ExchangeFinishReceiver() = default;
    virtual void SenSorIndataSendFinish(const KorContext& ctx, int64_t kind) = 0;
    virtual void SenSorOutdataSendFinish(const KorContext& ctx, int64_t kind) = 0;
};

// Operations whose client result carries the data service's answer.
class TermInfoResultReceiver {
  public:
    virtual ~TermInfoResultReceiver() = default;
    virtual void SendResult(const KorContext& ctx, const ResultGetTermInfoNow& result) = 0;
};

class SafeReportResultReceiver {
  public:
    virtual ~SafeReportResultReceiver() = default;
    virtual void SendResult(const KorContext& ctx, const ResultReportSafeInfo& result) = 0;
};

struct OperationHandlers {
    std::atomic<SendFinishReceiver*> moneyInit{nullptr};
    std::atomic<ExchangeFinishReceiver*> moneyExchange{nullptr};
    std::atomic<SendFinishReceiver*> moneyAddReplenish{nullptr};
    std::atomic<SendFinishReceiver*> moneyCollect{nullptr};
    std::atomic<SendFinishReceiver*> setAmount{nullptr};
    std::atomic<SendFinishReceiver*> payCash{nullptr};
    std::atomic<SendFinishReceiver*> outCash{nullptr};
    std::atomic<TermInfoResultReceiver*> amountCash{nullptr};
    std::atomic<SendFinishReceiver*> salesInfo{nullptr};
    std::atomic<SafeReportResultReceiver*> clearCashInfo{nullptr};
};
