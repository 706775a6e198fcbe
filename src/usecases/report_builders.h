#pragma once

// The cash reports as the print service lays them out: each builder turns the aggregate,
// safe and sales records into one flat array of integers ("numInfoTbl"). The position of
// every number is the contract with the print service's templates. Each builder writes one
// debug entry showing its array cut into labelled sections.
//
// Pure functions of their inputs (apart from the log line); any thread.

#include <array>
#include <cstdint>
#include <vector>

#include "domain/aggregate_data.h"
#include "domain/handler/logger_repository.h"
#include "domain/kor_context.h"
#include "domain/money.h"
#include "usecases/safe_info_manager.h"

// The payment service's sales per payment slot (slot 0 is always cash).
struct SummarySales {
    std::array<int64_t, 5> Amount{};
    std::array<int64_t, 5> Count{};
    int64_t TotalAmount = 0;
    int64_t TotalCount = 0;
};

namespace report {

using NumInfoTbl = std::vector<int64_t>;

// Report 0, 12 entries.
NumInfoTbl SummarySalesReport(LoggerRepository& logger, const KorContext& ctx,
                              const SummarySales& sales);
// Report 1, 70 entries.
NumInfoTbl CashCountReport(LoggerRepository& logger, const KorContext& ctx,
                           const AggregateSafeInfo& agg);
// Report 8, 18 entries.
NumInfoTbl BillReplenishReport(LoggerRepository& logger, const KorContext& ctx,
                               const AggregateSafeInfo& agg);
// Reports 11 to 14, 54 entries; `changeReserve` in cash-control table order.
NumInfoTbl CoinUnitReport(LoggerRepository& logger, const KorContext& ctx,
                          const AggregateSafeInfo& agg, const CountTbl16& changeReserve,
                          int64_t reportNo);
// Report 15, 72 entries.
NumInfoTbl CashSalesCollectReport(LoggerRepository& logger, const KorContext& ctx,
                                  const AggregateSafeInfo& agg, int64_t salesAmount);
// Report 16, 18 entries.
NumInfoTbl CoinUnitDiffReport(LoggerRepository& logger, const KorContext& ctx,
                              const CountTbl26& difference);
// Report 18, 112 entries.
NumInfoTbl SummaryReport(LoggerRepository& logger, const KorContext& ctx,
                         const AggregateSafeInfo& agg, const SafeInfo& safeInfo,
                         const SummarySales& sales);
// Reports 19 to 22, 42 entries.
NumInfoTbl ReplenishReport(LoggerRepository& logger, const KorContext& ctx,
                           const AggregateSafeInfo& agg);

}  // namespace report
