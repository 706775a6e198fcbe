/*
 * Builds one answer from several reads of the safe inventory and one of the engine. Handle decodes
 * the request, waits, has collect gather the data and then adds the envelope. collect appends to a
 * single list in a fixed order: the inventory's own sort types, the computed net, the device cash
 * and the difference. No state is kept between requests.
 */
#include "interfaces/operations/get_safe_info.h"

#include <thread>

#include "pkg/calculation/money_calculation.h"
#include "pkg/lib/saturating.h"

namespace {

RequestHandlerLabels getSafeInfoLabels() {
    RequestHandlerLabels labels;
    labels.RequestName = "request_get_safeinfo";
    labels.ResultName = "result_get_safeinfo";
    labels.Label = "金庫情報取得要求";
    labels.DecodeErrorTag = "getSafeInfo recvRequest";
    labels.SuccessEvent = 53;
    labels.FailureEvent = 54;
    return labels;
}

}  // namespace

// Order of the arguments decides the sign: an amount of 5000 before and 3000 today gives 2000. The
// amount and CountTbl are subtracted here entry by entry, ExCountTbl by MoneyCalculation.
SortInfoTbl ReplenishmentNetInOperation(const SortInfoTbl& before, const SortInfoTbl& today) {
    SortInfoTbl net;
    net.SortType = kSortReplenishmentNetInOperation;
    // Saturating, because a plain signed subtraction that overflows is undefined behaviour; here
    // the result stops at the limit of the range.
    net.Amount = lib::SaturatingSub(before.Amount, today.Amount, nullptr);
    for (std::size_t i = 0; i < net.CountTbl.size(); ++i)
        net.CountTbl[i] = lib::SaturatingSub(before.CountTbl[i], today.CountTbl[i], nullptr);
    net.ExCountTbl = calculation::MoneyCalculation(before.ExCountTbl).Subtract(today.ExCountTbl);
    return net;
}

GetSafeInfoOperation::GetSafeInfoOperation(MqttRepository& mqtt, LoggerRepository& logger,
                                           SystemLogEvents& syslogMng,
                                           SafeInventory& safeInfoManager, CashEngine& kormyHandler,
                                           std::chrono::milliseconds settleDelay)
    : RequestHandler(mqtt, logger, syslogMng, getSafeInfoLabels()),
      safeInfoManager_(safeInfoManager),
      kormyHandler_(kormyHandler),
      settleDelay_(settleDelay) {}

void GetSafeInfoOperation::Handle(const KorContext& ctx, const std::string& body) {
    RequestInfoOnly request;
    if (!DecodeRequest(ctx, body, request)) return;

    // Waits after decoding, so a malformed request is turned down without the delay. The sleep
    // holds up this request's thread, and it must come before collect, whose reads are what it is
    // meant for.
    std::this_thread::sleep_for(settleDelay_);
    ResultGetSafeInfo result = collect(ctx);
    result.Envelope.RequestInfo = request.RequestInfo;
    result.Envelope.Result = true;
    PublishResult(result);
}

ResultGetSafeInfo GetSafeInfoOperation::collect(const KorContext& ctx) {
    ResultGetSafeInfo result;
    const SalesInfo sales = safeInfoManager_.GetSalesInfo();
    result.SalesComplete = sales.SalesCompleteAmount;
    result.SalesCount = sales.SalesCompleteCount;
    result.CollectCount = safeInfoManager_.GetCollectCount();

    // A reference into `result`: whatever is appended to `sorts` below is already part of the
    // answer.
    std::vector<SortInfoTbl>& sorts = result.InfoSafe.SortInfotbl;
    const SafeInfo safe = safeInfoManager_.GetSafeInfo(ctx);
    sorts.assign(safe.SortInfoTbl.begin(), safe.SortInfoTbl.end());

    Logger().Trace("【{}】START:集計中入出金差引情報算出", ctx.GetUniqueKey());
    // Uses the net from the same `safe` copy that filled the list, so sort type 90 is computed
    // from exactly the replenishment net the client sees beside it.
    sorts.push_back(ReplenishmentNetInOperation(safeInfoManager_.GetBeforeReplenishmentBalance(),
                                                safe.SortInfoTbl[kSortReplenishmentNet]));
    Logger().Trace("【{}】END:集計中入出金差引情報算出", ctx.GetUniqueKey());

    SortInfoTbl device = safeInfoManager_.GetDeviceCashAvailable(ctx);
    // Relabels the local copy, so the client can tell this entry from the others in the list by
    // its sort type.
    device.SortType = kSortDeviceCash;
    sorts.push_back(device);
    // Takes just the Difference part of the balance and gives it its own sort type, 92.
    SortInfoTbl difference = safeInfoManager_.GetAvailableBalance(ctx).Difference;
    difference.SortType = kSortBalanceDifference;
    sorts.push_back(difference);

    result.InfoSafe.CurrentStatusTbl = kormyHandler_.MakeCurrentStatusTbl(ctx);
    return result;
}

std::unique_ptr<GetSafeInfoOperation> NewRequestGetSafeInfo(MqttRepository& mqtt,
                                                            LoggerRepository& logger,
                                                            SystemLogEvents& syslogMng,
                                                            SafeInventory& safeInfoManager,
                                                            CashEngine& kormyHandler) {
    // Passes no delay, so the constructor's default of 500 ms applies; constructing the class
    // directly allows another.
    return std::make_unique<GetSafeInfoOperation>(mqtt, logger, syslogMng, safeInfoManager,
                                                  kormyHandler);
}
