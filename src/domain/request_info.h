#pragma once

#include <optional>
#include <string>

#include "domain/json_mapping.h"

// Header of every request, result and most notices.
struct RequestInfo {
    std::string ProcessId;
    std::string PcId;
    std::string RequestId;

    template <class V>
    void Fields(V& v) {
        v("processId", ProcessId);
        v("pcId", PcId);
        v("requestId", RequestId);
    }

    bool IsEmpty() const { return ProcessId.empty() && PcId.empty() && RequestId.empty(); }
    bool operator==(const RequestInfo&) const = default;
};

// Just the header of a message: enough to find who waits for a result.
struct RequestInfoOnly {
    ::RequestInfo RequestInfo;  // qualified: the member shares the type's name

    template <class V>
    void Fields(V& v) {
        v("requestInfo", RequestInfo);
    }
};

// The envelope every result starts with. Result records embed it and add their own fields.
struct ResultEnvelope {
    ::RequestInfo RequestInfo;  // qualified: the member shares the type's name
    bool Result = false;
    std::string ErrorCode;
    std::string ErrorDetail;

    template <class V>
    void Fields(V& v) {
        v("requestInfo", RequestInfo);
        v("result", Result);
        v("errorCode", ErrorCode, json::OmitEmpty);
        v("errorDetail", ErrorDetail, json::OmitEmpty);
    }
};
