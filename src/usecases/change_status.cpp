/*
 * Assembles two kinds of status report from money counts held by other services, and keeps one
 * piece of state itself: the unpaid part of a refund payout. Both report builders place the counts
 * in a fixed table of six rows, take the trade totals from those rows and attach the current state
 * of the safe. SetRefund has to run before RequestChangeSupply is called for a refund step with
 * status 0, since that report reads the stored remainder. The remainder is shared under
 * refundMutex_.
 */
#include "usecases/change_status.h"

#include <algorithm>
#include <array>

#include "domain/sequence_details.h"
#include "pkg/lib/saturating.h"

namespace {

namespace seq = domain::sequence;

// The row index carries the meaning: 0 is money in, 1 the planned payout, 2 the actual payout. Row
// 5 is filled only for a refund remainder, and rows 3 and 4 stay zero.
constexpr int kRows = 6;
constexpr int64_t kTradeTypeExchange = 9;
constexpr const char* kExchangeRequestId = "EXCHANGE";

// The coin places of the 26-entry table: the main stock of 500 to 1 yen, then the spares.
constexpr std::size_t kFirstMainCoin = 4;
constexpr std::size_t kFirstSpareCoin = 10;
constexpr std::size_t kCoinKinds = 6;
// Equals kFirstSpareCoin + kCoinKinds, so places 0 to 15 are covered; keep the three in step if
// the table layout changes.
constexpr std::size_t kCashctlEntries = 16;  // main stock and spare coins, not the overflow box

// A template so that the in, out and bill box records share one conversion. InfoType is 0 only
// until numbered() sets it.
template <class Record>
CashInfoTblInfo rowOf(const Record& record) {
    return CashInfoTblInfo{0, record.Amount, record.CountTbl, record.ExCountTbl};
}

// Money that left the unit: every number with its sign turned.
CashInfoTblInfo negated(CashInfoTblInfo row) {
    // Subtracting from 0 through the saturating helper avoids a plain minus, which overflows for
    // the lowest int64_t.
    auto turn = [](int64_t value) { return lib::SaturatingSub(0, value, nullptr); };
    row.Amount = turn(row.Amount);
    for (int64_t& count : row.CountTbl) count = turn(count);
    for (int64_t& count : row.ExCountTbl) count = turn(count);
    return row;
}

// A spare coin may have been paid where a main one was planned, and the other way round:
// a place paid beyond its plan covers the plan of the other place of the same coin, so the
// two places are netted. What is left of the coin is never negative: more paid than planned
// leaves nothing owed.
void balanceMainAndSpare(CountTbl26& counts) {
    for (std::size_t coin = 0; coin < kCoinKinds; ++coin) {
        int64_t& main = counts.at(kFirstMainCoin + coin);
        int64_t& spare = counts.at(kFirstSpareCoin + coin);
        // A negative count means more was paid from that place than planned. With neither side
        // negative there is nothing to net, and both plans stand.
        if (main >= 0 && spare >= 0) continue;
        const int64_t owed = std::max<int64_t>(0, lib::SaturatingAdd(main, spare, nullptr));
        const bool mainOverpaid = main < 0;
        // The rest stays on the side that was not overpaid. Main -2 and spare 5 become 0 and 3;
        // main 3 and spare -1 become 2 and 0. If both are negative, owed is 0 and both end at 0.
        main = mainOverpaid ? 0 : owed;
        spare = mainOverpaid ? owed : 0;
    }
}

// Takes the array by value, so the caller's rows keep their InfoType while the copy gets 0 to 5.
std::vector<CashInfoTblInfo> numbered(std::array<CashInfoTblInfo, kRows> rows) {
    for (int i = 0; i < kRows; ++i) rows[i].InfoType = i;
    return {rows.begin(), rows.end()};
}

}  // namespace

// The two parts come from separate calls, one to the cash engine and one to the safe inventory,
// made anew for each report.
InfoSafeInfo ChangeStatus::infoSafe(const KorContext& ctx) {
    InfoSafeInfo safe;
    safe.CurrentStatusTbl = korMoneyHandler_.MakeCurrentStatusTbl(ctx);
    const SafeInfo inventory = safeInfoManager_.GetSafeInfo(ctx);
    safe.SortInfotbl.assign(inventory.SortInfoTbl.begin(), inventory.SortInfoTbl.end());
    return safe;
}

::RequestChangeSupply ChangeStatus::RequestChangeSupply(const KorContext& ctx, int64_t sequence,
                                                       int64_t status) {
    const CashInfoTblInfo in = rowOf(korMoneyNoticeManager_.GetStatusInData(ctx));
    // Kept with its original sign next to the negated row, because the refund balance below needs
    // the positive amount.
    const StatusOutdata outData = korMoneyNoticeManager_.GetStatusOutData(ctx);
    const CashInfoTblInfo out = negated(rowOf(outData));
    const CashInfoTblInfo billBox =
        negated(rowOf(korMoneyNoticeManager_.GetStatusOutDataBillBox(ctx)));

    std::array<CashInfoTblInfo, kRows> rows{};
    int64_t supplyType = supply_type::kNone;
    int64_t payoutBlance = 0;
    switch (sequence) {
        case seq::kInitialReplenishConfirm:
            supplyType = supply_type::kInitialReplenish;
            rows[0] = in;
            break;
        // Only the supply type is set here, so the report carries zero rows and zero amounts.
        case seq::kInitialReplenishUpdate:
            supplyType = supply_type::kInitialReplenish;
            break;
        case seq::kReverseExchangeOutdata:
        case seq::kGivenCountsExchangeConfirm:
            supplyType = supply_type::kExchange;
            rows[0] = in;
            rows[1] = out;
            rows[2] = out;
            break;
        case seq::kAddReplenishConfirm:
            supplyType = supply_type::kAddReplenish;
            rows[0] = in;
            break;
        case seq::kRejectBoxCollect:
            supplyType = supply_type::kRejectBox;
            break;
        case seq::kUnreturnedBoxCollect:
            supplyType = supply_type::kBoxCollect;
            rows[1] = billBox;
            rows[2] = billBox;
            break;
        // No separate plan is known for a collection, so the amount taken out stands as both plan
        // and payment.
        case seq::kMiddleCollectOutStart:
        case seq::kFullCollectOutStart:
        case seq::kFullCollectOutStop:
        case seq::kFullCollectCollectStart:
        case seq::kFullCollectCollectStop:
            supplyType = supply_type::kCollect;
            rows[1] = out;
            rows[2] = out;
            break;
        case seq::kSalesCollect:
        case seq::kManualSetAmount:
            supplyType =
                sequence == seq::kSalesCollect ? supply_type::kSalesCollect : supply_type::kManual;
            rows[0] = in;
            rows[1] = out;
            rows[2] = out;
            break;
        case seq::kTradeOutRefundBalance:
            if (status != 0) {
                supplyType = supply_type::kRefundPaid;
                rows[1] = out;
                rows[2] = out;
            } else {
                // RefundInfo() returns a copy taken under the lock, so the row and the balance
                // below use the same remainder even if SetRefund runs meanwhile. Reading does not
                // clear it.
                const CashInfoTblInfo refund = RefundInfo();
                supplyType = supply_type::kRefundRemainder;
                rows[1] = negated(refund);
                rows[2] = out;
                rows[5] = out;
                // Uses outData, not out: out is already negative, and subtracting it would add the
                // payment.
                payoutBlance = lib::SaturatingSub(refund.Amount, outData.Amount, nullptr);
            }
            break;
        // An unlisted sequence still yields a complete request, with type kNone, zero rows and the
        // safe state.
        default:
            break;
    }

    ::RequestChangeSupply request;
    request.RequestInfo = korMoneyHandler_.NewRequestInfo(ctx);
    request.SupplyType = supplyType;
    InfoTrade& trade = request.InfoTrade;
    // Row 2 is already negative, so adding gives the net: 1000 in and 800 out make 1000 + (-800) =
    // 200.
    trade.BillingAmount = lib::SaturatingAdd(rows[0].Amount, rows[2].Amount, nullptr);
    trade.DepositAmount = rows[0].Amount;
    trade.PaymentPlanAmount = rows[1].Amount;
    trade.PaymentAmount = rows[2].Amount;
    trade.PayoutBlance = payoutBlance;
    trade.CashInfoTbl = numbered(rows);
    request.InfoSafe = infoSafe(ctx);
    return request;
}

::RequestChangePayment ChangeStatus::RequestChangePayment(const KorContext& ctx, int64_t resultCode,
                                                          const ResultGetSalesinfo& salesInfo) {
    std::array<CashInfoTblInfo, kRows> rows{};
    rows[0] = rowOf(korMoneyNoticeManager_.GetStatusInData(ctx));
    // Not negated, unlike in RequestChangeSupply: the payment amount is reported with the store's
    // sign and added to the exchange total below, so 5000 so far and 1000 out give 6000.
    rows[2] = rowOf(korMoneyNoticeManager_.GetStatusOutData(ctx));

    ::RequestChangePayment request;
    request.RequestInfo = korMoneyHandler_.NewRequestInfo(ctx);
    request.TradeType = kTradeTypeExchange;
    request.RequestId = kExchangeRequestId;
    request.ResultCode = resultCode;
    request.InfoTrade.DepositAmount = rows[0].Amount;
    request.InfoTrade.PaymentAmount = rows[2].Amount;
    request.InfoTrade.CashInfoTbl = numbered(rows);
    request.InfoSales.SalesAmount = salesInfo.InfoSales.SalesAmount;
    request.InfoSales.ExchangeTotal =
        lib::SaturatingAdd(salesInfo.InfoSales.ExchangeTotal, rows[2].Amount, nullptr);
    request.InfoSales.SalesTypeTbl = salesInfo.InfoSales.SalesTypeTbl;
    request.InfoSafe = infoSafe(ctx);
    return request;
}

void ChangeStatus::SetRefund(const KorContext& ctx, const RequestOutStart& reqOutStart,
                             const OutStatus& outStatus, int64_t outPlanAmount) {
    const std::string& key = ctx.GetUniqueKey();
    logger_.Debug("【{}】korMoneyHandler SetRefundCountTbl reqOutStart={}, outStatus={}", key,
                  json::Printed(reqOutStart), json::Printed(outStatus));
    const OutStatusCashInfoTbl& plan = reqOutStart.OutStatusCashInfoTbl;
    // A zero amount in the request counts as not given, and the caller's planned amount is used
    // instead.
    const int64_t planned = plan.Amount != 0 ? plan.Amount : outPlanAmount;

    CashInfoTblInfo refund;
    {
        std::lock_guard lock(refundMutex_);
        int64_t& amount = refundInfo_.Amount;
        amount = lib::SaturatingSub(planned, outStatus.Amount, nullptr);
        // Paying more than planned leaves nothing owed: 1000 planned and 1200 paid gives -200,
        // stored as 0.
        if (amount < 0) amount = 0;
        // The overflow-box entries are not paid out: they keep what they held.
        for (std::size_t i = 0; i < kCashctlEntries; ++i)
            refundInfo_.ExCountTbl.at(i) =
                lib::SaturatingSub(plan.CountTbl.at(i), outStatus.ExCountTbl.at(i), nullptr);
        // Must come before the ten-entry table is derived, or that table would be built from
        // counts not yet netted.
        balanceMainAndSpare(refundInfo_.ExCountTbl);
        refundInfo_.CountTbl = domain::ToCountTbl10(refundInfo_.ExCountTbl);
        // Copied out so that printing and logging run after the lock is released.
        refund = refundInfo_;
    }
    logger_.Debug("【{}】korMoneyHandler refundInfo={}", key, json::Printed(refund));
}

// Takes refundMutex_, which is not recursive, so it must not be called by code already holding it.
CashInfoTblInfo ChangeStatus::RefundInfo() const {
    std::lock_guard lock(refundMutex_);
    return refundInfo_;
}

// The caller owns the result, which holds references to the four arguments and not copies.
std::unique_ptr<ChangeStatus> NewChangeStatus(LoggerRepository& logger,
                                              SafeInventory& safeInfoManager,
                                              StatusStore& korMoneyNoticeManager,
                                              CashEngine& korMoneyHandler) {
    return std::make_unique<ChangeStatus>(logger, safeInfoManager, korMoneyNoticeManager,
                                          korMoneyHandler);
}
