#pragma once

// Records the status store keeps and publishes as notices under "/kor/selvo/money".
//
// Progress records carry StatusAction (true while the step runs) and StatusResult (absent
// while running, then true or false). Equality compares every field; an unset list differs
// from an empty one here, though the status store counts them as the same.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/cashctl_messages.h"
#include "domain/json_mapping.h"
#include "domain/money.h"

// Progress of a payout or a collection.
struct StatusProgress {
    std::string CashControlId;
    bool StatusAction = false;
    std::optional<bool> StatusResult;
    int64_t Amount = 0;
    CountTbl10 CountTbl{};
    CountTbl26 ExCountTbl{};
    std::string ErrorCode;
    std::string ErrorDetail;

    template <class V>
    void Fields(V& v) {
        v("cashControlId", CashControlId);
        v("statusAction", StatusAction);
        v("statusResult", StatusResult, json::OmitEmpty);
        v("amount", Amount);
        v("countTbl", CountTbl);
        v("exCountTbl", ExCountTbl);
        v("errorCode", ErrorCode, json::OmitEmpty);
        v("errorDetail", ErrorDetail, json::OmitEmpty);
    }
    bool operator==(const StatusProgress&) const = default;
};

// "notice_outdata".
struct StatusOutdata : StatusProgress {
    bool operator==(const StatusOutdata&) const = default;
};

// "notice_collectdata".
struct StatusCollectData : StatusProgress {
    bool operator==(const StatusCollectData&) const = default;
};

// "notice_indata": a progress record plus the kind of payout stop a unit reported.
struct StatusIndata : StatusProgress {
    int64_t StatusActionEx = 0;  // 0, 1 (a unit 201), 4 (both 204), 9 (both 209)

    template <class V>
    void Fields(V& v) {
        StatusProgress::Fields(v);
        v("statusActionEx", StatusActionEx);
    }
    bool operator==(const StatusIndata&) const = default;
};

// Payout counts of a collection from the non-recycling box; kept for the status-service
// link and never published.
struct StatusOutdataBillBox {
    int64_t Amount = 0;
    CountTbl10 CountTbl{};
    CountTbl26 ExCountTbl{};

    template <class V>
    void Fields(V& v) {
        v("Amount", Amount);
        v("CountTbl", CountTbl);
        v("ExCountTbl", ExCountTbl);
    }
    bool operator==(const StatusOutdataBillBox&) const = default;
};

// "notice_amount": the device balance. The peers read the amount under "cashType".
struct StatusAmount {
    int64_t Amount = 0;
    CountTbl10 CountTbl{};
    CountTbl26 ExCountTbl{};
    std::string ErrorCode;
    std::string ErrorDetail;

    template <class V>
    void Fields(V& v) {
        v("cashType", Amount);
        v("countTbl", CountTbl);
        v("exCountTbl", ExCountTbl);
        v("errorCode", ErrorCode, json::OmitEmpty);
        v("errorDetail", ErrorDetail, json::OmitEmpty);
    }
    bool operator==(const StatusAmount&) const = default;
};

// State of one unit in the cash status.
struct UnitStatusTbl {
    bool StatusUnitSet = false;
    bool StatusInCassette = false;
    bool StatusOutCassette = false;
    int64_t StatusAmountCount = 0;  // 0 none, 1 error level, 2 caution level

    template <class V>
    void Fields(V& v) {
        v("statusUnitSet", StatusUnitSet);
        v("statusInCassette", StatusInCassette);
        v("statusOutCassette", StatusOutCassette);
        v("statusAmountCount", StatusAmountCount, json::OmitEmpty);
    }
    bool operator==(const UnitStatusTbl&) const = default;
};

using KormyBillStatusTbl = UnitStatusTbl;
using CoinStatusTbl = UnitStatusTbl;
using BillResidueInfo = ResidueInfoTbl;
using CoinResidueInfo = ResidueInfoTbl;

// "notice_status_cash". The lists stay absent (written null) until the engine first fills
// them.
struct StatusCash {
    std::string CashControlId;
    bool StatusReady = false;
    int64_t StatusMode = 0;
    bool StatusLine = false;
    bool StatusError = false;  // true when there is no error
    std::string ErrorCode;
    std::string ErrorDetail;
    bool StatusCover = false;
    int64_t StatusAction = 0;
    bool StatusInsert = false;
    bool StatusExit = false;
    bool StatusRjbox = false;
    KormyBillStatusTbl BillStatusTbl;
    ::CoinStatusTbl CoinStatusTbl;  // qualified: the member shares the type's name
    std::optional<std::vector<BillResidueInfo>> BillResidueInfoTbl;
    std::optional<std::vector<CoinResidueInfo>> CoinResidueInfoTbl;
    std::optional<std::vector<std::string>> DeviceStatusInfoTbl;
    std::optional<std::vector<int64_t>> WarningInfoTbl;

    template <class V>
    void Fields(V& v) {
        v("cashControlId", CashControlId);
        v("statusReady", StatusReady);
        v("statusMode", StatusMode);
        v("statusLine", StatusLine);
        v("statusError", StatusError);
        v("errorCode", ErrorCode, json::OmitEmpty);
        v("errorDetail", ErrorDetail, json::OmitEmpty);
        v("statusCover", StatusCover);
        v("statusAction", StatusAction);
        v("statusInsert", StatusInsert);
        v("statusExit", StatusExit);
        v("statusRjbox", StatusRjbox);
        v("billStatusTbl", BillStatusTbl);
        v("coinStatusTbl", CoinStatusTbl);
        v("billResidueInfoTbl", BillResidueInfoTbl);
        v("coinResidueInfoTbl", CoinResidueInfoTbl);
        v("deviceStatusInfoTbl", DeviceStatusInfoTbl);
        v("warningInfoTbl", WarningInfoTbl);
    }
    bool operator==(const StatusCash&) const = default;
};

// The sides of an exchange, as "inOutType" names them.
constexpr int64_t kInOutDeposit = 1;
constexpr int64_t kInOutPayout = 2;

// "notice_status_exchange".
struct StatusExchange {
    std::string CashControlId;
    int64_t InOutType = 0;  // kInOutDeposit or kInOutPayout
    bool StatusAction = false;
    std::optional<bool> StatusResult;
    int64_t Amount = 0;
    CountTbl10 CountTbl{};
    CountTbl26 ExCountTbl{};
    CountTbl10 ExchangeCountTbl{};  // to pay back per denomination, main and spare; deposit side
    std::string ErrorCode;
    std::string ErrorDetail;

    template <class V>
    void Fields(V& v) {
        v("cashControlId", CashControlId);
        v("inOutType", InOutType);
        v("statusAction", StatusAction);
        v("statusResult", StatusResult, json::OmitEmpty);
        v("amount", Amount);
        v("countTbl", CountTbl);
        v("exCountTbl", ExCountTbl);
        v("exchangeCountTbl", ExchangeCountTbl);
        v("errorCode", ErrorCode, json::OmitEmpty);
        v("errorDetail", ErrorDetail, json::OmitEmpty);
    }
    bool operator==(const StatusExchange&) const = default;
};

// "notice_report_status".
inline constexpr int64_t kStatusPrintFinished = 5;

struct StatusReport {
    std::string SlipPrintId;
    int64_t StatusPrint = 0;
    int64_t CountPlan = 0;
    int64_t CountEnd = 0;
    std::optional<bool> StatusResult;  // set only with StatusPrint kStatusPrintFinished

    template <class V>
    void Fields(V& v) {
        v("slipPrintId", SlipPrintId);
        v("statusPrint", StatusPrint);
        v("countPlan", CountPlan);
        v("countEnd", CountEnd);
        v("statusResult", StatusResult, json::OmitEmpty);
    }
    bool operator==(const StatusReport&) const = default;
};

// "notice_status_service". The member shares the record's name, so the record cannot be
// named inside its own body: equality is written outside.
struct StatusService {
    bool StatusService = false;  // true: request handling runs
    std::string IdDevice;
    std::string IdExtSys;

    template <class V>
    void Fields(V& v) {
        v("statusService", StatusService);
        v("idDevice", IdDevice, json::OmitEmpty);
        v("idExtSys", IdExtSys, json::OmitEmpty);
    }
};

inline bool operator==(const StatusService& a, const StatusService& b) {
    return a.StatusService == b.StatusService && a.IdDevice == b.IdDevice &&
           a.IdExtSys == b.IdExtSys;
}

// "notice_status_system_operation".
struct StatusSystemData {
    int64_t StatusSystemOperation = 0;
    std::string IdDevice;
    std::string IdExtSys;

    template <class V>
    void Fields(V& v) {
        v("statusSystemOperation", StatusSystemOperation);
        v("idDevice", IdDevice);
        v("idExtSys", IdExtSys);
    }
    bool operator==(const StatusSystemData&) const = default;
};
