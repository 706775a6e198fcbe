/*
 * Works out how a coin cassette collection, exchange or replenishment changes the cash on hand,
 * replies with the planned counts and passes the new counts on in a task. Handle first gains
 * admission to the unit, then reads the counts and lets PlanCoinCassette compute the plan. From
 * admission on, each way out has to release the unit: a refused plan does so at once, an accepted
 * one when its task has handed over the counts. The success reply therefore means that the plan
 * was accepted, not that the set amount has finished.
 */
#include "interfaces/operations/coin_cassette_control.h"

namespace {

namespace cassette = calculation::cassette;

// Handle's range check uses the first and last of these values, so the modes must stay contiguous,
// with collection lowest and replenishment highest.
constexpr int64_t kModeCollection = 1;
constexpr int64_t kModeExchange = 2;
constexpr int64_t kModeReplenishment = 3;

RequestHandlerLabels coinCassetteLabels() {
    RequestHandlerLabels labels;
    labels.RequestName = "request_coincassette_control";
    labels.ResultName = "result_coincassette_control";
    labels.Label = "硬貨カセット操作要求";
    labels.DecodeErrorTag = "coinCassetteControl request";
    labels.SuccessEvent = 49;
    labels.FailureEvent = 50;
    return labels;
}

}  // namespace

// Decides from its arguments alone. An empty optional stands for an unknown cassette type, an
// unknown mode, given counts that cannot be converted, or a plan whose resulting counts are
// implausible.
std::optional<cassette::CoinCassette> PlanCoinCassette(const RequestCoincassetteControl& request,
                                                       const CountTbl26& before,
                                                       const CountTbl26& reserve) {
    if (!cassette::IsCassetteType(request.CoinCassette)) return std::nullopt;
    std::optional<cassette::CoinCassette> plan;
    switch (request.ControlMode) {
        case kModeCollection:
            plan = cassette::Collection(before, request.CoinCassette);
            break;
        case kModeExchange:
            plan = cassette::Exchange(before, reserve, request.CoinCassette);
            break;
        case kModeReplenishment: {
            const std::optional<CountTbl26> given = domain::ToCountTbl26(request.AmountCount);
            // Converted only in this mode, so an unusable AmountCount does not refuse a collection
            // or an exchange.
            if (!given) return std::nullopt;
            plan = cassette::GivenCountsReplenishment(before, *given, request.CoinCassette);
            break;
        }
        default:
            return std::nullopt;
    }
    // The plan is set here, since the cases that produce none have returned. An empty answer from
    // ImplausibleCounts means no objection; the after counts are checked because they are what
    // Handle passes on as the new set amount.
    if (!domain::cashctl::ImplausibleCounts("afterExCountTbl", plan->AfterExCountTbl).empty())
        return std::nullopt;
    return plan;
}

CoinCassetteOperation::CoinCassetteOperation(MqttRepository& mqtt, LoggerRepository& logger,
                                             SystemLogEvents& syslogMng, const ErrorTable& errorMng,
                                             CashEngine& kormyHandler, UnitAdmission& admission,
                                             SafeInventory& safeInfoMng,
                                             CassetteCountsTarget& setAmount)
    : RequestHandler(mqtt, logger, syslogMng, coinCassetteLabels()),
      errorMng_(errorMng),
      kormyHandler_(kormyHandler),
      admission_(admission),
      safeInfoMng_(safeInfoMng),
      setAmount_(setAmount) {}

std::unique_ptr<CoinCassetteOperation> NewCoinCassetteControl(
    MqttRepository& mqtt, LoggerRepository& logger, SystemLogEvents& syslogMng,
    const ErrorTable& errorMng, CashEngine& kormyHandler, UnitAdmission& admission,
    SafeInventory& safeInfoMng, CassetteCountsTarget& setAmount) {
    return std::make_unique<CoinCassetteOperation>(mqtt, logger, syslogMng, errorMng, kormyHandler,
                                                   admission, safeInfoMng, setAmount);
}

void CoinCassetteOperation::Handle(const KorContext& ctx, const std::string& body) {
    RequestCoincassetteControl request;
    if (!DecodeRequest(ctx, body, request)) return;
    // This only logs. Mode 4, for example, still goes through admission and, if admitted, is
    // refused by the default case of PlanCoinCassette.
    if (request.ControlMode < kModeCollection || request.ControlMode > kModeReplenishment)
        Logger().Debug("【{}】coinCassetteControl-controlMode不正={}", ctx.GetUniqueKey(),
                       request.ControlMode);
    // Before "before" is read: a run still in progress would leave it stale, and its set
    // amount would put back what this one takes out.
    const auto admitted = AdmitToUnit(ctx, admission_, UnitOperation::CoinCassette,
                                      UnitAdmission::Entry::Start, "",
                                      FailedResult<ResultCoincassetteControl>(
                                          request.RequestInfo, UnitBusyError(errorMng_)));
    // The busy result was handed to AdmitToUnit above, so nothing is published here, and without
    // admission there is nothing to release.
    if (!admitted) return;
    const CountTbl26 before = safeInfoMng_.GetSortInfo(ctx, kSortCashOnHand).Info.ExCountTbl;
    const CountTbl26 reserve = kormyHandler_.GetMoneySetting().ChangeReserveCount.ExCountTbl();
    const std::optional<cassette::CoinCassette> plan = PlanCoinCassette(request, before, reserve);
    if (!plan) {
        // No task is started on this path, so the release has to happen here; otherwise the unit
        // would stay occupied by this operation.
        admission_.Release(ctx, UnitOperation::CoinCassette);
        return refuse(request);
    }

    // The context and the counts are captured by value because Handle may return before the task
    // ends. The task also uses this object's members, so the operation must outlive it.
    tasks_.Run([this, ctx, after = plan->AfterExCountTbl] {
        setAmount_.ConnetctCoincasseteControl(ctx, after);
        // Released only after the call has returned, so that no other operation is admitted while
        // these counts are being handed over.
        admission_.Release(ctx, UnitOperation::CoinCassette);
    });
    ResultCoincassetteControl result;
    result.RequestInfo = request.RequestInfo;
    result.Result = true;
    // These figures come from the plan, computed from the counts read after admission; they are
    // not read back once the set amount is done.
    result.DifferenceTotalAmount = plan->DifferenceTotalAmount;
    result.DifferenceExCountTbl = plan->DifferenceExCountTbl;
    result.BeforeExCountTbl = plan->BeforeExCountTbl;
    result.AfterExCountTbl = plan->AfterExCountTbl;
    result.ExchangeExCountTbl = plan->ExchangeExCountTbl;
    PublishResult(result);
}

// Each refused plan gets the same internal error, so the logged type, mode and number of entries
// are what tell the causes apart. The caller releases the unit beforehand.
void CoinCassetteOperation::refuse(const RequestCoincassetteControl& request) {
    Logger().Warn(
        "coinCassetteControl 対象外 coinCassette={} controlMode={} amountCount {} entries",
        request.CoinCassette, request.ControlMode, request.AmountCount.size());
    PublishFailureResult(FailedResult<ResultCoincassetteControl>(
        request.RequestInfo, errorMng_.GetErrorInfo(kErrorInternal)));
}
