/*
 * Matches replies to the control ids waiting for them. Register files a queue under an id; a
 * result, an error or a plain release takes the entry out, which frees the id, and the first two
 * also put a reply into the queue for WaitFor to pick up. Map and queue have separate locks, and
 * replies are put only after the map's lock is released.
 */
#include "interfaces/cashctl_control_map.h"

#include <vector>

void ScrutinyReplyQueue::Put(ScrutinyReply reply) {
    {
        std::lock_guard lock(mutex_);
        // The first reply wins, and once it has been taken later ones are dropped. A WaitFor that
        // timed out doesn't count as taking, so a late reply is still kept.
        if (reply_ || taken_) return;
        reply_ = std::move(reply);
    }
    cv_.notify_all();
}

std::optional<ScrutinyReply> ScrutinyReplyQueue::WaitFor(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, timeout, [this] { return reply_.has_value(); })) return std::nullopt;
    taken_ = true;
    std::optional<ScrutinyReply> out = std::move(reply_);
    reply_.reset();
    return out;
}

void RecvControlMap::Register(const std::string& controlId, const std::string& resultTopic,
                              Queue queue) {
    std::unique_lock lock(recvControlMapMutex_);
    // Blocks without a time limit while the id is in use, so a second registration never replaces
    // the first one's queue.
    released_.wait(lock, [&] { return recvControlMap_.count(controlId) == 0; });
    recvControlMap_[controlId] = RecvControl{resultTopic, std::move(queue)};
}

RecvControlMap::Queue RecvControlMap::take(const std::string& controlId) {
    Queue queue;
    {
        std::lock_guard lock(recvControlMapMutex_);
        auto it = recvControlMap_.find(controlId);
        if (it == recvControlMap_.end()) return nullptr;
        queue = std::move(it->second.channel);
        recvControlMap_.erase(it);
    }
    // Registrations for different ids share this condition variable; waking just one could pick a
    // thread whose id is still taken.
    released_.notify_all();
    return queue;
}

bool RecvControlMap::Deliver(const std::string& controlId, const ResultScrutinyStart& result) {
    Queue queue = take(controlId);
    // False for an id that isn't registered, or no longer is, so a repeated result finds nothing.
    if (!queue) return false;
    queue->Put(ScrutinyReply{result, {}});
    return true;
}

void RecvControlMap::ReleaseWithError(const std::string& controlId) {
    Queue queue = take(controlId);
    if (queue) queue->Put(ScrutinyReply{std::nullopt, controlId + kLinkErrorSuffix});
}

void RecvControlMap::Release(const std::string& controlId) {
    take(controlId);
}

// Fails every entry waiting on the topic in one pass; the error text starts with the topic here,
// not with the control id as in ReleaseWithError.
void RecvControlMap::RecvError(const std::string& resultTopic) {
    std::vector<Queue> queues;
    {
        std::lock_guard lock(recvControlMapMutex_);
        for (auto it = recvControlMap_.begin(); it != recvControlMap_.end();) {
            if (it->second.resultTopic == resultTopic) {
                queues.push_back(std::move(it->second.channel));
                it = recvControlMap_.erase(it);
            } else {
                ++it;
            }
        }
    }
    released_.notify_all();
    for (Queue& queue : queues)
        if (queue) queue->Put(ScrutinyReply{std::nullopt, resultTopic + kLinkErrorSuffix});
}

bool RecvControlMap::Pending(const std::string& controlId) const {
    std::lock_guard lock(recvControlMapMutex_);
    return recvControlMap_.count(controlId) != 0;
}

std::size_t RecvControlMap::Size() const {
    std::lock_guard lock(recvControlMapMutex_);
    return recvControlMap_.size();
}
