#pragma once

// One request to a peer service whose answer is processed by the link's receiver: register
// the wait under the request's header, publish, wait for the receiver to wake the sender
// or for the time-out, and remove the wait entry on every way out.
//
// Threading: blocks the calling task up to `timeoutMs`; any thread may call it.

#include <cstdint>
#include <string>

#include "domain/handler/logger_repository.h"
#include "domain/handler/mqtt_repository.h"
#include "domain/kor_context.h"
#include "domain/request_info.h"
#include "usecases/wait.h"

struct PeerLink {
    MqttRepository& mqtt;
    LoggerRepository& logger;
    IWait& waitManager;
    int64_t timeoutMs;
};

// True when the answer came in time. `body` is the encoded request.
bool SendAndWait(const PeerLink& link, const KorContext& ctx, const RequestInfo& header,
                 const std::string& body, const std::string& topic);
