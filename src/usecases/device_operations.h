#pragma once

// The money operations the service has started on the unit, by the unit's cashControlId,
// with the step (sequence value) each was last asked for. A progress notice is booked by
// the step of the operation it belongs to, not by whatever step runs when it arrives: a
// deposit counted after the client has moved on is still a deposit of its own intake. A
// notice whose id belongs to no operation the service started is none of its business.
//
// How an id becomes known: the unit names it in an accepted result, late as it may come. A
// start request has no id yet; when its result names none (the collect start), the first
// unknown id that follows is taken as that start's. Any other unknown id is a stray: a start
// whose answer never came gives its notices no owner rather than take a stray's.
//
// Thread-safe: the link's sending tasks, its result and notice threads and the engine's
// bookings call it concurrently; one leaf lock, nothing is called under it.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

class DeviceOperations {
  public:
    // Operations and requests remembered; older ones are forgotten first.
    static constexpr std::size_t kKeptOperations = 64;
    static constexpr std::size_t kKeptRequests = 64;
    // How long after it was sent a start's answer is still looked for by its notices: the
    // sender's own wait for it, with a margin.
    static constexpr auto kStartAnswerLookedFor = std::chrono::seconds(6);

    struct NoticeOwner {
        int64_t step = 0;
        // The latest operation started: the one whose handler steps are in progress.
        bool current = false;
    };

    // A request starting an operation, sent at `step`; `requestKey` names its header. Earlier
    // operations are no longer current.
    void StartRequested(const std::string& requestKey, int64_t step);
    // A request about the operation `cashControlId`, sent at `step`: a known one moves on and
    // is the one in progress again.
    void StepRequested(const std::string& requestKey, int64_t step,
                       const std::string& cashControlId);
    // The unit's result of a request sent before. Accepted with an id: the id is the unit's
    // operation of the step the request was sent at. A refused start will have no notices.
    void Answered(const std::string& requestKey, const std::string& cashControlId, bool accepted);
    // The operation a notice with `cashControlId` belongs to; an unknown id is taken by a start
    // still waiting for its id. nullopt: none of the service's operations.
    std::optional<NoticeOwner> OwnerOfNotice(const std::string& cashControlId);
    // A request sent and not answered yet: its answer, late as it may be, is still wanted
    // (the unit did the work and its notices will follow).
    bool AwaitsAnswer(const std::string& requestKey) const;
    // Whether the last start request is (or, within `bound`, becomes) answered after all: a
    // notice may overtake the answer that names its operation (both held up by a broker
    // restart, say). False at once when no start waits for its answer.
    bool WaitForStartAnswer(std::chrono::steady_clock::duration bound);
    // The step of a known operation (nothing is taken).
    std::optional<int64_t> StepOf(const std::string& cashControlId) const;
    // The step a remembered request was sent at.
    std::optional<int64_t> StepOfRequest(const std::string& requestKey) const;

  private:
    struct Operation {
        std::string id;
        int64_t step = 0;
        uint64_t order = 0;  // of the request that set the step
    };
    struct SentRequest {
        std::string key;
        int64_t step = 0;
        uint64_t order = 0;  // requests are numbered as sent
        bool answered = false;
        std::chrono::steady_clock::time_point sentAt;
    };

    Operation* findLocked(const std::string& id);
    const Operation* findLocked(const std::string& id) const;
    SentRequest* sentLocked(const std::string& requestKey);
    void bindLocked(const std::string& id, const SentRequest& request);
    const SentRequest& rememberLocked(const std::string& requestKey, int64_t step);

    mutable std::mutex mutex_;
    std::condition_variable answered_;  // a request was answered
    std::deque<Operation> operations_;
    std::deque<SentRequest> requests_;
    std::string currentStart_;                 // the key of the last start request
    std::optional<SentRequest> unnamedStart_;  // it was answered without an id
    uint64_t requestCount_ = 0;
    std::string latest_;
};
