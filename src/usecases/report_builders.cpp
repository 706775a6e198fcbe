/*
 * Builds the print arrays by appending one labelled section after another to a Sections object,
 * which keeps the numbers and the matching log text in step until finish() logs the text and hands
 * over the array. Small helpers cut a 26-entry count table down to the columns of a form and price
 * them with saturating arithmetic. The coin unit report first lays out a plain block of columns
 * and rewrites some by index before making sections of it. The order of the append calls is the
 * layout, so adding, dropping or moving one shifts the numbers after it.
 */
#include "usecases/report_builders.h"

#include <fmt/format.h>

#include <span>
#include <string>
#include <string_view>

#include "pkg/calculation/money_calculation.h"
#include "pkg/lib/saturating.h"

namespace report {
namespace {

using domain::AllCashInMachine;
using domain::Cash;

// The places of the 13-column form: main stock, then the spare 100, 10 and 1-yen coins.
constexpr std::array<std::size_t, 13> kThirteenPlaces = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 13, 15};
// The coin columns of the difference report: main 500 ... 1, spare 100, 10, 1.
constexpr std::array<std::size_t, 9> kCoinPlaces = {4, 5, 6, 7, 8, 9, 11, 13, 15};
constexpr std::size_t kFirstOverflowCoin = 20;  // the overflow box's 500-yen coins

// Multiplies in the wide type and narrows afterwards, so an extreme product ends at the int64
// limit instead of overflowing.
int64_t times(int64_t count, int64_t face) {
    return lib::SaturatingNarrow(static_cast<lib::WideInt>(count) * face, nullptr);
}

// Pairs counts and faces by index, so both need the same denomination order and faces at least N
// entries. Bill counts of {1, 0, 0, 3} give 10000 + 3000 = 13000.
template <std::size_t N, class Faces>
int64_t yenOf(const std::array<int64_t, N>& counts, const Faces& faces) {
    int64_t total = 0;
    for (std::size_t i = 0; i < N; ++i)
        total = lib::SaturatingAdd(total, times(counts[i], faces[i]), nullptr);
    return total;
}

// Columns 0 to 9 equal the table places, but columns 10, 11 and 12 come from places 11, 13 and 15.
// Code that addresses a form by column must use the form's numbering, not the table's.
std::array<int64_t, 13> thirteen(const CountTbl26& table) {
    std::array<int64_t, 13> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = table[kThirteenPlaces[i]];
    return out;
}
// Main and the three spare coins the reports show; spare 500, 50 and 5 and the overflow box
// are left out.
int64_t thirteenYen(const CountTbl26& table) {
    return yenOf(thirteen(table), AllCashInMachine);
}
CountTbl10 ten(const CountTbl26& table) {
    return calculation::MoneyCalculation(table).ExCountTblToTenCountTbl();
}
std::array<int64_t, 4> bills(const CountTbl26& table) {
    return {table[0], table[1], table[2], table[3]};
}
// Works with the full Cash list because the bills come first in it and yenOf stops after the
// fourth count.
int64_t billsYen(const CountTbl26& table) {
    return yenOf(bills(table), Cash);
}
int64_t allYen(const CountTbl26& table) {
    return calculation::MoneyCalculation(table).GetTotalAmount();
}

// The array under construction and its log entry, section by section.
class Sections {
  public:
    Sections(const KorContext& ctx, std::string_view header)
        : log_(fmt::format("【{}】{}", ctx.GetUniqueKey(), header)) {}

    // The array and the log are fed from the same values, so the debug entry shows what was
    // appended, in the same order.
    template <class Values>
    void list(std::string_view label, const Values& values) {
        table_.insert(table_.end(), std::begin(values), std::end(values));
        log_ += fmt::format("\n  {} : [{}]", label, fmt::join(values, " "));
    }
    void one(std::string_view label, int64_t value) {
        table_.push_back(value);
        log_ += fmt::format("\n  {} : {}", label, value);
    }
    // Ten denominations followed by their yen value.
    void tenPlusTotal(std::string_view label, const CountTbl10& counts) {
        const int64_t total = yenOf(counts, Cash);
        table_.insert(table_.end(), counts.begin(), counts.end());
        table_.push_back(total);
        log_ += fmt::format("\n  {} : [{}] 合計 : {}", label, fmt::join(counts, " "), total);
    }
    // Goes to the log only, so a heading does not shift any position in the array.
    void text(std::string_view line) { log_ += fmt::format("\n{}", line); }

    // To be called once, as the last step: the array is moved out and the object is left without
    // its numbers.
    NumInfoTbl finish(LoggerRepository& logger) {
        logger.Debug("{}", log_);
        return std::move(table_);
    }

  private:
    NumInfoTbl table_;
    std::string log_;
};

// `form` cuts each table to the report's columns and so sets the section length: bills gives 4 x 4
// = 16 entries, ten gives 4 x 10 = 40.
void fourSections(Sections& s, const AggregateSafeInfo& agg, std::string_view after,
                  auto form) {
    s.list("現枚数", form(agg.BeforeAmountCountTbl));
    s.list("入金", form(agg.ReplenishCountTbl));
    s.list("出金", form(agg.CollectCountTbl));
    s.list(after, form(agg.AfterAmountCountTbl));
}

// The coin unit reports show what was put into the new unit (the reserve) and what came out
// with the old one (before + put in - after), per coin column.
void adjustCoinUnit(NumInfoTbl& t, const CountTbl16& reserve, int64_t reportNo) {
    // t holds four blocks of 13 columns: before from 0, put in from 13, taken out from 26, after
    // from 39. The nine coin columns start four further on in each block, at 4, 17, 30 and 43, six
    // main coins followed by three spare ones.
    const auto setReserve = [&](bool main, bool spare) {
        if (main)
            for (std::size_t j = 0; j < 6; ++j) t[17 + j] = reserve[4 + j];
        if (spare) {
            t[23] = reserve[11];
            t[24] = reserve[13];
            t[25] = reserve[15];
        }
    };
    // `from` counts coin columns: 0 to 5 are main, 6 to 8 spare. The put-in block is read here, so
    // setReserve has to run first. With 40 before, 50 put in and 50 after, 40 came out.
    const auto recompute = [&](std::size_t from, std::size_t count) {
        for (std::size_t j = from; j < from + count; ++j)
            t[30 + j] = lib::SaturatingSub(lib::SaturatingAdd(t[4 + j], t[17 + j], nullptr),
                                           t[43 + j], nullptr);
    };
    // Both ends are included.
    const auto zero = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i <= to; ++i) t[i] = 0;
    };
    // 11 handles the main coins, 12 the spare ones and 13 both. What does not belong to the unit
    // is cleared in the put-in block only: bills at 13 to 16, main coins at 17 to 22, spare coins
    // at 23 to 25. Another number, such as 14, leaves the aggregated counts as they are.
    if (reportNo == 11) {
        setReserve(true, false);
        recompute(0, 6);
        zero(13, 16);
        zero(23, 25);
    } else if (reportNo == 12) {
        setReserve(false, true);
        recompute(6, 3);
        zero(13, 22);
    } else if (reportNo == 13) {
        setReserve(true, true);
        recompute(0, 9);
        zero(13, 16);
    }
}

// `first` is the start of a 13-column block, not of its coins, because the face values begin with
// the bills.
int64_t yenOfColumns(const NumInfoTbl& t, std::size_t first) {
    int64_t total = 0;
    for (std::size_t i = 0; i < AllCashInMachine.size(); ++i)
        total = lib::SaturatingAdd(total, times(t[first + i], AllCashInMachine[i]), nullptr);
    return total;
}

}  // namespace

NumInfoTbl SummarySalesReport(LoggerRepository& logger, const KorContext& ctx,
                              const SummarySales& sales) {
    Sections s(ctx, "精算機別日計表作成データ ---");
    // Relies on the slots of SalesBySlot, where 2 is QR code, 3 e-money and 4 J-Debit. The total
    // stands between QR code and e-money, at entries 6 and 7, so the sections do not simply follow
    // the slots.
    const auto slot = [&](std::string_view label, std::size_t k) {
        s.list(label, std::array<int64_t, 2>{sales.Amount[k], sales.Count[k]});
    };
    slot("現金", 0);
    slot("クレジット", 1);
    slot("ＱＲコード", 2);
    s.list("合計", std::array<int64_t, 2>{sales.TotalAmount, sales.TotalCount});
    slot("電子マネー", 3);
    slot("J-Debit", 4);
    return s.finish(logger);
}

NumInfoTbl CashCountReport(LoggerRepository& logger, const KorContext& ctx,
                           const AggregateSafeInfo& agg) {
    Sections s(ctx, "キャッシュカウントレポート作成データ ---");
    s.list("締め前", thirteen(agg.BeforeAmountCountTbl));
    s.list("入金", thirteen(agg.ReplenishCountTbl));
    s.list("出金", thirteen(agg.CollectCountTbl));
    s.list("締め後", thirteen(agg.AfterAmountCountTbl));
    const int64_t inMachine = thirteenYen(agg.AfterAmountCountTbl);
    s.one("精算機内合計", inMachine);
    std::array<int64_t, 6> stored{};
    std::array<int64_t, 6> storedYen{};
    int64_t safeTotal = 0;
    for (std::size_t i = 0; i < stored.size(); ++i) {
        // The overflow box is taken from the table before processing, while the in-machine total
        // above uses the one after it.
        stored[i] = agg.BeforeAmountCountTbl[kFirstOverflowCoin + i];
        storedYen[i] = times(stored[i], domain::Safe[i]);
        safeTotal = lib::SaturatingAdd(safeTotal, storedYen[i], nullptr);
    }
    s.list("収納枚数", stored);
    s.list("金額", storedYen);
    s.one("入金金庫合計", safeTotal);
    // Counts the whole overflow box as paid out along with the collected columns: 3000 in the box
    // and 12000 collected give 15000.
    const int64_t paidOut = lib::SaturatingAdd(safeTotal, thirteenYen(agg.CollectCountTbl), nullptr);
    s.one("出金額合計", paidOut);
    s.one("回収計", paidOut);
    s.one("釣銭準備金", inMachine);
    s.one("売上金", allYen(agg.SalesCollectCountTbl));
    return s.finish(logger);
}

NumInfoTbl BillReplenishReport(LoggerRepository& logger, const KorContext& ctx,
                               const AggregateSafeInfo& agg) {
    Sections s(ctx, "紙幣逆両替レポート作成データ ---");
    fourSections(s, agg, "入出金後", bills);
    s.one("入金額計", billsYen(agg.ReplenishCountTbl));
    s.one("出金額計", billsYen(agg.CollectCountTbl));
    return s.finish(logger);
}

NumInfoTbl CoinUnitReport(LoggerRepository& logger, const KorContext& ctx,
                          const AggregateSafeInfo& agg, const CountTbl16& changeReserve,
                          int64_t reportNo) {
    // The adjustment addresses columns by absolute index, so all four tables are laid end to end
    // before any section is made.
    NumInfoTbl counts;
    for (const CountTbl26* table : {&agg.BeforeAmountCountTbl, &agg.ReplenishCountTbl,
                                    &agg.CollectCountTbl, &agg.AfterAmountCountTbl}) {
        const std::array<int64_t, 13> columns = thirteen(*table);
        counts.insert(counts.end(), columns.begin(), columns.end());
    }
    // Has to precede the sections and both totals, which are taken from the adjusted columns.
    adjustCoinUnit(counts, changeReserve, reportNo);
    Sections s(ctx, "カセット交換レポート作成データ ---");
    const std::array<std::string_view, 4> labels = {"現枚数", "入金", "出金", "入出金後"};
    for (std::size_t i = 0; i < labels.size(); ++i)
        s.list(labels[i], std::span<const int64_t>(counts).subspan(13 * i, 13));
    // 13 and 26 are the starts of the put-in and taken-out blocks. For report 11 the first total
    // covers the main coins alone, as the other put-in columns are zero by then.
    s.one("入金額計", yenOfColumns(counts, 13));
    s.one("出金額計", yenOfColumns(counts, 26));
    return s.finish(logger);
}

NumInfoTbl CashSalesCollectReport(LoggerRepository& logger, const KorContext& ctx,
                                  const AggregateSafeInfo& agg, int64_t salesAmount) {
    Sections s(ctx, "現金売上金回収レポート作成データ ---");
    s.text("  (VANT-A)");
    // This half counts the sales collection alone; the sections after the second heading cover all
    // movements of the aggregate. salesAmount is printed in both.
    const std::array<int64_t, 13> sales = thirteen(agg.SalesCollectCountTbl);
    std::array<int64_t, 13> salesYen{};
    for (std::size_t i = 0; i < sales.size(); ++i) salesYen[i] = times(sales[i], AllCashInMachine[i]);
    s.list("枚数", sales);
    s.list("金額", salesYen);
    s.one("回収計", calculation::MoneyCalculation(agg.SalesCollectCountTbl).GetPayableCurrencyCount());
    s.one("売上計", salesAmount);
    s.text("  |  (VANT-B)");
    fourSections(s, agg, "入出金後", ten);
    s.one("入金額計", allYen(agg.ReplenishCountTbl));
    s.one("出金額計", allYen(agg.CollectCountTbl));
    s.one("回収計", allYen(agg.CollectCountTbl));
    s.one("売上計", salesAmount);
    return s.finish(logger);
}

NumInfoTbl CoinUnitDiffReport(LoggerRepository& logger, const KorContext& ctx,
                              const CountTbl26& difference) {
    Sections s(ctx, "硬貨ユニット補充差分レポート作成データ ---");
    std::array<int64_t, 9> counts{};
    std::array<int64_t, 9> yen{};
    // The places and the nine face values must stay in the same order. A negative count keeps its
    // sign: -5 coins of 100 yen give -500.
    for (std::size_t i = 0; i < counts.size(); ++i) {
        counts[i] = difference[kCoinPlaces[i]];
        yen[i] = times(counts[i], domain::AllCashInMachineNine[i]);
    }
    s.list("枚数", counts);
    s.list("金額", yen);
    return s.finish(logger);
}

NumInfoTbl SummaryReport(LoggerRepository& logger, const KorContext& ctx,
                         const AggregateSafeInfo& agg, const SafeInfo& safeInfo,
                         const SummarySales& sales) {
    Sections s(ctx, "日計レシート作成データ ---");
    s.text("  （売上金）");
    // Follows the slots of SalesBySlotForSummary, with e-money at 2 and QR code at 3; sales sorted
    // by SalesBySlot would put these two under each other's label.
    const std::array<std::string_view, 5> labels = {"現金", "クレジット", "電子マネー",
                                                    "ＱＲコード", "その他"};
    for (std::size_t k = 0; k < labels.size(); ++k)
        s.list(labels[k], std::array<int64_t, 2>{sales.Amount[k], sales.Count[k]});
    s.list("合計", std::array<int64_t, 2>{sales.TotalAmount, sales.TotalCount});
    s.text("  （入出金）");
    // The sort type is used directly as index, so SortInfoTbl must hold each record at the
    // position of its type.
    const auto sortCounts = [&](int64_t sortType) {
        return safeInfo.SortInfoTbl[static_cast<std::size_t>(sortType)].CountTbl;
    };
    s.tenPlusTotal("準備", sortCounts(kSortInitialReplenishment));
    s.tenPlusTotal("入金", sortCounts(kSortTransactionIn));
    s.tenPlusTotal("払出", sortCounts(kSortTransactionOut));
    s.tenPlusTotal("補充", ten(agg.BeforeReplenishCountTbl));
    const CountTbl10 collectedBefore = ten(agg.BeforeCollectCountTbl);
    s.tenPlusTotal("回収", collectedBefore);
    s.text("  （締め情報）");
    s.tenPlusTotal("処理前", ten(agg.BeforeAmountCountTbl));
    s.tenPlusTotal("出金", ten(agg.CollectCountTbl));
    s.tenPlusTotal("締め後", ten(agg.AfterAmountCountTbl));
    // Earlier collections plus the one of this closing: 10 coins before and 4 now give 14. The
    // last entry of the report prices only the earlier part.
    const CountTbl26 allCollected =
        calculation::MoneyCalculation(agg.BeforeCollectCountTbl).Add(agg.CollectCountTbl);
    s.tenPlusTotal("総回収", ten(allCollected));
    s.one("内回収済", yenOf(collectedBefore, Cash));
    return s.finish(logger);
}

NumInfoTbl ReplenishReport(LoggerRepository& logger, const KorContext& ctx,
                           const AggregateSafeInfo& agg) {
    Sections s(ctx, "補充レポート作成データ ---");
    fourSections(s, agg, "入出金後", ten);
    // Both totals are computed from the full tables, not from the ten-column counts shown above
    // them.
    s.one("入金額計", allYen(agg.ReplenishCountTbl));
    s.one("出金額計", allYen(agg.CollectCountTbl));
    return s.finish(logger);
}

}  // namespace report
