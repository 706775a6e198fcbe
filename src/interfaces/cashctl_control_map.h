#pragma once

// The pending scrutiny-start requests of the cash-control link, by control id (the
// request's processId, "_", requestId): each holds its result topic and the caller's reply
// queue, which receives exactly one value: the device's answer or an error text.
//
// Threading: every operation may be called from any thread. Register blocks while another
// request with the same control id is pending (at most that request's time-out, which
// always releases it). Values are put on a queue after the map's lock is released.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "domain/cashctl_messages.h"

// Appended to the control id or topic in the error a caller receives.
inline constexpr const char* kLinkErrorSuffix = "連携時にエラーが発生";

// What a scrutiny-start request delivers: the device's answer, or an error text.
struct ScrutinyReply {
    std::optional<ResultScrutinyStart> Result;
    std::string Error;  // set when Result is empty
};

// Holds one reply. Put never blocks, also when nobody listens any more; a second Put
// is ignored (the first value is the request's answer).
class ScrutinyReplyQueue {
  public:
    void Put(ScrutinyReply reply);
    // Waits up to `timeout` for the reply and takes it.
    std::optional<ScrutinyReply> WaitFor(std::chrono::milliseconds timeout);

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::optional<ScrutinyReply> reply_;
    bool taken_ = false;
};

class RecvControlMap {
  public:
    using Queue = std::shared_ptr<ScrutinyReplyQueue>;

    // Waits while `controlId` is pending, then stores the new request. A pending entry is
    // never replaced: its caller would wait for a reply that no longer can come.
    void Register(const std::string& controlId, const std::string& resultTopic, Queue queue);
    // The answer: put on the request's queue and the entry removed. False when not pending.
    bool Deliver(const std::string& controlId, const ResultScrutinyStart& result);
    // If pending: the error "<controlId>連携時にエラーが発生" on its queue, entry removed.
    void ReleaseWithError(const std::string& controlId);
    // If pending: the entry removed, nothing delivered.
    void Release(const std::string& controlId);
    // Every request pending on `resultTopic` gets "<resultTopic>連携時にエラーが発生".
    void RecvError(const std::string& resultTopic);

    bool Pending(const std::string& controlId) const;
    std::size_t Size() const;

  private:
    struct RecvControl {
        std::string resultTopic;
        Queue channel;
    };
    // Removes the entry; returns its queue (empty when it was not pending).
    Queue take(const std::string& controlId);

    mutable std::mutex recvControlMapMutex_;
    std::condition_variable released_;
    std::map<std::string, RecvControl> recvControlMap_;
};

// Releases the control id with an error on every way out of a send, unless the answer was
// delivered first (then the release finds nothing).
class ControlIdGuard {
  public:
    ControlIdGuard(RecvControlMap& map, std::string controlId)
        : map_(map), controlId_(std::move(controlId)) {}
    ~ControlIdGuard() { map_.ReleaseWithError(controlId_); }
    ControlIdGuard(const ControlIdGuard&) = delete;
    ControlIdGuard& operator=(const ControlIdGuard&) = delete;

  private:
    RecvControlMap& map_;
    std::string controlId_;
};
