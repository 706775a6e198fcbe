#pragma once

// Messages of the print service under "/norva/helper/print": the supply request that
// carries a report's data, its result and the state of the print job.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/cash_tables.h"
#include "domain/json_mapping.h"
#include "domain/kordt_messages.h"
#include "domain/request_info.h"

// The safe part of a supply request; the service never fills it.
struct PrintInfoSafe {
    int64_t CurrentStatusTbl = 0;
    std::optional<std::vector<SortInfoTbl>> SortInfotbl;

    template <class V>
    void Fields(V& v) {
        v("currentStatusTbl", CurrentStatusTbl);
        v("sortInfotbl", SortInfotbl);
    }
};

// A report's data for the print service. Only the header, the report's name, the terminal,
// the date and time and the numbers are filled; the rest goes out zero or null, as the
// print service expects it.
struct RequestSupply {
    static constexpr const char* kTopicName = "request_supply";
    ::RequestInfo RequestInfo;
    std::string TypeName;
    int64_t TermNo = 0;
    int64_t SupplyDate = 0;  // yyyymmdd
    int64_t SupplyTime = 0;  // the digits of hhmmss and "070"
    std::vector<int64_t> NumInfoTbl;
    std::optional<std::vector<std::string>> StrInfoTbl;
    ::InfoTrade InfoTrade;
    ::InfoSales InfoSales;
    PrintInfoSafe InfoSafe;

    template <class V>
    void Fields(V& v) {
        v("requestInfo", RequestInfo);
        v("typeName", TypeName);
        v("termNo", TermNo);
        v("supplyDate", SupplyDate);
        v("supplyTime", SupplyTime);
        v("numInfoTbl", NumInfoTbl);
        v("strInfoTbl", StrInfoTbl);
        v("infoTrade", InfoTrade);
        v("infoSales", InfoSales);
        v("infoSafe", InfoSafe);
    }
};

// The print service took the job: "printId" names it in the status notices that follow.
struct ResultSupply : ResultEnvelope {
    static constexpr const char* kTopicName = "result_supply";
    std::string PrintId;

    template <class V>
    void Fields(V& v) {
        ResultEnvelope::Fields(v);
        v("printId", PrintId);
    }
};

// One printer of a print job.
struct PrinterInfoTbl {
    std::string DeviceNo;
    std::string MonitorId;
    std::string PrinterName;
    int64_t PrinterType = 0;
    int64_t OutletNo = 0;
    std::string DocumentName;
    int64_t CountPlan = 0;
    int64_t CountEnd = 0;
    int64_t StatusPrint = 0;

    template <class V>
    void Fields(V& v) {
        v("deviceNo", DeviceNo);
        v("monitorId", MonitorId);
        v("printerName", PrinterName);
        v("printerType", PrinterType);
        v("outletNo", OutletNo);
        v("documentName", DocumentName);
        v("countPlan", CountPlan);
        v("countEnd", CountEnd);
        v("statusPrint", StatusPrint);
    }
    bool operator==(const PrinterInfoTbl&) const = default;
};

// The state of a print job: "result_status" and "notice_status".
struct PrintStatus : ResultEnvelope {
    static constexpr const char* kTopicName = "notice_status";
    static constexpr const char* kResultTopicName = "result_status";
    std::string PrintId;
    int64_t PrintType = 0;
    std::string DeviceNo;
    std::string MonitorId;
    std::string PrinterName;
    int64_t PrinterType = 0;
    int64_t OutletNo = 0;
    std::string DocumentName;
    int64_t CountPlan = 0;
    int64_t CountEnd = 0;
    int64_t StatusPrint = 0;
    bool StatusResult = false;
    std::vector<::PrinterInfoTbl> PrinterInfoTbl;  // qualified: the member shares the name

    template <class V>
    void Fields(V& v) {
        ResultEnvelope::Fields(v);
        v("printId", PrintId);
        v("printType", PrintType);
        v("deviceNo", DeviceNo);
        v("monitorId", MonitorId);
        v("printerName", PrinterName);
        v("printerType", PrinterType);
        v("outletNo", OutletNo);
        v("documentName", DocumentName);
        v("countPlan", CountPlan);
        v("countEnd", CountEnd);
        v("statusPrint", StatusPrint);
        v("statusResult", StatusResult);
        v("printerInfoTbl", PrinterInfoTbl);
    }
};
