/*
 * Maps the coin and bill codes of a notice to decisions, using a few small predicates on the pair.
 * The flag functions test their cases in order and the first match wins, so moving a line can
 * change the result. Deposit codes should pass through NormaliseInCodes before InDataFlags.
 */
#include "usecases/notice_flag_rules.h"

#include "domain/cashctl_status_codes.h"

namespace notice_rules {

namespace {

using namespace domain::cashctl;

bool either(CodePair codes, int64_t code) {
    return codes.Coin == code || codes.Bill == code;
}
bool both(CodePair codes, int64_t code) {
    return codes.Coin == code && codes.Bill == code;
}
bool exactlyOne(CodePair codes, int64_t code) {
    // Comparing the two results with != is an exclusive or: for 204, the pair 204 and 201 gives
    // true, 204 twice gives false.
    return (codes.Coin == code) != (codes.Bill == code);
}
bool is(CodePair codes, int64_t coin, int64_t bill) {
    return codes.Coin == coin && codes.Bill == bill;
}

constexpr ProgressFlags kRunning{true, std::nullopt, 0};
constexpr ProgressFlags kSucceeded{false, true, 0};
constexpr ProgressFlags kFailed{false, false, 0};

// A deposit that ends with one unit finished and the other stopped at the payout step (or
// still intermediate) has ended too.
bool depositFinished(CodePair codes) {
    return is(codes, kDepositFinished, kDepositFinished) ||
           is(codes, kDepositFinishedAlt, kDepositFinishedAlt) ||
           is(codes, kDepositFinished, kPayoutFinished) ||
           is(codes, kPayoutFinished, kDepositFinished) ||
           is(codes, kDepositIntermediate, kPayoutFinished) ||
           is(codes, kPayoutFinished, kDepositIntermediate);
}

}  // namespace

bool InNoticeForbidsBalance(CodePair codes) {
    return exactlyOne(codes, kDepositFinishedAlt) || either(codes, kDepositIntermediate);
}

CodePair NormaliseInCodes(CodePair codes) {
    // The deposit failure is tested first, so 109 with 209 becomes 109 on both.
    if (either(codes, kDepositFailed)) return {kDepositFailed, kDepositFailed};
    if (either(codes, kPayoutFailed)) return {kPayoutFailed, kPayoutFailed};
    return codes;
}

// Relies on normalised codes: kDepositRunning with 109 would match the running test first, but
// normalised to 109 twice it gives kFailed.
std::optional<ProgressFlags> InDataFlags(CodePair codes) {
    if (either(codes, kDepositRunning)) return kRunning;
    if (depositFinished(codes)) return kSucceeded;
    if (both(codes, kDepositFailed)) return kFailed;
    // Needs the code on both units; paired with kDepositFinished it was already taken above, with
    // StatusActionEx 0.
    if (both(codes, kPayoutFinished)) return ProgressFlags{false, true, 4};
    if (both(codes, kPayoutFailed)) return ProgressFlags{false, false, 9};
    if (either(codes, kPayoutRunning)) return ProgressFlags{true, std::nullopt, 1};
    return std::nullopt;
}

// Does not follow InDataFlags exactly: kDepositFinishedAlt on both units gives kSucceeded there
// but copies nothing here.
bool InNoticeCopiesCounts(CodePair codes) {
    return either(codes, kDepositRunning) || either(codes, kDepositIntermediate) ||
           both(codes, kDepositFinished) || both(codes, kDepositFailed) ||
           either(codes, kPayoutFinished);
}

bool OutNoticeForbidsBalance(CodePair codes) {
    return exactlyOne(codes, kPayoutFinished) || either(codes, kPayoutIntermediate) ||
           both(codes, kPayoutRunning);
}

std::optional<ProgressFlags> OutDataFlags(CodePair codes) {
    if (either(codes, kPayoutRunning) || either(codes, kPayoutIntermediate)) return kRunning;
    if (both(codes, kPayoutFinished)) return kSucceeded;
    if (both(codes, kPayoutFailed)) return kFailed;
    return std::nullopt;
}

std::optional<ProgressFlags> CollectFlagsFromPayout(CodePair codes) {
    if (both(codes, kPayoutFinished)) return kSucceeded;
    // Failure on one unit suffices and outranks running: 209 with 201 gives kFailed here, while
    // OutDataFlags gives kRunning.
    if (either(codes, kPayoutFailed)) return kFailed;
    if (either(codes, kPayoutRunning)) return kRunning;
    return std::nullopt;
}

bool BalanceNoticeStored(CodePair codes) {
    // A mix of 502 with 504 meets neither condition and gives false.
    return both(codes, kBalanceCounted) || BothBalanceFinal(codes.Coin, codes.Bill);
}

}  // namespace notice_rules
