#pragma once

// The pending requests of a link whose caller takes the answer from a reply queue of its
// own (the cash-control link's scrutiny start, the payment link's sales information), by
// control id (the request's processId, "_", requestId): each holds its result topic and the
// caller's reply queue, which receives exactly one value: the peer's answer or an error text.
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
#include <utility>
#include <vector>

// Appended to the control id or topic in the error a caller receives.
inline constexpr const char* kLinkErrorSuffix = "連携時にエラーが発生";

// What a request delivers: the peer's answer, or an error text.
template <class R>
struct ControlReply {
    std::optional<R> Result;
    std::string Error;  // set when Result is empty
};

// Holds one reply. Put never blocks, also when nobody listens any more; a second Put
// is ignored (the first value is the request's answer).
template <class R>
class ReplyQueue {
  public:
    void Put(ControlReply<R> reply) {
        {
            std::lock_guard lock(mutex_);
            if (reply_ || taken_) return;
            reply_ = std::move(reply);
        }
        cv_.notify_all();
    }
    // Waits up to `timeout` for the reply and takes it.
    std::optional<ControlReply<R>> WaitFor(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        if (!cv_.wait_for(lock, timeout, [this] { return reply_.has_value(); }))
            return std::nullopt;
        taken_ = true;
        std::optional<ControlReply<R>> out = std::move(reply_);
        reply_.reset();
        return out;
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::optional<ControlReply<R>> reply_;
    bool taken_ = false;
};

template <class R>
class ControlMap {
  public:
    using Queue = std::shared_ptr<ReplyQueue<R>>;

    // Waits while `controlId` is pending, then stores the new request. A pending entry is
    // never replaced: its caller would wait for a reply that no longer can come.
    void Register(const std::string& controlId, const std::string& resultTopic, Queue queue) {
        std::unique_lock lock(recvControlMapMutex_);
        released_.wait(lock, [&] { return recvControlMap_.count(controlId) == 0; });
        recvControlMap_[controlId] = RecvControl{resultTopic, std::move(queue)};
    }
    // The answer: put on the request's queue and the entry removed. False when not pending.
    bool Deliver(const std::string& controlId, const R& result) {
        Queue queue = take(controlId);
        if (!queue) return false;
        queue->Put(ControlReply<R>{result, {}});
        return true;
    }
    // If pending: the error "<controlId>連携時にエラーが発生" on its queue, entry removed.
    void ReleaseWithError(const std::string& controlId) {
        Queue queue = take(controlId);
        if (queue) queue->Put(ControlReply<R>{std::nullopt, controlId + kLinkErrorSuffix});
    }
    // If pending: the entry removed, nothing delivered.
    void Release(const std::string& controlId) { take(controlId); }
    // Every request pending on `resultTopic` gets "<resultTopic>連携時にエラーが発生".
    void RecvError(const std::string& resultTopic) {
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
            if (queue) queue->Put(ControlReply<R>{std::nullopt, resultTopic + kLinkErrorSuffix});
    }

    bool Pending(const std::string& controlId) const {
        std::lock_guard lock(recvControlMapMutex_);
        return recvControlMap_.count(controlId) != 0;
    }
    std::size_t Size() const {
        std::lock_guard lock(recvControlMapMutex_);
        return recvControlMap_.size();
    }

  private:
    struct RecvControl {
        std::string resultTopic;
        Queue channel;
    };
    // Removes the entry; returns its queue (empty when it was not pending).
    Queue take(const std::string& controlId) {
        Queue queue;
        {
            std::lock_guard lock(recvControlMapMutex_);
            auto it = recvControlMap_.find(controlId);
            if (it == recvControlMap_.end()) return nullptr;
            queue = std::move(it->second.channel);
            recvControlMap_.erase(it);
        }
        released_.notify_all();
        return queue;
    }

    mutable std::mutex recvControlMapMutex_;
    std::condition_variable released_;
    std::map<std::string, RecvControl> recvControlMap_;
};

// Releases the control id with an error on every way out of a send, unless the answer was
// delivered first (then the release finds nothing).
template <class R>
class ControlIdGuard {
  public:
    ControlIdGuard(ControlMap<R>& map, std::string controlId)
        : map_(map), controlId_(std::move(controlId)) {}
    ~ControlIdGuard() { map_.ReleaseWithError(controlId_); }
    ControlIdGuard(const ControlIdGuard&) = delete;
    ControlIdGuard& operator=(const ControlIdGuard&) = delete;

  private:
    ControlMap<R>& map_;
    std::string controlId_;
};
