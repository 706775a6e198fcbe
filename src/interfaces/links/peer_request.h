#pragma once

// One request to a peer service whose answer is processed by the link's receiver: register
// the wait under the request's header, publish, wait for the receiver to wake the sender
// or for the time-out, and remove the wait entry on every way out.
//
// Threading: blocks the calling task up to `timeoutMs`; any thread may call it.

#include <cstdint>
#include <functional>
#include <string>

#include "domain/handler/logger_repository.h"
#include "domain/handler/mqtt_repository.h"
#include "domain/kor_context.h"
#include "domain/request_info.h"
#include "usecases/wait_manager.h"

struct PeerLink {
    MqttRepository& mqtt;
    LoggerRepository& logger;
    ReplyWaits& waitManager;
    int64_t timeoutMs;
};

// True when the answer came in time. `body` is the encoded request. With `stopRequested`
// the wait also ends (false) soon after it turns true.
bool SendAndWait(const PeerLink& link, const KorContext& ctx, const RequestInfo& header,
                 const std::string& body, const std::string& topic,
                 const std::function<bool()>& stopRequested = {});

// The START and END trace lines of a link's result receiver; `peer` is the peer service's
// name in the log.
class PeerReceiveTrace {
  public:
    PeerReceiveTrace(LoggerRepository& logger, const KorContext& ctx, const char* peer,
                     const char* name)
        : logger_(logger), ctx_(ctx), peer_(peer), name_(name) {
        logger_.Trace("【{}】START:応答受信[{}] {}", ctx_.GetUniqueKey(), peer_, name_);
    }
    ~PeerReceiveTrace() {
        logger_.Trace("【{}】END:応答受信[{}] {}", ctx_.GetUniqueKey(), peer_, name_);
    }
    PeerReceiveTrace(const PeerReceiveTrace&) = delete;
    PeerReceiveTrace& operator=(const PeerReceiveTrace&) = delete;

  private:
    LoggerRepository& logger_;
    const KorContext& ctx_;
    const char* peer_;
    const char* name_;
};
