#pragma once

// The data of the cash reports: gathers what each report needs (the safe inventory, the
// collection aggregates with the after-processing table brought up to date, the change
// reserve of the money settings, a coin-cassette calculation, the payment service's sales)
// and hands it to the report builders.
//
// Threading: any number of report requests at once. The reports take the sales they were
// given, so two requests never print each other's. The managers it calls lock themselves.

#include <cstdint>

#include "domain/handler/logger_repository.h"
#include "domain/kor_context.h"
#include "domain/payment_messages.h"
#include "usecases/aggregate_manager.h"
#include "usecases/cash_engine.h"
#include "usecases/maintenance_mode_manager.h"
#include "usecases/report_builders.h"
#include "usecases/safe_info_manager.h"

// The payment service's sales as reports 0 and 15 count them (every entry) and as report 18
// counts them (only sales type 0, its own slots).
SummarySales SalesBySlot(const ResultGetSalesinfo& sales);
SummarySales SalesBySlotForSummary(const ResultGetSalesinfo& sales);

class PrintDataManager {
  public:
    // The references must outlive the manager.
    PrintDataManager(LoggerRepository& logger, CollectionAggregates& aggregates,
                     SafeInventory& safeInfo, MaintenanceModeStore& maintenance,
                     CashEngine& engine);
    PrintDataManager(const PrintDataManager&) = delete;
    PrintDataManager& operator=(const PrintDataManager&) = delete;

    // The sales of a fetch by slot (`forSummary`: report 18's slots), logged.
    SummarySales SetSummarySales(const KorContext& ctx, const ResultGetSalesinfo& sales,
                                 bool forSummary);

    report::NumInfoTbl ReportSummarySales(const KorContext& ctx, const SummarySales& sales);
    report::NumInfoTbl ReportCashCount(const KorContext& ctx);
    report::NumInfoTbl ReportSupplyBill(const KorContext& ctx);
    report::NumInfoTbl ReportChangeCoinUnit(const KorContext& ctx, int64_t reportNo);
    report::NumInfoTbl CashSalesCollectReport(const KorContext& ctx, const SummarySales& sales);
    report::NumInfoTbl ReportCoinUnitDiff(const KorContext& ctx);
    report::NumInfoTbl ReportSummary(const KorContext& ctx, const SummarySales& sales);
    report::NumInfoTbl ReportSupply(const KorContext& ctx);

  private:
    CountTbl26 cashOnHand(const KorContext& ctx) const;
    // The after-processing table of the running maintenance operation (refused, and logged,
    // by the aggregates when none runs).
    void updateAfterAmount(const KorContext& ctx, const CountTbl26& table);
    AggregateSafeInfo aggregateOf(const KorContext& ctx, int64_t mode);
    CountTbl16 changeReserve(const KorContext& ctx) const;
    void logSales(const KorContext& ctx, const SummarySales& sales) const;

    LoggerRepository& logger_;
    CollectionAggregates& aggregates_;
    SafeInventory& safeInfo_;
    MaintenanceModeStore& maintenance_;
    CashEngine& engine_;
};
