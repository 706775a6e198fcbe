/*
 * Turns an amount, or the gap between the change reserve and the safe, into a plan of notes and
 * coins. The sales and specify functions break the amount down straight from the cash on hand.
 * BaseExchange first builds a stock with reserveStock, subtracts over the range from
 * comparedEntries, and breaks the resulting yen value down from that stock. TargetAmount is
 * therefore the plan's own value in the former, but the wanted difference in the latter.
 */
#include "pkg/calculation/reverse_exchange.h"

#include "pkg/calculation/money_calculation.h"
#include "pkg/lib/saturating.h"

namespace calculation::reverse {

namespace {

constexpr int kCashControlEntries = 16;

struct ReserveEntries {
    int first = 0;
    int end = 0;  // one past the last
};

// The entries of the safe a reserve type compares; type 16 compares per denomination.
ReserveEntries comparedEntries(int64_t exchangeType) {
    switch (exchangeType) {
        case kBillsToReserve:
            return {0, 4};
        case kMainCoinsToReserve:
            return {4, 10};
        case kSpareCoinsToReserve:
            return {10, 16};
        case kCoinsToReserve:
            return {4, 16};
        case kAllToReserve:
            return {0, 26};
        default:
            // The end of 0 is what makes IsReserveType false for other types.
            return {};
    }
}

ReverseExchangePlan breakdownOf(const CountTbl26& stock, int64_t amount) {
    ReverseExchangePlan plan;
    plan.ExchangeExCountTbl = MoneyCalculation(stock).Exchange(amount, kChangeAll);
    // The value is taken from the plan, not from the request: 5000 yen asked of a stock of just
    // three 1000-yen notes gives 3000, which lets the caller see the shortage.
    plan.TargetAmount = MoneyCalculation(plan.ExchangeExCountTbl).GetTotalAmount();
    return plan;
}

// The stock a reserve type breaks its difference down from.
CountTbl26 reserveStock(const CountTbl26& cashOnHand, const CountTbl26& changeReserve,
                        int64_t exchangeType) {
    if (exchangeType == kAllToReserve) {
        CountTbl26 perDenomination{};
        const CountTbl10 counts = domain::ToCountTbl10(cashOnHand);
        // Entries 0-9 receive the counts per denomination and 10-25 stay zero, so a plan made from
        // this table names denominations, not places.
        for (int k = 0; k < domain::kDenominationCount; ++k) perDenomination[k] = counts[k];
        return perDenomination;
    }
    CountTbl26 stock = cashOnHand;
    const ReserveEntries compared = comparedEntries(exchangeType);
    // The compared part is taken as already filled to the reserve, while the other entries keep
    // the cash on hand; the breakdown draws on this mix.
    for (int i = compared.first; i < compared.end; ++i) stock[i] = changeReserve[i];
    return stock;
}

}  // namespace

bool IsReserveType(int64_t exchangeType) {
    return comparedEntries(exchangeType).end != 0;
}

bool IsKnownType(int64_t exchangeType) {
    return exchangeType == kCashSales || exchangeType == kCashSalesUncollected ||
           IsReserveType(exchangeType) || exchangeType == kGivenAmount ||
           exchangeType == kGivenAmountLowerLimit;
}

ReverseExchangePlan SalesMoneyExchange(const CountTbl26& cashOnHand, int64_t amount,
                                       bool overflowFirst) {
    if (!overflowFirst) return breakdownOf(cashOnHand, amount);
    ReverseExchangePlan plan;
    plan.ExchangeExCountTbl = MoneyCalculation(cashOnHand).OverflowPriorityExchange(amount);
    plan.TargetAmount = MoneyCalculation(plan.ExchangeExCountTbl).GetTotalAmount();
    return plan;
}

ReverseExchangePlan BaseExchange(const CountTbl26& cashOnHand, const CountTbl26& changeReserve,
                                 int64_t exchangeType) {
    if (!IsReserveType(exchangeType)) return {};
    const CountTbl26 stock = reserveStock(cashOnHand, changeReserve, exchangeType);
    // Type 16 compares the reserve with the cash per denomination, so the difference
    // takes in the whole safe, the overflow box included.
    const CountTbl26& compareWith = exchangeType == kAllToReserve ? stock : cashOnHand;
    // Entries outside the compared range stay 0 and so add nothing to the amount.
    CountTbl26 difference{};
    const ReserveEntries compared = comparedEntries(exchangeType);
    for (int i = compared.first; i < compared.end; ++i)
        difference[i] = lib::SaturatingSub(changeReserve[i], compareWith[i], nullptr);
    // With a reserve of five 1000-yen notes against eight in the safe, the difference is -3 notes
    // or -3000 yen, and Exchange negates the entries it plans for it.
    const int64_t differenceAmount = MoneyCalculation(difference).GetTotalAmount();

    ReverseExchangePlan plan;
    plan.TargetAmount = differenceAmount;
    plan.TargetExCountTbl = difference;
    plan.ExchangeExCountTbl = MoneyCalculation(stock).Exchange(differenceAmount, kChangeAll);
    return plan;
}

ReverseExchangePlan SpecifyExchange(const CountTbl26& cashOnHand, int64_t amount) {
    return breakdownOf(cashOnHand, amount);
}

ReverseExchangePlan SpecifyExchangeWithLowerDenominationLimit(const CountTbl26& cashOnHand,
                                                              int64_t amount) {
    const OutCountResult payout = MoneyCalculation(cashOnHand).GetOutCountTbl(amount);
    ReverseExchangePlan plan;
    for (int i = 0; i < kCashControlEntries; ++i) plan.ExchangeExCountTbl[i] = payout.CountTbl[i];
    plan.TargetAmount = MoneyCalculation(plan.ExchangeExCountTbl).GetTotalAmount();
    plan.Complete = payout.Result;
    return plan;
}

}  // namespace calculation::reverse
