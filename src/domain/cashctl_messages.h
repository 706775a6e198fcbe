#pragma once

// Messages of the cash-control service, which drives the recycling unit, under
// "/kor/helper/cashctl". Every record names its topic (kTopicName, the part after the root).
//
// The peer answers an out-stop request on "result_collect_start" and a collect-start request
// on "result_out_stop". Each record is named after the answer it carries, so
// ResultCollectStart is read from "result_out_stop" and ResultOutStop from
// "result_collect_start"; use kTopicName rather than the record's name to pick the topic.
// The same shapes under different names stay distinct types: the engine treats, for example,
// a ResultOutStop and a ResultCollectStop differently.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "domain/cash_tables.h"
#include "domain/json_mapping.h"
#include "domain/money.h"
#include "domain/request_info.h"
#include "domain/topics.h"

namespace domain::cashctl {

// The full topic of a topic name, e.g. "/kor/helper/cashctl/request_in_start".
std::string Topic(std::string_view topicName);

// outMode of RequestOutStart.
inline constexpr int64_t kOutModeAmount = 0;
inline constexpr int64_t kOutModeCounts = 1;

}  // namespace domain::cashctl

// ---------------------------------------------------------------- requests

struct RequestInStart {
    static constexpr const char* kTopicName = "request_in_start";
    ::RequestInfo RequestInfo;  // qualified: the member shares the type's name
    int64_t ModeOperation = 0;
    bool CountClear = false;
    int64_t TargetDevice = 0;

    template <class V>
    void Fields(V& v) {
        v("requestInfo", RequestInfo);
        v("modeOperation", ModeOperation);
        v("countClear", CountClear);
        v("targetDevice", TargetDevice);
    }
};

struct RequestInEnd {
    static constexpr const char* kTopicName = "request_in_end";
    ::RequestInfo RequestInfo;
    std::string CashControlId;
    int64_t TargetDevice = 0;
    int64_t StatusMode = 0;

    template <class V>
    void Fields(V& v) {
        v("requestInfo", RequestInfo);
        v("cashControlId", CashControlId);
        v("targetDevice", TargetDevice);
        v("statusMode", StatusMode);
    }
};

// The payout plan is embedded: its amount and 16-entry table stand at the top level.
struct RequestOutStart {
    static constexpr const char* kTopicName = "request_out_start";
    ::RequestInfo RequestInfo;
    bool StatusOutRejectBox = false;
    int64_t OutMode = 0;  // domain::cashctl::kOutModeAmount or kOutModeCounts
    ::OutStatusCashInfoTbl OutStatusCashInfoTbl;

    template <class V>
    void Fields(V& v) {
        v("requestInfo", RequestInfo);
        v("statusOutRejectBox", StatusOutRejectBox);
        v("outMode", OutMode);
        OutStatusCashInfoTbl.Fields(v);
    }
};

struct RequestOutStop {
    static constexpr const char* kTopicName = "request_out_stop";
    ::RequestInfo RequestInfo;
    std::string CashControlId;

    template <class V>
    void Fields(V& v) {
        v("requestInfo", RequestInfo);
        v("cashControlId", CashControlId);
    }
};

struct RequestCollectStart {
    static constexpr const char* kTopicName = "request_collect_start";
    ::RequestInfo RequestInfo;
    int64_t CollectMode = 0;
    CountTbl16 CountTbl{};
    int64_t Amount = 0;

    template <class V>
    void Fields(V& v) {
        v("requestInfo", RequestInfo);
        v("collectMode", CollectMode);
        v("countTbl", CountTbl);
        v("amount", Amount);
    }
};

struct RequestCollectStop {
    static constexpr const char* kTopicName = "request_collect_stop";
    ::RequestInfo RequestInfo;
    std::string CashControlId;

    template <class V>
    void Fields(V& v) {
        v("requestInfo", RequestInfo);
        v("cashControlId", CashControlId);
    }
};

struct RequestCashctlSetAmount {
    static constexpr const char* kTopicName = "request_set_amount";
    ::RequestInfo RequestInfo;
    int64_t OperationMode = 0;
    int64_t Amount = 0;
    CountTbl10 CountTbl{};
    CountTbl26 ExCountTbl{};

    template <class V>
    void Fields(V& v) {
        v("requestInfo", RequestInfo);
        v("operationMode", OperationMode);
        v("amount", Amount);
        v("countTbl", CountTbl);
        v("exCountTbl", ExCountTbl);
    }
};

struct RequestScrutinyStart {
    static constexpr const char* kTopicName = "request_scrutiny_start";
    ::RequestInfo RequestInfo;
    int64_t TargetDevice = 0;

    template <class V>
    void Fields(V& v) {
        v("requestInfo", RequestInfo);
        v("targetDevice", TargetDevice);
    }
};

struct RequestAmountStatus : RequestInfoOnly {
    static constexpr const char* kTopicName = "request_amount_status";
};

struct RequestStatus : RequestInfoOnly {
    static constexpr const char* kTopicName = "request_status";
};

// ---------------------------------------------------------------- results

// The envelope followed by the identifier of the money operation the peer started or
// continued.
struct CashctlIdResult : ResultEnvelope {
    std::string CashControlId;

    template <class V>
    void Fields(V& v) {
        ResultEnvelope::Fields(v);
        v("cashControlId", CashControlId);
    }
};

struct ResultInStart : CashctlIdResult {
    static constexpr const char* kTopicName = "result_in_start";
};

struct ResultInEnd : CashctlIdResult {
    static constexpr const char* kTopicName = "result_in_end";
};

struct ResultOutStart : CashctlIdResult {
    static constexpr const char* kTopicName = "result_out_start";
};

// The collect-start answer, which the peer sends on the out-stop topic.
struct ResultCollectStart : CashctlIdResult {
    static constexpr const char* kTopicName = "result_out_stop";
};

// The out-stop answer, which the peer sends on the collect-start topic.
struct ResultOutStop : ResultEnvelope {
    static constexpr const char* kTopicName = "result_collect_start";
};

struct ResultCollectStop : ResultEnvelope {
    static constexpr const char* kTopicName = "result_collect_stop";
};

struct ResultScrutinyStart : CashctlIdResult {
    static constexpr const char* kTopicName = "result_scrutiny_start";
};

// Same members as CashctlIdResult, but the identifier comes before the result.
struct ResultCashctlSetAmount : ResultEnvelope {
    static constexpr const char* kTopicName = "result_set_amount";
    std::string CashControlId;

    template <class V>
    void Fields(V& v) {
        v("requestInfo", RequestInfo);
        v("cashControlId", CashControlId);
        v("result", Result);
        v("errorCode", ErrorCode, json::OmitEmpty);
        v("errorDetail", ErrorDetail, json::OmitEmpty);
    }
};

struct ResultAmountStatus : ResultEnvelope {
    static constexpr const char* kTopicName = "result_amount_status";
    int64_t CoinStatusCode = 0;
    int64_t BillStatusCode = 0;
    int64_t Amount = 0;
    CountTbl10 CountTbl{};
    CountTbl26 ExCountTbl{};
    CountTbl10 DepositTbl{};

    template <class V>
    void Fields(V& v) {
        v("requestInfo", RequestInfo);
        v("result", Result);
        v("coinStatusCode", CoinStatusCode);
        v("billStatusCode", BillStatusCode);
        v("amount", Amount);
        v("countTbl", CountTbl);
        v("exCountTbl", ExCountTbl);
        v("depositTbl", DepositTbl);
        v("errorCode", ErrorCode, json::OmitEmpty);
        v("errorDetail", ErrorDetail, json::OmitEmpty);
    }
};

// The results the cash engine reads into the cash status.
using CashctlResult = std::variant<ResultInStart, ResultInEnd, ResultOutStart, ResultCollectStart,
                                   ResultCashctlSetAmount, ResultCollectStop, ResultOutStop>;

// ---------------------------------------------------------------- unit state

// State of one unit (coin or bill) as the status result reports it.
struct StatusTbl {
    bool StatusCover = false;
    bool StatusUnitSet = false;
    bool StatusInCassette = false;
    bool StatusOutCassette = false;
    bool StatusInsert = false;
    bool StatusExit = false;
    bool StatusRjbox = false;

    template <class V>
    void Fields(V& v) {
        v("statusCover", StatusCover);
        v("statusUnitSet", StatusUnitSet);
        v("statusInCassette", StatusInCassette);
        v("statusOutCassette", StatusOutCassette);
        v("statusInsert", StatusInsert);
        v("statusExit", StatusExit);
        v("statusRjbox", StatusRjbox);
    }
    bool operator==(const StatusTbl&) const = default;
};

struct ResidueInfoTbl {
    std::string Title;
    bool Status = false;

    template <class V>
    void Fields(V& v) {
        v("title", Title);
        v("status", Status);
    }
    bool operator==(const ResidueInfoTbl&) const = default;
};

// State of one unit as the status notice reports it: StatusTbl plus the unit's error.
struct NoticeStatusTbl {
    bool StatusError = false;  // true when the unit is free of errors
    std::string ErrorCode;
    std::string ErrorDetail;
    bool StatusCover = false;
    bool StatusUnitSet = false;
    bool StatusInCassette = false;
    bool StatusOutCassette = false;
    bool StatusInsert = false;
    bool StatusExit = false;
    bool StatusRjbox = false;

    template <class V>
    void Fields(V& v) {
        v("statusError", StatusError);
        v("errorCode", ErrorCode, json::OmitEmpty);
        v("errorDetail", ErrorDetail, json::OmitEmpty);
        v("statusCover", StatusCover);
        v("statusUnitSet", StatusUnitSet);
        v("statusInCassette", StatusInCassette);
        v("statusOutCassette", StatusOutCassette);
        v("statusInsert", StatusInsert);
        v("statusExit", StatusExit);
        v("statusRjbox", StatusRjbox);
    }
    bool operator==(const NoticeStatusTbl&) const = default;
};

struct ResultStatus : ResultEnvelope {
    static constexpr const char* kTopicName = "result_status";
    int64_t CoinStatusCode = 0;
    int64_t BillStatusCode = 0;
    StatusTbl CoinStatusTbl;
    std::vector<ResidueInfoTbl> CoinResidueInfoTbl;
    StatusTbl BillStatusTbl;
    std::vector<ResidueInfoTbl> BillResidueInfoTbl;
    std::vector<std::string> DeviceStatusInfoTbl;
    std::vector<int64_t> WarningInfoTbl;

    template <class V>
    void Fields(V& v) {
        ResultEnvelope::Fields(v);
        v("coinStatusCode", CoinStatusCode);
        v("billStatusCode", BillStatusCode);
        v("coinStatusTbl", CoinStatusTbl);
        v("coinResidueInfoTbl", CoinResidueInfoTbl);
        v("billStatusTbl", BillStatusTbl);
        v("billResidueInfoTbl", BillResidueInfoTbl);
        v("deviceStatusInfoTbl", DeviceStatusInfoTbl);
        v("warningInfoTbl", WarningInfoTbl);
    }
};

// ---------------------------------------------------------------- notices

// Progress of a deposit, payout or collection: the money counted so far in the operation.
struct CashctlProgress {
    std::string CashControlId;
    int64_t CoinStatusCode = 0;
    int64_t BillStatusCode = 0;
    int64_t Amount = 0;
    CountTbl10 CountTbl{};
    CountTbl26 ExCountTbl{};
    std::string ErrorCode;  // empty when the device reports no error
    std::string ErrorDetail;

    template <class V>
    void Fields(V& v) {
        v("cashControlId", CashControlId);
        v("coinStatusCode", CoinStatusCode);
        v("billStatusCode", BillStatusCode);
        v("amount", Amount);
        v("countTbl", CountTbl);
        v("exCountTbl", ExCountTbl);
        v("errorCode", ErrorCode, json::OmitEmpty);
        v("errorDetail", ErrorDetail, json::OmitEmpty);
    }
    bool operator==(const CashctlProgress&) const = default;
};

// The progress records also arrive as results on kResultTopicName; they are only logged.
struct InStatus : CashctlProgress {
    static constexpr const char* kTopicName = "notice_in_status";
    static constexpr const char* kResultTopicName = "result_in_status";
};

struct OutStatus : CashctlProgress {
    static constexpr const char* kTopicName = "notice_out_status";
    static constexpr const char* kResultTopicName = "result_out_status";
};

struct CollectStatus : CashctlProgress {
    static constexpr const char* kTopicName = "notice_collect_status";
    static constexpr const char* kResultTopicName = "result_collect_status";
};

// The device balance.
struct AmountStatus {
    static constexpr const char* kTopicName = "notice_amount_status";
    int64_t CoinStatusCode = 0;
    int64_t BillStatusCode = 0;
    int64_t Amount = 0;
    CountTbl10 CountTbl{};
    CountTbl26 ExCountTbl{};
    CountTbl10 DepositTbl{};  // the device's deposit table, a count per denomination
    std::string ErrorCode;
    std::string ErrorDetail;

    template <class V>
    void Fields(V& v) {
        v("coinStatusCode", CoinStatusCode);
        v("billStatusCode", BillStatusCode);
        v("amount", Amount);
        v("countTbl", CountTbl);
        v("exCountTbl", ExCountTbl);
        v("depositTbl", DepositTbl);
        v("errorCode", ErrorCode, json::OmitEmpty);
        v("errorDetail", ErrorDetail, json::OmitEmpty);
    }
    bool operator==(const AmountStatus&) const = default;
};

// The state of the coin and bill units.
struct NoticeStatus {
    static constexpr const char* kTopicName = "notice_status";
    int64_t CoinStatusCode = 0;
    int64_t BillStatusCode = 0;
    NoticeStatusTbl CoinStatusTbl;
    std::vector<ResidueInfoTbl> CoinResidueInfoTbl;
    NoticeStatusTbl BillStatusTbl;
    std::vector<ResidueInfoTbl> BillResidueInfoTbl;
    std::vector<std::string> DeviceStatusInfoTbl;
    std::vector<int64_t> WarningInfoTbl;

    template <class V>
    void Fields(V& v) {
        v("coinStatusCode", CoinStatusCode);
        v("billStatusCode", BillStatusCode);
        v("coinStatusTbl", CoinStatusTbl);
        v("coinResidueInfoTbl", CoinResidueInfoTbl);
        v("billStatusTbl", BillStatusTbl);
        v("billResidueInfoTbl", BillResidueInfoTbl);
        v("deviceStatusInfoTbl", DeviceStatusInfoTbl);
        v("warningInfoTbl", WarningInfoTbl);
    }
    bool operator==(const NoticeStatus&) const = default;
};

// ---------------------------------------------------------------- conversions

namespace domain::cashctl {

// The balance result read as if the device had sent a balance notice. The deposit table is
// left zero: the caller stores the result's deposit table itself.
AmountStatus ToAmountStatus(const ResultAmountStatus& result);

// The status result read as a unit status notice: each unit is error-free exactly when the
// result is true and carries the result's error.
NoticeStatus ToNoticeStatus(const ResultStatus& result);

// Sort type 10 of the safe inventory from the device's deposit table: the counts as
// countTbl, their yen value (saturated) as amount, exCountTbl all zero.
SortInfoTbl DepositSortInfo(const CountTbl10& depositTbl);

// More pieces than one place of a unit can hold: a count beyond it is a garbled notice.
inline constexpr int64_t kMaxPlausiblePieces = 100000;

// Why `counts` cannot be pieces in a unit, "" when they can: a count below zero or beyond
// kMaxPlausiblePieces. `name` names the table in the reason.
template <class Table>
std::string ImplausibleCounts(std::string_view name, const Table& counts) {
    for (std::size_t i = 0; i < counts.size(); ++i) {
        if (counts[i] < 0 || counts[i] > kMaxPlausiblePieces)
            return std::string(name) + "[" + std::to_string(i) +
                   "] = " + std::to_string(counts[i]) + " pieces";
    }
    return {};
}

// Why the money a notice reports cannot be real, "" when it can: a count below zero or
// beyond kMaxPlausiblePieces; for a balance also an amount that is not the value of its
// counts. A notice refused here is treated as undecodable: nothing of it is booked.
std::string ImplausibleMoney(const CashctlProgress& notice);
std::string ImplausibleMoney(const AmountStatus& notice);
inline std::string ImplausibleMoney(const NoticeStatus&) {
    return {};
}

// Why a device notice's body says nothing of the unit, "" when it does: every notice names
// the state of both units. A JSON object without either code (another message, or none
// at all) would otherwise read as a notice of zeros and overwrite what the unit reported.
std::string MissingUnitCodes(std::string_view body);

}  // namespace domain::cashctl
