#pragma once

// The maintenance-mode request and the states of a maintenance operation.

#include <cstdint>

#include "domain/json_mapping.h"
#include "domain/request_info.h"

// "request_maintenance_mode": the start (action true) or end (false) of an operation.
struct RequestMaintenanceMode {
    ::RequestInfo RequestInfo;  // qualified: the member shares the type's name
    int64_t Mode = 0;           // 1 replenishment, 100 closing, 0 fresh start of both
    bool Action = false;

    template <class V>
    void Fields(V& v) {
        v("requestInfo", RequestInfo);
        v("mode", Mode);
        v("action", Action);
    }
};

// "result_maintenance_mode" carries the plain envelope.
using ResultMaintenanceMode = ResultEnvelope;

// Operation numbers of a request.
inline constexpr int64_t kMaintenanceFreshStart = 0;
inline constexpr int64_t kMaintenanceReplenish = 1;
inline constexpr int64_t kMaintenanceClosing = 100;

// States, persisted as "PROGRAM" "MaintenanceModeStatus".
inline constexpr int64_t kMaintenanceStateNone = 0;
inline constexpr int64_t kMaintenanceStateReplenishing = 1;
inline constexpr int64_t kMaintenanceStateReplenished = 2;
inline constexpr int64_t kMaintenanceStateClosing = 3;
inline constexpr int64_t kMaintenanceStateClosed = 4;
