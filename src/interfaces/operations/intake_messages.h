#pragma once

// The client request and result of the operations that open, confirm and cancel the unit's
// intake: pay cash, replenishment and money initialisation send the same keys, and pay cash
// and replenishment answer with the same ones (money initialisation leaves out an empty id).

#include <cstdint>
#include <optional>
#include <string>

#include "domain/cashctl_messages.h"
#include "domain/json_mapping.h"
#include "domain/request_info.h"

// The steps every intake operation shares; each adds its own after them.
namespace intake_step {
inline constexpr int64_t kCancel = 0;
inline constexpr int64_t kStart = 1;
inline constexpr int64_t kConfirm = 2;
}  // namespace intake_step

struct IntakeRequest {
    ::RequestInfo RequestInfo;  // qualified: the member shares the type's name
    std::string CashControlId;  // the intake, as the start step's result named it
    int64_t ModeOperation = 0;  // passed to the device by the start step
    bool CountClear = false;    // likewise
    int64_t TargetDevice = 0;   // pay cash: 1 bills, 0 or 2 coins (the end step's sequence)
    // 0 cancel, 1 start, then the operation's own steps. Absent when the key is missing or
    // null: a zero would read as a cancel and hand the money back.
    std::optional<int64_t> StatusMode;

    template <class V>
    void Fields(V& v) {
        v("requestInfo", RequestInfo);
        v("cashControlId", CashControlId);
        v("modeOperation", ModeOperation);
        v("countClear", CountClear);
        v("targetDevice", TargetDevice);
        v("statusMode", StatusMode);
    }
};

struct IntakeResult : ResultEnvelope {
    std::string CashControlId;

    template <class V>
    void Fields(V& v) {
        ResultEnvelope::Fields(v);
        v("cashControlId", CashControlId);
    }
};

// The unit's request that opens the intake of a client's start step; `header` is the
// service's own.
inline RequestInStart InStartRequest(const IntakeRequest& request, const ::RequestInfo& header) {
    RequestInStart device;
    device.RequestInfo = header;
    device.ModeOperation = request.ModeOperation;
    device.CountClear = request.CountClear;
    device.TargetDevice = request.TargetDevice;
    return device;
}
