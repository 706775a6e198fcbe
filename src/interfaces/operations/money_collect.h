#pragma once

// "request_money_collect": staff take money out of the unit: part of the change reserve
// (middle), everything (all), the sales money, or a middle collection with the sales. The
// engine builds the device requests from the client's counts; each client request drives
// one step of the unit's payout or collect phase and is answered with the device's result.
// A collection of nothing, or of sales money lying wholly in the overflow box, is answered
// at once without the unit. Once the unit has paid out, the safe is reported to the data
// service, the status service told with a change-supply, and the notices published.
//
// Threading: a request runs on its dispatch thread and blocks in the cash-control link until
// the device answers (at most the peer time-out). The links call the callbacks from the
// threads of device results, device notices and peer answers; each completion is decided
// there and carried out (`OperationFinish`) in a task of its own (`completions_`), since it
// waits for the peers and pauses. The last request is shared under `LastRequest`'s lock. A step
// that starts a payout or collect phase holds the unit (`UnitAdmission`) until the unit finished,
// refused or never answered it; a stop step ends with its answer.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "domain/client_requests.h"
#include "domain/request_info.h"
#include "interfaces/links/cash_control_link.h"
#include "interfaces/operation_callbacks.h"
#include "interfaces/operations/operation_finish.h"
#include "interfaces/request_handler.h"
#include "pkg/lib/task_group.h"
#include "usecases/cash_engine.h"
#include "usecases/error_manager.h"
#include "usecases/safe_info_manager.h"
#include "usecases/unit_admission.h"

struct ResultMoneyCollect : ResultEnvelope {
    std::string CashControlId;  // written also when empty

    template <class V>
    void Fields(V& v) {
        ResultEnvelope::Fields(v);
        v("cashControlId", CashControlId);
    }
};

// Whether a collection request names anything to collect (negative counts are nothing).
bool CollectionHasSomething(const RequestMoneyCollect& request);

// How the collection's step `sequence` finishes on the completion `kind`: a payout ends
// with the whole chain, a stop or collect phase with the safe report alone.
std::optional<FinishPlan> CollectFinishPlan(int64_t kind, int64_t sequence);

class MoneyCollectOperation : public RequestHandler, public MoneyCollectCallbacks {
  public:
    struct CollectLinks {
        CashControlRequests& sendRecv;
        OperationFinish& finish;
    };

    MoneyCollectOperation(MqttRepository& mqtt, LoggerRepository& logger,
                          SystemLogEvents& syslogMng, const ErrorTable& errorMng,
                          CollectLinks links, CashEngine& kormyHandler, UnitAdmission& admission,
                          SafeInventory& safeInfoMng);

    void SendResult(const KorContext& ctx, const ResultOutStart& result) override;
    void SendResultOutStop(const KorContext& ctx, const ResultOutStop& result) override;
    void SendResultCollectStart(const KorContext& ctx, const ResultCollectStart& result) override;
    void SendResultCollectStop(const KorContext& ctx, const ResultCollectStop& result) override;
    void SenSorSendFinish(const KorContext& ctx, StepCompletion done) override;

  private:
    void Handle(const KorContext& ctx, const std::string& body) override;
    void CheckCollectMode(const KorContext& ctx, const RequestMoneyCollect& request);
    // Modes 0, 1 and 3: one step of the payout or collect phase.
    void phaseStep(const KorContext& ctx, const RequestMoneyCollect& request, bool all);
    void StatusModeSalesMoney(const KorContext& ctx, const RequestMoneyCollect& request);
    void StatusModeMiddleAndSales(const KorContext& ctx, const RequestMoneyCollect& request);
    // True when the sales money lies wholly in the overflow box and was booked there.
    bool gatherSalesOverflow(const KorContext& ctx, const RequestMoneyCollect& request);
    void answerNothingToCollect(const KorContext& ctx, const RequestMoneyCollect& request);
    void answerIfUnanswered(const KorContext& ctx, const RequestMoneyCollect& request,
                            SendOutcome outcome);
    // Answers `result` false with error 999; nothing goes to the unit.
    void refuse(const KorContext& ctx, const RequestMoneyCollect& request);
    template <class Device>
    bool built(const KorContext& ctx, const RequestMoneyCollect& request, const Device& device);
    void endCollection(const KorContext& ctx);
    void publish(const KorContext& ctx, bool ok, const std::string& errorCode,
                 const std::string& errorDetail, const std::string& cashControlId);

    const ErrorTable& errorMng_;
    CollectLinks links_;
    CashEngine& kormyHandler_;
    UnitAdmission& admission_;
    SafeInventory& safeInfoMng_;
    LastRequest<RequestMoneyCollect> praReqInfo_;
    // Last: the finishing chains run here; they end first.
    lib::TaskGroup completions_;
};

std::unique_ptr<MoneyCollectOperation> NewRequestMoneyCollect(
    MqttRepository& mqtt, LoggerRepository& logger, SystemLogEvents& syslogMng,
    const ErrorTable& errorMng, MoneyCollectOperation::CollectLinks links, CashEngine& kormyHandler,
    UnitAdmission& admission, SafeInventory& safeInfoMng);
