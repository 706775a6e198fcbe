/*
 * Supplies the reverse-exchange calculations with current figures: each exchange method takes the
 * cash on hand, adds the amount or the reserve it needs, and leaves the breakdown to
 * calculation::reverse. An empty result means that no cash-on-hand record was found.
 * CashSalesAmount stands apart from the class and adds up the cash part of a sales record.
 */
#include "usecases/reverse_exchange_calculation_manager.h"

#include "domain/json_mapping.h"
#include "pkg/lib/saturating.h"

namespace reverse = calculation::reverse;

namespace {

constexpr int64_t kCashPayment = 0;
constexpr int64_t kLastCashSalesType = 3;

}  // namespace

ReverseExchangeCalculationManager::ReverseExchangeCalculationManager(LoggerRepository& logger,
                                                                     const SafeInventory& safeInfo,
                                                                     const CashEngine& kormyHandler)
    : logger_(logger), safeInfo_(safeInfo), kormyHandler_(kormyHandler) {}

std::optional<CountTbl26> ReverseExchangeCalculationManager::cashOnHand(
    const KorContext& ctx) const {
    const SortInfoResult found = safeInfo_.GetSortInfo(ctx, kSortCashOnHand);
    // Keeps a missing record apart from an empty machine: a stock of all zeros is still passed on
    // to the calculation.
    if (!found.Found) return std::nullopt;
    return found.Info.ExCountTbl;
}

std::optional<ReverseExchangePlan> ReverseExchangeCalculationManager::SalesMoneyExchange(
    const KorContext& ctx, int64_t exchangeType, int64_t salesMoney, bool overflowCashBox) {
    int64_t amount = salesMoney;
    // Only this type deducts what has already been collected: sales of 50000 with 20000 collected
    // leave 30000 to exchange. Other types use salesMoney as given.
    if (exchangeType == reverse::kCashSalesUncollected) {
        const int64_t collected = safeInfo_.GetSalesInfo().SalesCompleteAmount;
        amount = lib::SaturatingSub(amount, collected, nullptr);
        logger_.Debug("【{}】reverseExchangeCalculation 売上金額={} 売上回収済={}",
                      ctx.GetUniqueKey(), salesMoney, collected);
    }
    const std::optional<CountTbl26> stock = cashOnHand(ctx);
    if (!stock) return std::nullopt;
    return reverse::SalesMoneyExchange(*stock, amount, overflowCashBox);
}

std::optional<ReverseExchangePlan> ReverseExchangeCalculationManager::BaseExchange(
    const KorContext& ctx, int64_t exchangeType) {
    const std::optional<CountTbl26> stock = cashOnHand(ctx);
    if (!stock) return std::nullopt;
    // Brought to 26 entries so that reserve and stock go in with tables of the same size.
    const CountTbl26 reserve = kormyHandler_.GetMoneySetting().ChangeReserveCount.ExCountTbl();
    logger_.Debug("【{}】reverseExchangeCalculation 釣銭準備金={}", ctx.GetUniqueKey(),
                  json::Printed(reserve));
    return reverse::BaseExchange(*stock, reserve, exchangeType);
}

std::optional<ReverseExchangePlan> ReverseExchangeCalculationManager::SpecifyExchange(
    const KorContext& ctx, int64_t amount) {
    const std::optional<CountTbl26> stock = cashOnHand(ctx);
    if (!stock) return std::nullopt;
    return reverse::SpecifyExchange(*stock, amount);
}

std::optional<ReverseExchangePlan>
ReverseExchangeCalculationManager::SpecifyExchangeWithLowerDenominationLimit(const KorContext& ctx,
                                                                             int64_t amount) {
    const std::optional<CountTbl26> stock = cashOnHand(ctx);
    if (!stock) return std::nullopt;
    ReverseExchangePlan plan = reverse::SpecifyExchangeWithLowerDenominationLimit(*stock, amount);
    // An incomplete plan is logged but still returned, so the caller has to check Complete; having
    // a value only shows that the stock was found.
    if (!plan.Complete)
        logger_.Error(
            "【{}】specifyExchangeWithLowerDenominationLimit 有高不足:2金種以内で払出不可",
            ctx.GetUniqueKey());
    return plan;
}

int64_t CashSalesAmount(const InfoSales& sales) {
    int64_t amount = 0;
    if (!sales.SalesTypeTbl) return amount;
    for (const SalesTypeTbl& entry : *sales.SalesTypeTbl) {
        // Sales types 0 to 3 count here, a wider choice than in SalesBySlotForSummary, which takes
        // type 0 alone. A cash entry of type 3 is added, one of type 4 is not.
        const bool cashSales = entry.PaymentType == kCashPayment && entry.SalesType >= 0 &&
                               entry.SalesType <= kLastCashSalesType;
        if (cashSales) amount = lib::SaturatingAdd(amount, entry.Amount, nullptr);
    }
    return amount;
}

// The caller owns the manager and reaches it through the repository interface.
std::unique_ptr<ReverseExchangeCalculationRepository> NewReverseExchangeCalculationManager(
    LoggerRepository& logger, const SafeInventory& safeInfo, const CashEngine& kormyHandler) {
    return std::make_unique<ReverseExchangeCalculationManager>(logger, safeInfo, kormyHandler);
}
