/*
 * Describes three request and result pairs: reading the service state, switching it, and changing
 * the system operation. Fields lists the keys of a record for the JSON visitor, and kTopicName is
 * the part of the topic after the root. Only the reading result adds keys to the common envelope.
 */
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
        // An empty id is left out of the message here, whereas RequestControlService passes its
        // ids without json::OmitEmpty and so keeps both keys.
        v("idDevice", IdDevice, json::OmitEmpty);
        v("idExtSys", IdExtSys, json::OmitEmpty);
    }
};

struct ResultGetService : ResultEnvelope {
    static constexpr const char* kTopicName = "result_get_service";
    // Starts as false, so a result nobody fills in reports the service as stopped.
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

struct RequestControlService {
    static constexpr const char* kTopicName = "request_control_service";
    ::RequestInfo RequestInfo;
    bool StatusService = false;  // true: run, false: stop
    std::string IdDevice;        // not used
    std::string IdExtSys;        // not used

    template <class V>
    void Fields(V& v) {
        v("requestInfo", RequestInfo);
        v("statusService", StatusService);
        v("idDevice", IdDevice);
        v("idExtSys", IdExtSys);
    }
};

// Inherits the envelope's Fields unchanged, so the answer tells success or failure but does not
// repeat the state that was asked for.
struct ResultControlService : ResultEnvelope {
    static constexpr const char* kTopicName = "result_control_service";
};

struct RequestChangeSystemOperation {
    static constexpr const char* kTopicName = "request_change_system_operation";
    ::RequestInfo RequestInfo;
    int64_t StatusSystemOperation = 0;  // 1: verification, the log goes to its verify file
    std::string IdDevice;
    std::string IdExtSys;

    template <class V>
    void Fields(V& v) {
        v("requestInfo", RequestInfo);
        v("statusSystemOperation", StatusSystemOperation);
        v("idDevice", IdDevice);
        v("idExtSys", IdExtSys);
    }
};

struct ResultChangeSystemOperation : ResultEnvelope {
    static constexpr const char* kTopicName = "result_change_system_operation";
};
