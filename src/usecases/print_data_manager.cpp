/*
 * Collects the figures for each cash report and passes them to the builders in report::. Payment
 * entries are first sorted into slots, and the resulting SummarySales goes back to the caller, who
 * hands it in again with the sales reports. The reports built on the aggregates write the
 * after-processing table first and read the aggregate for printing afterwards. The write is
 * addressed by the current maintenance mode, the read by a mode fixed per report.
 */
#include "usecases/print_data_manager.h"

#include <optional>

#include "pkg/calculation/coin_cassette.h"
#include "pkg/lib/saturating.h"

namespace {

constexpr int64_t kAfterAmountTable = 6;

// Slot of each payment type (0 cash, 1 credit, 2 J-Debit, 3 QR code, 4 e-money, 5 other).
constexpr std::array<std::optional<std::size_t>, 6> kSalesSlots = {0, 1, 4, 2, 3, std::nullopt};
// E-money takes slot 2 and QR code slot 3 here, the reverse of the table above, and J-Debit shares
// slot 4 with the other payments, so type 5 is counted instead of dropped. The numbers must match
// the order in which the report builders label the slots.
constexpr std::array<std::optional<std::size_t>, 6> kSummarySlots = {0, 1, 4, 3, 2, 4};

// Adds an entry to its slot and to the totals together, so one that is skipped for its sales type,
// an unknown payment type or a missing slot is absent from the totals too. Several entries of one
// payment type add up: cash entries of 1000 and 500 give Amount[0] 1500. Without a sales table the
// result is all zeros.
SummarySales bySlot(const ResultGetSalesinfo& sales,
                    const std::array<std::optional<std::size_t>, 6>& slots, bool onlySales) {
    SummarySales out;
    if (!sales.InfoSales.SalesTypeTbl) return out;
    for (const SalesTypeTbl& entry : *sales.InfoSales.SalesTypeTbl) {
        if (onlySales && entry.SalesType != 0) continue;
        // Compared while still signed, since a negative type cast to size_t would turn into a huge
        // index.
        if (entry.PaymentType < 0 || entry.PaymentType >= static_cast<int64_t>(slots.size()))
            continue;
        const std::optional<std::size_t> slot = slots[static_cast<std::size_t>(entry.PaymentType)];
        if (!slot) continue;
        // Copied as received, negative values included; only overflow is held back.
        out.Amount[*slot] = lib::SaturatingAdd(out.Amount[*slot], entry.Amount, nullptr);
        out.Count[*slot] = lib::SaturatingAdd(out.Count[*slot], entry.Count, nullptr);
        out.TotalAmount = lib::SaturatingAdd(out.TotalAmount, entry.Amount, nullptr);
        out.TotalCount = lib::SaturatingAdd(out.TotalCount, entry.Count, nullptr);
    }
    return out;
}

// Writes the START and END trace lines of one report's data.
class DataTrace {
  public:
    DataTrace(LoggerRepository& logger, const KorContext& ctx, const char* name)
        : logger_(logger), ctx_(ctx), name_(name) {
        logger_.Trace("【{}】START:{}", ctx_.GetUniqueKey(), name_);
    }
    // Runs once the report method's return expression has been evaluated, so END comes after the
    // builder's own debug entry.
    ~DataTrace() { logger_.Trace("【{}】END:{}", ctx_.GetUniqueKey(), name_); }
    // A copy would write a second END line for the same report.
    DataTrace(const DataTrace&) = delete;
    DataTrace& operator=(const DataTrace&) = delete;

  private:
    LoggerRepository& logger_;
    const KorContext& ctx_;
    const char* name_;
};

}  // namespace

SummarySales SalesBySlot(const ResultGetSalesinfo& sales) {
    return bySlot(sales, kSalesSlots, false);
}

SummarySales SalesBySlotForSummary(const ResultGetSalesinfo& sales) {
    return bySlot(sales, kSummarySlots, true);
}

PrintDataManager::PrintDataManager(LoggerRepository& logger, CollectionAggregates& aggregates,
                                   SafeInventory& safeInfo, MaintenanceModeStore& maintenance,
                                   CashEngine& engine)
    : logger_(logger),
      aggregates_(aggregates),
      safeInfo_(safeInfo),
      maintenance_(maintenance),
      engine_(engine) {}

// Converts and logs only. Nothing is kept in the manager, so the caller has to pass the result to
// the report it asks for.
SummarySales PrintDataManager::SetSummarySales(const KorContext& ctx,
                                               const ResultGetSalesinfo& sales, bool forSummary) {
    const std::string& key = ctx.GetUniqueKey();
    const SummarySales slots = forSummary ? SalesBySlotForSummary(sales) : SalesBySlot(sales);
    if (forSummary)
        logger_.Trace("【{}】START:精算機日計レシート:情報設定 resInfo.InfoSalesTbl={}", key,
                      json::Printed(sales.InfoSales));
    else
        logger_.Trace("【{}】START:printDataManager SetSummarySales resInfo.InfoSalesTbl={})", key,
                      json::Printed(sales.InfoSales));
    logSales(ctx, slots);
    return slots;
}

void PrintDataManager::logSales(const KorContext& ctx, const SummarySales& sales) const {
    logger_.Debug("【{}】- amount={}, count={}, totalAmount={}, totalCount={}", ctx.GetUniqueKey(),
                  json::Printed(sales.Amount), json::Printed(sales.Count), sales.TotalAmount,
                  sales.TotalCount);
}

CountTbl26 PrintDataManager::cashOnHand(const KorContext& ctx) const {
    return safeInfo_.GetSortInfo(ctx, kSortCashOnHand).Info.ExCountTbl;
}

// The mode is looked up at each call, so the write goes to the maintenance operation that is
// current at that moment.
void PrintDataManager::updateAfterAmount(const KorContext& ctx, const CountTbl26& table) {
    aggregates_.UpdateAggregateCountTbl(ctx, maintenance_.GetMode(ctx), kAfterAmountTable, table);
}

AggregateSafeInfo PrintDataManager::aggregateOf(const KorContext& ctx, int64_t mode) {
    return aggregates_.GetAggregateSafeInfo(ctx, mode).Info;
}

CountTbl16 PrintDataManager::changeReserve(const KorContext& ctx) const {
    const ChangeReserveCount& r = engine_.GetMoneySetting().ChangeReserveCount;
    // Four bills, six main coins from 500 to 1, then the six spare coins in the same order. The
    // coin unit report reads this table by position, for instance 11, 13 and 15 for spare 100, 10
    // and 1, so the order must not change.
    const CountTbl16 counts = {r.M10000Count, r.M5000Count, r.M2000Count, r.M1000Count,
                               r.M500Count,   r.M100Count,  r.M50Count,   r.M10Count,
                               r.M5Count,     r.M1Count,    r.S500Count,  r.S100Count,
                               r.S50Count,    r.S10Count,   r.S5Count,    r.S1Count};
    logger_.Debug("【{}】printDataManager getChangeReserveCountArray countArray={}",
                  ctx.GetUniqueKey(), json::Printed(counts));
    return counts;
}

report::NumInfoTbl PrintDataManager::ReportSummarySales(const KorContext& ctx,
                                                        const SummarySales& sales) {
    const DataTrace trace(logger_, ctx, "精算機別日計表データ作成");
    logSales(ctx, sales);
    return report::SummarySalesReport(logger_, ctx, sales);
}

report::NumInfoTbl PrintDataManager::ReportCashCount(const KorContext& ctx) {
    const DataTrace trace(logger_, ctx, "キャッシュカウントレポートデータ作成");
    const CountTbl26 onHand = cashOnHand(ctx);
    // Supplies only the coin movements used below; the aggregate that gets printed is fetched
    // separately, after the update.
    const AggregateSafeInfo running = aggregateOf(ctx, maintenance_.GetMode(ctx));
    // Coins as the operation moved them, notes and the overflow box as they are now.
    CountTbl26 after = onHand;
    // Places 4 to 15 are the main and spare coins. Each becomes before plus replenished minus
    // collected: 50 before, 20 in and 30 out give 40, whatever cash on hand says for that place.
    for (std::size_t i = 4; i <= 15; ++i)
        after[i] = lib::SaturatingSub(
            lib::SaturatingAdd(running.BeforeAmountCountTbl[i], running.ReplenishCountTbl[i],
                               nullptr),
            running.CollectCountTbl[i], nullptr);
    // Has to come before the closing aggregate is read, or the report would miss the table just
    // worked out.
    updateAfterAmount(ctx, after);
    return report::CashCountReport(logger_, ctx, aggregateOf(ctx, kAggregateModeClosing));
}

report::NumInfoTbl PrintDataManager::ReportSupplyBill(const KorContext& ctx) {
    const DataTrace trace(logger_, ctx, "紙幣逆両替レポート作成データ");
    updateAfterAmount(ctx, cashOnHand(ctx));
    return report::BillReplenishReport(logger_, ctx, aggregateOf(ctx, kAggregateModeReplenish));
}

report::NumInfoTbl PrintDataManager::ReportChangeCoinUnit(const KorContext& ctx,
                                                          int64_t reportNo) {
    const DataTrace trace(logger_, ctx, "硬貨ユニット交換データ作成");
    updateAfterAmount(ctx, cashOnHand(ctx));
    const AggregateSafeInfo agg = aggregateOf(ctx, kAggregateModeReplenish);
    // The reserve is passed for every report number; the builder decides from reportNo which of
    // its coins, if any, replace the aggregated ones.
    return report::CoinUnitReport(logger_, ctx, agg, changeReserve(ctx), reportNo);
}

report::NumInfoTbl PrintDataManager::CashSalesCollectReport(const KorContext& ctx,
                                                            const SummarySales& sales) {
    const DataTrace trace(logger_, ctx, "現金売上金回収レポートデータ作成");
    updateAfterAmount(ctx, cashOnHand(ctx));
    // Slot 0 is cash in both slot tables, so this figure does not depend on which of them the
    // sales were sorted with.
    return report::CashSalesCollectReport(logger_, ctx, aggregateOf(ctx, kAggregateModeClosing),
                                          sales.Amount[0]);
}

report::NumInfoTbl PrintDataManager::ReportCoinUnitDiff(const KorContext& ctx) {
    const DataTrace trace(logger_, ctx, "硬貨ユニット補充差分レポートデータ作成");
    // The reserve covers 16 places; the last ten of the 26 stay zero.
    CountTbl26 reserve{};
    const CountTbl16 counts = changeReserve(ctx);
    std::copy(counts.begin(), counts.end(), reserve.begin());
    const calculation::cassette::CoinCassette cassette =
        calculation::cassette::Exchange(cashOnHand(ctx), reserve, calculation::cassette::kBothUnits);
    return report::CoinUnitDiffReport(logger_, ctx, cassette.DifferenceExCountTbl);
}

report::NumInfoTbl PrintDataManager::ReportSummary(const KorContext& ctx,
                                                   const SummarySales& sales) {
    const DataTrace trace(logger_, ctx, "日計レシートデータ作成");
    updateAfterAmount(ctx, cashOnHand(ctx));
    // The safe record fills the preparation, deposit and payout sections, the aggregate those for
    // replenishment, collection and closing.
    const SafeInfo safe = safeInfo_.GetSafeInfo(ctx);
    const AggregateSafeInfo agg = aggregateOf(ctx, kAggregateModeClosing);
    logSales(ctx, sales);
    return report::SummaryReport(logger_, ctx, agg, safe, sales);
}

report::NumInfoTbl PrintDataManager::ReportSupply(const KorContext& ctx) {
    const DataTrace trace(logger_, ctx, "補充レポート作成データ");
    updateAfterAmount(ctx, cashOnHand(ctx));
    // Same steps and mode as ReportSupplyBill, but this builder shows ten denominations where that
    // one shows the four bills.
    return report::ReplenishReport(logger_, ctx, aggregateOf(ctx, kAggregateModeReplenish));
}
