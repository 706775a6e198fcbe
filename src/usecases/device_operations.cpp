/*
 * Links the unit's notices to the requests that caused them, so that each notice gets the step of
 * its own operation. A request is remembered when sent, an accepted answer binds the id it names
 * to that request's step, and notices are then looked up by id. A request must be registered
 * before its answer is passed in, since an answer to an unknown key is dropped. Public methods
 * take the mutex themselves; the helpers ending in Locked expect it held and must not be called
 * without it.
 */
#include "usecases/device_operations.h"

#include <algorithm>
#include <utility>

namespace {

// Gives the first entry whose string member `field` equals `key`, or null. The pointer leads into
// the container, so it may be used only under the lock and until that entry is dropped.
template <class Entries, class Entry = typename Entries::value_type>
auto* findIn(Entries& entries, const std::string& key, std::string Entry::*field) {
    const auto it = std::find_if(entries.begin(), entries.end(),
                                 [&](const Entry& e) { return e.*field == key; });
    return it == entries.end() ? nullptr : &*it;
}

}  // namespace

DeviceOperations::Operation* DeviceOperations::findLocked(const std::string& id) {
    return findIn(operations_, id, &Operation::id);
}

const DeviceOperations::Operation* DeviceOperations::findLocked(const std::string& id) const {
    return findIn(operations_, id, &Operation::id);
}

DeviceOperations::SentRequest* DeviceOperations::sentLocked(const std::string& requestKey) {
    return findIn(requests_, requestKey, &SentRequest::key);
}

bool DeviceOperations::AwaitsAnswer(const std::string& requestKey) const {
    const std::lock_guard lock(mutex_);
    const auto* sent = findIn(requests_, requestKey, &SentRequest::key);
    return sent != nullptr && !sent->answered;
}

std::optional<int64_t> DeviceOperations::StepOfRequest(const std::string& requestKey) const {
    const std::lock_guard lock(mutex_);
    const auto* sent = findIn(requests_, requestKey, &SentRequest::key);
    if (sent == nullptr) return std::nullopt;
    return sent->step;
}

// A repeated or late answer to an older request never moves an operation back a step.
void DeviceOperations::bindLocked(const std::string& id, const SentRequest& request) {
    // Equal order must pass too: StepRequested binds a request numbered 7, and its own answer
    // binds it again with 7. An answer to request 5 arriving after that changes nothing.
    if (Operation* known = findLocked(id)) {
        if (request.order >= known->order) {
            known->step = request.step;
            known->order = request.order;
        }
        return;
    }
    // The front is the operation first bound, not the one least recently used: a new step does not
    // move an entry to the back.
    if (operations_.size() == kKeptOperations) operations_.pop_front();
    operations_.push_back({id, request.step, request.order});
}

const DeviceOperations::SentRequest& DeviceOperations::rememberLocked(const std::string& requestKey,
                                                                      int64_t step) {
    // Dropping an entry that still has no answer means that its answer will be ignored when it
    // comes.
    if (requests_.size() == kKeptRequests) requests_.pop_front();
    requests_.push_back(
        {requestKey, step, ++requestCount_, false, std::chrono::steady_clock::now()});
    return requests_.back();
}

void DeviceOperations::StartRequested(const std::string& requestKey, int64_t step) {
    const std::lock_guard lock(mutex_);
    // The new start has no id yet, so no operation is current until one is learnt. Clearing
    // unnamedStart_ also ends the claim of an earlier start that was still waiting for its id.
    currentStart_ = rememberLocked(requestKey, step).key;
    unnamedStart_.reset();
    latest_.clear();
}

void DeviceOperations::StepRequested(const std::string& requestKey, int64_t step,
                                     const std::string& cashControlId) {
    const std::lock_guard lock(mutex_);
    const SentRequest& request = rememberLocked(requestKey, step);
    // The request stays remembered even for an unknown id, so that an accepted answer can still
    // bind that id.
    if (findLocked(cashControlId) == nullptr) return;
    bindLocked(cashControlId, request);
    // The client steps this operation again (an exchange confirmed anew after its payout):
    // it is the one in progress, whatever was started since.
    latest_ = cashControlId;
}

void DeviceOperations::Answered(const std::string& requestKey, const std::string& cashControlId,
                                bool accepted) {
    const std::lock_guard lock(mutex_);
    SentRequest* sent = sentLocked(requestKey);
    if (sent == nullptr) return;  // nothing the service asked for
    // A refusal counts as an answer as well, which ends the wait in WaitForStartAnswer.
    sent->answered = true;
    answered_.notify_all();
    const bool named = accepted && !cashControlId.empty();
    // Also an id the service had forgotten (a restart with an operation open): the unit
    // accepted a request about it, so it is one of the service's.
    if (named) bindLocked(cashControlId, *sent);
    // A late answer to an older start has bound its id above, but must not make that operation the
    // current one.
    if (requestKey != currentStart_) return;
    if (named)
        latest_ = cashControlId;
    else if (accepted)
        unnamedStart_ = *sent;  // the collect start: its first notice names it
}

std::optional<DeviceOperations::NoticeOwner> DeviceOperations::OwnerOfNotice(
    const std::string& cashControlId) {
    const std::lock_guard lock(mutex_);
    if (!cashControlId.empty()) {
        if (const Operation* known = findLocked(cashControlId))
            return NoticeOwner{known->step, cashControlId == latest_};
    }
    if (!unnamedStart_ || cashControlId.empty()) return std::nullopt;
    // Taking the start out lets it claim one id only; the next unknown id finds nothing and gets
    // no owner.
    const SentRequest start = *std::exchange(unnamedStart_, std::nullopt);
    bindLocked(cashControlId, start);
    latest_ = cashControlId;
    return NoticeOwner{start.step, true};
}

bool DeviceOperations::WaitForStartAnswer(std::chrono::steady_clock::duration bound) {
    std::unique_lock lock(mutex_);
    // Looks the start up anew at each check, because the wait releases the mutex and both the key
    // and the request list can change meanwhile. A start no longer remembered counts as not
    // pending.
    const auto startPending = [this] {
        const SentRequest* start = currentStart_.empty() ? nullptr : sentLocked(currentStart_);
        return start != nullptr && !start->answered &&
               std::chrono::steady_clock::now() - start->sentAt < kStartAnswerLookedFor;
    };
    if (!startPending()) return false;
    return answered_.wait_for(lock, bound, [&] { return !startPending(); });
}

std::optional<int64_t> DeviceOperations::StepOf(const std::string& cashControlId) const {
    const std::lock_guard lock(mutex_);
    const Operation* known = findLocked(cashControlId);
    if (known == nullptr) return std::nullopt;
    return known->step;
}
