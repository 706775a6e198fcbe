/*
 * Joins an MQTT client to one worker thread through two queues: received messages in arrival
 * order, and outgoing ones sorted by due time. The client's callbacks only queue messages and
 * track subscriptions; the worker runs the handler and does the sending. One mutex guards the
 * shared state and is released around handler and client calls, and one condition variable wakes
 * both the worker and the waiting callers.
 */
#include "sim/sim_bus.h"

namespace sim {

SimBus::SimBus(const std::string& clientId, std::vector<std::string> topics, Handler handler)
    : topics_(std::move(topics)), handler_(std::move(handler)), client_(clientId, hooks()) {
    // Started in the body, when the client already exists, because the worker publishes through
    // it.
    worker_ = std::thread([this] { run(); });
}

SimBus::~SimBus() {
    Stop();
}

bool SimBus::Connect(const std::string& host, int port) {
    return client_.Connect(host, port) == 0;
}

bool SimBus::WaitSubscribed(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // Stopping also ends the wait, with false, so a caller does not sit out the timeout.
    return cv_.wait_for(lock, timeout, [this] { return subscribed_ || stopping_; }) && !stopping_;
}

void SimBus::Stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_ && !worker_.joinable()) return;
        stopping_ = true;
    }
    cv_.notify_all();
    // Joined with the mutex released, since the worker needs it to leave its loop, and before the
    // disconnect, so a send in progress finishes first.
    if (worker_.joinable()) worker_.join();
    client_.Disconnect();
}

void SimBus::Publish(std::string topic, std::string body) {
    PublishAt(Clock::now(), std::move(topic), std::move(body));
}

void SimBus::PublishAt(Clock::time_point due, std::string topic, std::string body) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        if (!busySince_) busySince_ = Clock::now();
        // The running number makes each key unique and keeps messages with equal due times in the
        // order they were scheduled.
        outgoing_.emplace(Due{due, scheduled_++}, Outgoing{std::move(topic), std::move(body)});
    }
    cv_.notify_all();
}

MqttClient::Hooks SimBus::hooks() {
    MqttClient::Hooks h;
    h.onConnect = [this](int rc) { onConnect(rc); };
    h.onDisconnect = [this](int) {
        std::lock_guard lock(mutex_);
        subscribed_ = false;
        pendingMids_.clear();
    };
    h.onMessage = [this](std::string_view topic, std::string_view body) {
        if (body.size() > kMaxBodyBytes) return;
        {
            std::lock_guard lock(mutex_);
            if (!busySince_) busySince_ = Clock::now();
            // Copied, because the worker reads the message after this callback has returned and
            // its views may have expired.
            incoming_.emplace_back(std::string(topic), std::string(body));
        }
        cv_.notify_all();
    };
    h.onSubscribe = [this](int mid, bool) {
        {
            std::lock_guard lock(mutex_);
            pendingMids_.erase(mid);
            subscribed_ = pendingMids_.empty();
        }
        cv_.notify_all();
    };
    return h;
}

// Runs on the network thread, which also delivers the SUBACKs: none can arrive before the
// message ids are recorded below. Our lock is not held while the client is called.
void SimBus::onConnect(int rc) {
    if (rc != 0) return;
    std::set<int> mids;
    for (const auto& topic : topics_) {
        int mid = 0;
        // A refused call leaves an id that never completes: not subscribed, not ready.
        mids.insert(client_.Subscribe(topic, [&mid](int sent) { mid = sent; }) == 0 ? mid : -1);
    }
    std::lock_guard lock(mutex_);
    pendingMids_ = std::move(mids);
    subscribed_ = pendingMids_.empty();
}

bool SimBus::WaitIdle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [this] {
        // Output on hold stays queued, so this times out while anything is held. The working flag
        // covers a message already taken off its queue but not yet finished.
        return stopping_ || (incoming_.empty() && outgoing_.empty() && !working_);
    });
}

SimBus::Clock::duration SimBus::BusyTime() {
    std::lock_guard lock(mutex_);
    // Closed busy spans plus the one still running. A notice scheduled 50 ms ahead counts those 50
    // ms as busy.
    return busy_ + (busySince_ ? Clock::now() - *busySince_ : Clock::duration{});
}

void SimBus::HoldOutput(bool held) {
    {
        std::lock_guard lock(mutex_);
        held_ = held;
    }
    cv_.notify_all();
}

bool SimBus::OutputHeld() const {
    std::lock_guard lock(mutex_);
    return held_;
}

void SimBus::run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        // Arrived messages go before due output, so a handler can still hold output that is
        // already due.
        if (!incoming_.empty()) {
            auto [topic, body] = std::move(incoming_.front());
            incoming_.pop_front();
            working_ = true;
            // Unlocked so that the handler can publish, which takes the same mutex.
            lock.unlock();
            handler_(topic, body);
            lock.lock();
            working_ = false;
            cv_.notify_all();
            continue;
        }
        if (!held_ && !outgoing_.empty() && outgoing_.begin()->first.first <= Clock::now()) {
            Outgoing next = std::move(outgoing_.begin()->second);
            outgoing_.erase(outgoing_.begin());
            working_ = true;
            lock.unlock();
            client_.Publish(next.topic, next.body);
            lock.lock();
            working_ = false;
            cv_.notify_all();
            continue;
        }
        // Reached only with no message waiting to be handled, so an empty outgoing queue means all
        // work is done and the busy span closes.
        if (outgoing_.empty() && busySince_) {
            busy_ += Clock::now() - *busySince_;
            busySince_.reset();
        }
        if (held_ || outgoing_.empty()) {
            // A hold waits without a deadline: an overdue message would make a timed wait return
            // at once and the loop spin. Releasing the hold notifies.
            cv_.wait(lock);
        } else {
            cv_.wait_until(lock, outgoing_.begin()->first.first);
        }
    }
}

}  // namespace sim
