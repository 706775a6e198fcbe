#pragma once

// Messages of the print service under "/norva/helper/print" that the service reads.

#include <cstdint>
#include <string>
#include <vector>

#include "domain/json_mapping.h"
#include "domain/request_info.h"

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
