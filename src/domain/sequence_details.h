#pragma once

// The sequence value: the number of the money-operation step in progress. Handlers set it
// before each device step; the links route peer results and device notices by it, and the
// cash engine books money by it.

#include <cstdint>
#include <string>

namespace domain::sequence {

// The values the engine itself looks at. The full list with names is in
// GetSquenceDetails.
inline constexpr int64_t kNone = 0;
inline constexpr int64_t kStartUp = 1;
inline constexpr int64_t kInitialReplenishStart = 2;
inline constexpr int64_t kInitialReplenishCancel = 3;
inline constexpr int64_t kInitialReplenishConfirm = 4;
inline constexpr int64_t kInitialReplenishUpdate = 5;
inline constexpr int64_t kExchangeCancel = 6;
inline constexpr int64_t kReverseExchangeIndata = 8;
inline constexpr int64_t kReverseExchangeOutdata = 9;
inline constexpr int64_t kAddReplenishStart = 10;
inline constexpr int64_t kAddReplenishCancel = 11;
inline constexpr int64_t kAddReplenishConfirm = 12;
inline constexpr int64_t kSingleDenominationExchangeConfirm = 13;
inline constexpr int64_t kOneAndFiveExchangeConfirm = 14;
inline constexpr int64_t kGivenCountsExchangeConfirm = 15;
inline constexpr int64_t kRejectBoxCollect = 16;
inline constexpr int64_t kUnreturnedBoxCollect = 17;
inline constexpr int64_t kMiddleCollectOutStart = 18;
inline constexpr int64_t kMiddleCollectOutStop = 19;
inline constexpr int64_t kMiddleCollectCollectStart = 20;
inline constexpr int64_t kMiddleCollectCollectStop = 21;
inline constexpr int64_t kFullCollectOutStart = 22;
inline constexpr int64_t kFullCollectOutStop = 23;
inline constexpr int64_t kFullCollectCollectStart = 24;
inline constexpr int64_t kFullCollectCollectStop = 25;
inline constexpr int64_t kSalesCollect = 26;
inline constexpr int64_t kManualSetAmount = 28;
inline constexpr int64_t kTradeInStart = 29;
inline constexpr int64_t kTradeInConfirm = 30;
inline constexpr int64_t kTradeInCancel = 31;
inline constexpr int64_t kTradeInEndBills = 32;
inline constexpr int64_t kTradeInEndCoins = 33;
inline constexpr int64_t kTradeOutStart = 34;
inline constexpr int64_t kTradeOutCancel = 36;
inline constexpr int64_t kTradeOutRefundBalance = 45;
inline constexpr int64_t kSalesInfo = 37;
inline constexpr int64_t kSetAmountRunning = 38;
inline constexpr int64_t kAmountCash = 39;
inline constexpr int64_t kClearIndata = 40;
inline constexpr int64_t kScrutiny = 46;
inline constexpr int64_t kStartUpCashctl = 47;
// Never a step: marks a split in the engine's collection bookkeeping.
inline constexpr int64_t kMiddleAndSalesCollect = 48;
inline constexpr int64_t kUnreturnedAndSalesCollect = 49;

// The collect phase of a middle or full collection: the overflow box is taken out.
inline bool IsCollectPhaseStep(int64_t sequence) {
    return sequence == kMiddleCollectCollectStart || sequence == kMiddleCollectCollectStop ||
           sequence == kFullCollectCollectStart || sequence == kFullCollectCollectStop;
}

}  // namespace domain::sequence

namespace domain {

// The Japanese name of a sequence value for the log; "シーケンス詳細無" for a value
// without a step.
std::string GetSquenceDetails(int64_t value);

}  // namespace domain
