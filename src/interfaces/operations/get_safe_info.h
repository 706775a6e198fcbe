#pragma once

// "request_get_safeinfo": the whole picture of the safe, from the safe inventory and the
// engine, touching no peer: sales and collection counters, the eleven sort types, the
// replenishment net of the current operation (90), the device cash (91), the
// device-minus-logical difference (92) and the shortage and excess levels.
//
// Threading: each request runs on its dispatch thread and first waits `settleDelay` (the
// books of an operation that has just ended settle meanwhile). The values are separate
// reads of the inventory, not one snapshot. Reading the difference lets the logical cash
// take the device's distribution when both totals agree (SafeInventory::GetAvailableBalance),
// so sort types 0 to 10 are read before it.

#include <chrono>
#include <memory>

#include "domain/kordt_messages.h"
#include "interfaces/request_handler.h"
#include "usecases/cash_engine.h"
#include "usecases/safe_info_manager.h"

inline constexpr int64_t kSortReplenishmentNetInOperation = 90;
inline constexpr std::chrono::milliseconds kSafeInfoSettleDelay{500};

struct ResultGetSafeInfo {
    ResultEnvelope Envelope;
    int64_t SalesComplete = 0;
    int64_t SalesCount = 0;
    int64_t CollectCount = 0;
    ::InfoSafe InfoSafe;  // qualified: the member shares the type's name

    template <class V>
    void Fields(V& v) {
        Envelope.Fields(v);
        v("salesComplete", SalesComplete);
        v("salesCount", SalesCount);
        v("collectCount", CollectCount);
        v("infoSafe", InfoSafe);
    }
};

// Sort type 90: the replenishment net saved before the operation minus the one of today,
// for amount and both count tables.
SortInfoTbl ReplenishmentNetInOperation(const SortInfoTbl& before, const SortInfoTbl& today);

class GetSafeInfoOperation : public RequestHandler {
  public:
    // The references must outlive the operation.
    GetSafeInfoOperation(MqttRepository& mqtt, LoggerRepository& logger, SystemLogEvents& syslogMng,
                         SafeInventory& safeInfoManager, CashEngine& kormyHandler,
                         std::chrono::milliseconds settleDelay = kSafeInfoSettleDelay);

  private:
    void Handle(const KorContext& ctx, const std::string& body) override;
    ResultGetSafeInfo collect(const KorContext& ctx);

    SafeInventory& safeInfoManager_;
    CashEngine& kormyHandler_;
    const std::chrono::milliseconds settleDelay_;
};

std::unique_ptr<GetSafeInfoOperation> NewRequestGetSafeInfo(MqttRepository& mqtt,
                                                            LoggerRepository& logger,
                                                            SystemLogEvents& syslogMng,
                                                            SafeInventory& safeInfoManager,
                                                            CashEngine& kormyHandler);
