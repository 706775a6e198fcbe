#pragma once

// "request_coincassette_control": staff empty, swap or top up a coin unit (main, spare or
// both). The operation answers at once with the counts before and after, the difference
// and its breakdown, and brings the safe to the "after" counts through the set amount,
// which reports its own progress. A request that names no unit or operation, a
// replenishment without its 26 counts, or one whose after table holds a count no unit
// holds, gets a failure result and changes nothing: applying it would overwrite the
// inventory.
//
// Threading: a request runs on its dispatch thread and does not wait for the set amount,
// which runs in a task of its own (`tasks_`, waited for on destruction).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/money.h"
#include "domain/request_info.h"
#include "interfaces/operations/set_amount.h"
#include "interfaces/request_handler.h"
#include "pkg/calculation/coin_cassette.h"
#include "pkg/lib/task_group.h"
#include "usecases/cash_engine.h"
#include "usecases/error_manager.h"
#include "usecases/safe_info_manager.h"
#include "usecases/unit_admission.h"

struct RequestCoincassetteControl {
    ::RequestInfo RequestInfo;  // qualified: the member shares the type's name
    int64_t CoinCassette = 0;   // 1 main, 2 spare, 3 both
    int64_t ControlMode = 0;    // 1 collection, 2 exchange, 3 replenishment by given counts
    // Mode 3: the 26 counts put into the unit. Read as it came, not padded: a missing or
    // short table is refused, not taken for zeros.
    std::vector<int64_t> AmountCount;

    template <class V>
    void Fields(V& v) {
        v("requestInfo", RequestInfo);
        v("coinCassette", CoinCassette);
        v("controlMode", ControlMode);
        v("amountCount", AmountCount);
    }
};

struct ResultCoincassetteControl : ResultEnvelope {
    int64_t DifferenceTotalAmount = 0;
    CountTbl26 DifferenceExCountTbl{};
    CountTbl26 BeforeExCountTbl{};
    CountTbl26 AfterExCountTbl{};
    CountTbl26 ExchangeExCountTbl{};

    template <class V>
    void Fields(V& v) {
        ResultEnvelope::Fields(v);
        v("differenceTotalAmount", DifferenceTotalAmount);
        v("differenceExCountTbl", DifferenceExCountTbl);
        v("beforeExCountTbl", BeforeExCountTbl);
        v("afterExCountTbl", AfterExCountTbl);
        v("exchangeExCountTbl", ExchangeExCountTbl);
    }
};

// The counts of the request's operation on `before` (`reserve`: the change reserve as a
// 26-entry table). None when the unit or the operation is unknown, a replenishment's
// `amountCount` is not 26 entries long, or an after count is one no unit holds (below zero
// or beyond kMaxPlausiblePieces).
std::optional<calculation::cassette::CoinCassette> PlanCoinCassette(
    const RequestCoincassetteControl& request, const CountTbl26& before, const CountTbl26& reserve);

class CoinCassetteOperation : public RequestHandler {
  public:
    CoinCassetteOperation(MqttRepository& mqtt, LoggerRepository& logger,
                          SystemLogEvents& syslogMng, const ErrorTable& errorMng,
                          CashEngine& kormyHandler, UnitAdmission& admission,
                          SafeInventory& safeInfoMng, CassetteCountsTarget& setAmount);

  private:
    void Handle(const KorContext& ctx, const std::string& body) override;
    void refuse(const RequestCoincassetteControl& request);

    const ErrorTable& errorMng_;
    CashEngine& kormyHandler_;
    UnitAdmission& admission_;
    SafeInventory& safeInfoMng_;
    CassetteCountsTarget& setAmount_;
    // Last: the set-amount runs end before the members they use.
    lib::TaskGroup tasks_;
};

std::unique_ptr<CoinCassetteOperation> NewCoinCassetteControl(
    MqttRepository& mqtt, LoggerRepository& logger, SystemLogEvents& syslogMng,
    const ErrorTable& errorMng, CashEngine& kormyHandler, UnitAdmission& admission,
    SafeInventory& safeInfoMng, CassetteCountsTarget& setAmount);
