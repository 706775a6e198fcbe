#pragma once

#include <cstdint>
#include <string>

#include "domain/json_mapping.h"

// When a system-log notice was raised: the first fields of every notice.
struct NoticeSystemLogTime {
    int64_t GenerateDate = 0;  // yyyymmdd, local time
    int64_t GenerateTime = 0;  // hhmmssmmm, local time

    template <class V>
    void Fields(V& v) {
        v("generateDate", GenerateDate, json::OmitEmpty);
        v("generateTime", GenerateTime, json::OmitEmpty);
    }
};

// What a system-log notice reports: the same for every notice of one event.
struct NoticeSystemLogEvent {
    bool ForceEncrypt = false;
    std::string LogLevel;
    std::string RequestId;
    std::string LogSummary;
    std::string LogData;

    template <class V>
    void Fields(V& v) {
        v("forceEncrypt", ForceEncrypt);
        v("logLevel", LogLevel);
        v("requestId", RequestId);
        v("logSummary", LogSummary);
        v("logData", LogData);
    }
};

// One notice to the terminal's system-log service: one flat object on the wire.
struct NoticeSystemLogInfo {
    NoticeSystemLogTime Time;
    NoticeSystemLogEvent Event;

    template <class V>
    void Fields(V& v) {
        Time.Fields(v);
        Event.Fields(v);
    }
};
