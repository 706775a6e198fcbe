#pragma once

// What the data-service link calls on the client operations that only it completes (the
// others are called through their cash-control callbacks, cashctl_handler_callbacks.h).
// Each handler registers itself with the link (SetAddress...) when it is built; a handler
// that is not registered is simply not called.

#include <cstdint>

#include "domain/kor_context.h"
#include "domain/kordt_messages.h"

class SalesInfoCallbacks {
  public:
    virtual ~SalesInfoCallbacks() = default;
    virtual void SenSorSendFinish(const KorContext& ctx, int64_t kind) = 0;
};

class AmountCashCallbacks {
  public:
    virtual ~AmountCashCallbacks() = default;
    virtual void SendResult(const KorContext& ctx, const ResultGetTermInfoNow& result) = 0;
};

class ClearCashInfoCallbacks {
  public:
    virtual ~ClearCashInfoCallbacks() = default;
    virtual void SendResult(const KorContext& ctx, const ResultReportSafeInfo& result) = 0;
};
