#pragma once

// The service-state messages of the control operations, under "/kor/selvo/money".

#include <string>

#include "domain/json_mapping.h"
#include "domain/request_info.h"

struct RequestGetService {
    static constexpr const char* kTopicName = "request_get_service";
    ::RequestInfo RequestInfo;
    std::string IdDevice;  // accepted, not used
    std::string IdExtSys;  // accepted, not used

    template <class V>
    void Fields(V& v) {
        v("requestInfo", RequestInfo);
        v("idDevice", IdDevice, json::OmitEmpty);
        v("idExtSys", IdExtSys, json::OmitEmpty);
    }
};

struct ResultGetService : ResultEnvelope {
    static constexpr const char* kTopicName = "result_get_service";
    bool StatusService = false;
    std::string IdDevice;
    std::string IdExtSys;

    template <class V>
    void Fields(V& v) {
        ResultEnvelope::Fields(v);
        v("statusService", StatusService);
        v("idDevice", IdDevice, json::OmitEmpty);
        v("idExtSys", IdExtSys, json::OmitEmpty);
    }
};
