#pragma once

// Reverse exchange plans: which notes and coins the safe would hand out for an amount, or
// for the difference between the change reserve and the cash on hand. Nothing is moved;
// the caller only reports the plan.
//
// Pure value code like MoneyCalculation: no state, no locks, no logging; any thread.

#include <cstdint>
#include <optional>

#include "domain/money.h"

namespace calculation::reverse {

// The calculations a client may ask for.
inline constexpr int64_t kCashSales = 1;
inline constexpr int64_t kCashSalesUncollected = 2;
inline constexpr int64_t kBillsToReserve = 10;
inline constexpr int64_t kMainCoinsToReserve = 11;
inline constexpr int64_t kSpareCoinsToReserve = 12;
inline constexpr int64_t kCoinsToReserve = 13;
inline constexpr int64_t kAllToReserve = 16;
inline constexpr int64_t kGivenAmount = 30;
inline constexpr int64_t kGivenAmountLowerLimit = 31;

bool IsKnownType(int64_t exchangeType);
// Types 10 to 16: the safe compared with the change reserve.
bool IsReserveType(int64_t exchangeType);

struct ReverseExchangePlan {
    int64_t TargetAmount = 0;                    // yen: the breakdown's value, or the difference
    std::optional<CountTbl26> TargetExCountTbl;  // reserve minus safe (reserve types only)
    CountTbl26 ExchangeExCountTbl{};             // what would be handed out, per place
    bool Complete = true;  // false: the lower-denomination plan could not pay the amount
};

// `amount` broken down from the cash on hand, the overflow box first when asked.
ReverseExchangePlan SalesMoneyExchange(const CountTbl26& cashOnHand, int64_t amount,
                                       bool overflowFirst);
// The named part of the safe brought to the change reserve (16 counts in entries 0-15). An
// exchange type that is no reserve type gives an empty plan.
ReverseExchangePlan BaseExchange(const CountTbl26& cashOnHand, const CountTbl26& changeReserve,
                                 int64_t exchangeType);
// `amount` broken down from the cash on hand, every denomination allowed.
ReverseExchangePlan SpecifyExchange(const CountTbl26& cashOnHand, int64_t amount);
// `amount` as a payout plan of main and spare stock that falls back on at most two or three
// lower denominations; a plan that cannot pay it all is still returned, Complete false.
ReverseExchangePlan SpecifyExchangeWithLowerDenominationLimit(const CountTbl26& cashOnHand,
                                                              int64_t amount);

}  // namespace calculation::reverse
