#pragma once

#include <cstdint>
#include <string>

#include "domain/json_mapping.h"

// One notice to the terminal's system-log service.
struct NoticeSystemLogInfo {
    int64_t GenerateDate = 0;  // yyyymmdd, local time
    int64_t GenerateTime = 0;  // hhmmssmmm, local time
    bool ForceEncrypt = false;
    std::string LogLevel;
    std::string RequestId;
    std::string LogSummary;
    std::string LogData;

    template <class V>
    void Fields(V& v) {
        v("generateDate", GenerateDate, json::OmitEmpty);
        v("generateTime", GenerateTime, json::OmitEmpty);
        v("forceEncrypt", ForceEncrypt);
        v("logLevel", LogLevel);
        v("requestId", RequestId);
        v("logSummary", LogSummary);
        v("logData", LogData);
    }
};
