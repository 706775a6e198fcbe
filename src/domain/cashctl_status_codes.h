#pragma once

// Per-unit status codes of the cash-control service. Every progress and balance message
// carries one code for the coin unit and one for the bill unit. The first digit names the
// kind of step: 1 deposit, 2 payout, 3 collection, 5 balance. Codes not listed here are
// carried along unchanged and match none of the checks below.

#include <cstdint>

namespace domain::cashctl {

// Deposit (deposit notices may also carry payout codes).
inline constexpr int64_t kDepositRunning = 101;
// The device balance reported with an intermediate code is not taken over.
inline constexpr int64_t kDepositIntermediate = 102;
inline constexpr int64_t kDepositFinished = 103;
// Also finished; the engine treats a lone 104 beside another code as an unsettled balance.
inline constexpr int64_t kDepositFinishedAlt = 104;
inline constexpr int64_t kDepositFailed = 109;

// Payout.
inline constexpr int64_t kPayoutRunning = 201;
inline constexpr int64_t kPayoutIntermediate = 202;
// Only announces a balance notice that follows.
inline constexpr int64_t kPayoutBalanceAnnounced = 203;
inline constexpr int64_t kPayoutFinished = 204;
inline constexpr int64_t kPayoutFailed = 209;

// Collection: the collection record is updated only when both units carry the same one.
inline constexpr int64_t kCollectCounted = 302;
inline constexpr int64_t kCollectCountedAlt = 304;

// Balance.
inline constexpr int64_t kBalanceCounted = 502;
// Balance final; the two units may carry either one.
inline constexpr int64_t kBalanceFinal = 504;
inline constexpr int64_t kBalanceFinalAlt = 509;

// One unit's code.
constexpr bool IsStepRunning(int64_t code) {
    return code == kDepositRunning || code == kPayoutRunning;
}
constexpr bool IsIntermediate(int64_t code) {
    return code == kDepositIntermediate || code == kPayoutIntermediate;
}
constexpr bool IsDepositFinished(int64_t code) {
    return code == kDepositFinished || code == kDepositFinishedAlt;
}
constexpr bool IsDepositFailed(int64_t code) {
    return code == kDepositFailed;
}
constexpr bool IsPayoutFinished(int64_t code) {
    return code == kPayoutFinished;
}
constexpr bool IsPayoutFailed(int64_t code) {
    return code == kPayoutFailed;
}
constexpr bool IsCollectCounted(int64_t code) {
    return code == kCollectCounted || code == kCollectCountedAlt;
}
constexpr bool IsBalanceCounted(int64_t code) {
    return code == kBalanceCounted;
}
constexpr bool IsBalanceFinal(int64_t code) {
    return code == kBalanceFinal || code == kBalanceFinalAlt;
}
// A finished deposit or payout (or its announcement): the device will confirm the counts
// with a balance notice.
constexpr bool AnnouncesBalance(int64_t code) {
    return IsDepositFinished(code) || code == kPayoutBalanceAnnounced || IsPayoutFinished(code);
}

// Both units' codes.
constexpr bool BothAnnounceBalance(int64_t coin, int64_t bill) {
    return AnnouncesBalance(coin) && AnnouncesBalance(bill);
}
constexpr bool BothBalanceFinal(int64_t coin, int64_t bill) {
    return IsBalanceFinal(coin) && IsBalanceFinal(bill);
}
constexpr bool EitherBalanceCounted(int64_t coin, int64_t bill) {
    return IsBalanceCounted(coin) || IsBalanceCounted(bill);
}
constexpr bool CollectRecordUpdated(int64_t coin, int64_t bill) {
    return coin == bill && IsCollectCounted(coin);
}

}  // namespace domain::cashctl
