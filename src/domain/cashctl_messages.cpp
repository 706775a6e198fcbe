/*
 * Builds topic names, screens device notices and reshapes service results into the records used
 * for notices. The screening functions return a reason as text, and an empty string means nothing
 * was found. MissingUnitCodes works on the raw body, because in a decoded notice an absent code
 * looks the same as a reported 0, while ImplausibleMoney works on the decoded record. The
 * conversions copy field by field, so a field added to both records keeps its default in the
 * output until it is copied here too.
 */
#include "domain/cashctl_messages.h"

#include <optional>

namespace domain::cashctl {

namespace {

inline constexpr int64_t kDepositSortType = 10;

// Merges one unit's switches with the error of the whole result. The result has a single error for
// both units, so the coin and bill tables built from it show the same error fields.
NoticeStatusTbl unitStatus(const StatusTbl& unit, const ResultStatus& result) {
    NoticeStatusTbl out;
    // Copied without negation: a true Result gives a true StatusError, which here stands for no
    // error.
    out.StatusError = result.Result;
    out.ErrorCode = result.ErrorCode;
    out.ErrorDetail = result.ErrorDetail;
    out.StatusCover = unit.StatusCover;
    out.StatusUnitSet = unit.StatusUnitSet;
    out.StatusInCassette = unit.StatusInCassette;
    out.StatusOutCassette = unit.StatusOutCassette;
    out.StatusInsert = unit.StatusInsert;
    out.StatusExit = unit.StatusExit;
    out.StatusRjbox = unit.StatusRjbox;
    return out;
}

// The two codes every device notice carries, absent when the body lacks them.
struct UnitCodes {
    std::optional<int64_t> Coin;
    std::optional<int64_t> Bill;

    template <class V>
    void Fields(V& v) {
        v("coinStatusCode", Coin);
        v("billStatusCode", Bill);
    }
};

}  // namespace

std::string ImplausibleMoney(const CashctlProgress& notice) {
    std::string why = ImplausibleCounts("exCountTbl", notice.ExCountTbl);
    if (why.empty()) why = ImplausibleCounts("countTbl", notice.CountTbl);
    return why;
}

std::string ImplausibleMoney(const AmountStatus& notice) {
    // The first reason found is kept, so later tables are not looked at once one has failed.
    std::string why = ImplausibleCounts("exCountTbl", notice.ExCountTbl);
    if (why.empty()) why = ImplausibleCounts("countTbl", notice.CountTbl);
    if (why.empty()) why = ImplausibleCounts("depositTbl", notice.DepositTbl);
    // Runs only after the range checks, so the value is computed from plausible counts. Only
    // exCountTbl is compared with the amount; countTbl and depositTbl are checked for range alone.
    if (why.empty() && notice.Amount != Amount(notice.ExCountTbl))
        why = "amount " + std::to_string(notice.Amount) + " is not the value of exCountTbl " +
              std::to_string(Amount(notice.ExCountTbl));
    return why;
}

std::string MissingUnitCodes(std::string_view body) {
    UnitCodes codes;
    if (!json::Decode(body, codes).Ok()) return "no readable unit status codes";
    // Tests presence, not value: a code of 0 passes. When both codes are absent, only the coin
    // code is named.
    if (!codes.Coin) return "coinStatusCode missing";
    if (!codes.Bill) return "billStatusCode missing";
    return {};
}

std::string Topic(std::string_view topicName) {
    std::string topic(topics::kCashctl);
    topic += '/';
    topic += topicName;
    return topic;
}

AmountStatus ToAmountStatus(const ResultAmountStatus& result) {
    AmountStatus out;
    out.CoinStatusCode = result.CoinStatusCode;
    out.BillStatusCode = result.BillStatusCode;
    out.Amount = result.Amount;
    out.CountTbl = result.CountTbl;
    out.ExCountTbl = result.ExCountTbl;
    out.ErrorCode = result.ErrorCode;
    out.ErrorDetail = result.ErrorDetail;
    return out;
}

NoticeStatus ToNoticeStatus(const ResultStatus& result) {
    NoticeStatus out;
    out.CoinStatusCode = result.CoinStatusCode;
    out.BillStatusCode = result.BillStatusCode;
    out.CoinStatusTbl = unitStatus(result.CoinStatusTbl, result);
    out.CoinResidueInfoTbl = result.CoinResidueInfoTbl;
    out.BillStatusTbl = unitStatus(result.BillStatusTbl, result);
    out.BillResidueInfoTbl = result.BillResidueInfoTbl;
    out.DeviceStatusInfoTbl = result.DeviceStatusInfoTbl;
    out.WarningInfoTbl = result.WarningInfoTbl;
    return out;
}

SortInfoTbl DepositSortInfo(const CountTbl10& depositTbl) {
    SortInfoTbl out;
    out.SortType = kDepositSortType;
    out.Amount = domain::Amount(depositTbl);
    out.CountTbl = depositTbl;
    return out;
}

}  // namespace domain::cashctl
