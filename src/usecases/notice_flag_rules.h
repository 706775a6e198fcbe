#pragma once

// How the cash engine reads the coin and bill status codes of a device notice: whether the
// device balance reported with it may be taken over, and which action and result flags the
// published progress record gets. Pure functions of the two codes; no state.

#include <cstdint>
#include <optional>

namespace notice_rules {

// The flags a code pair gives a progress record. StatusActionEx matters for the deposit
// record only.
struct ProgressFlags {
    bool StatusAction = false;
    std::optional<bool> StatusResult;  // absent while the step runs
    int64_t StatusActionEx = 0;
    bool operator==(const ProgressFlags&) const = default;
};

struct CodePair {
    int64_t Coin = 0;
    int64_t Bill = 0;
    bool operator==(const CodePair&) const = default;
};

// Deposit notices. The balance that follows may not be taken over when exactly one unit
// reports 104 or either reports 102.
bool InNoticeForbidsBalance(CodePair codes);
// A 109 on either unit makes both 109; a 209 on either makes both 209.
CodePair NormaliseInCodes(CodePair codes);
// Flags of the deposit record for normalised codes; nullopt: leave the stored flags.
std::optional<ProgressFlags> InDataFlags(CodePair codes);
// Whether the notice's id, amount, tables and error are copied into the deposit record.
bool InNoticeCopiesCounts(CodePair codes);

// Payout notices. Not taken over when exactly one unit reports 204, either 202, or both 201.
bool OutNoticeForbidsBalance(CodePair codes);
// Flags of the payout record (StatusActionEx unused); nullopt: leave them.
std::optional<ProgressFlags> OutDataFlags(CodePair codes);
// Flags of the collection record from a payout notice; nullopt: leave them.
std::optional<ProgressFlags> CollectFlagsFromPayout(CodePair codes);

// Balance notices: both 502, or both final (504 or 509 in any mix).
bool BalanceNoticeStored(CodePair codes);

}  // namespace notice_rules
