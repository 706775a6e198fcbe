#pragma once

// Where the peer links find the client operations they call back: one entry per operation
// that a peer's answer or a device notice can reach. The assembly fills it while it builds
// the operations; adding an operation touches this registry and the operation, not the
// links. An empty entry means the operation is not built, and the link skips the call.
//
// Threading: entries are set on the start-up thread, possibly while the links already
// receive, and read by the links' receive tasks; each entry is an atomic pointer, so
// reading takes no lock. The operations must outlive every link that reads the registry.

#include <atomic>

#include "interfaces/operation_callbacks.h"

struct OperationRegistry {
    std::atomic<MoneyInitCallbacks*> moneyInit{nullptr};
    std::atomic<MoneyExchangeCallbacks*> moneyExchange{nullptr};
    std::atomic<MoneyAddReplenishCallbacks*> moneyAddReplenish{nullptr};
    std::atomic<MoneyCollectCallbacks*> moneyCollect{nullptr};
    std::atomic<SetAmountCallbacks*> setAmount{nullptr};
    std::atomic<PayCashCallbacks*> payCash{nullptr};
    std::atomic<OutCashCallbacks*> outCash{nullptr};
    std::atomic<AmountCashCallbacks*> amountCash{nullptr};
    std::atomic<SalesInfoCallbacks*> salesInfo{nullptr};
    std::atomic<ClearCashInfoCallbacks*> clearCashInfo{nullptr};
    std::atomic<PrintReportCallbacks*> printReport{nullptr};
};
