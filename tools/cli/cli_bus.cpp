#include "cli/cli_bus.h"

#include <future>
#include <memory>
#include <thread>

namespace cli {

namespace {

// A short-lived tool keeps only so much of what it does not read.
constexpr std::size_t kMaxQueued = 10000;

}  // namespace

CliBus::CliBus(const std::string& clientId) : client_(clientId, hooks()) {}

CliBus::~CliBus() {
    Disconnect();
}

void CliBus::queue(Message message) {
    if (messages_.size() >= kMaxQueued) messages_.pop_front();
    messages_.push_back(std::move(message));
}

MqttClient::Hooks CliBus::hooks() {
    MqttClient::Hooks h;
    h.onConnect = [this](int rc) {
        std::set<std::string> again;
        {
            std::lock_guard lock(mutex_);
            connack_ = rc;
            if (rc == 0 && lost_) {
                lost_ = false;
                again = topics_;  // a clean session comes back without them
                queue({"", "", Kind::Reconnected});
            }
        }
        for (const auto& topic : again) client_.Subscribe(topic, [](int) {});
        cv_.notify_all();
    };
    h.onDisconnect = [this](int rc) {
        if (rc == 0) return;  // asked for
        {
            std::lock_guard lock(mutex_);
            // Read here: a failure's errno belongs to the thread that saw it.
            const std::string why = MqttClient::ErrorText(rc);
            if (connack_ < 0) {
                lostBeforeConnack_ = why;
            } else if (!lost_) {
                lost_ = true;
                queue({"", why, Kind::ConnectionLost});
            }
        }
        cv_.notify_all();
    };
    h.onSubscribe = [this](int mid, bool granted) {
        {
            std::lock_guard lock(mutex_);
            if (granted) acked_.insert(mid);
        }
        cv_.notify_all();
    };
    h.onMessage = [this](std::string_view topic, std::string_view body) {
        {
            std::lock_guard lock(mutex_);
            queue({std::string(topic), std::string(body)});
        }
        cv_.notify_all();
    };
    return h;
}

std::string CliBus::Connect(const std::string& host, int port, Clock::time_point deadline) {
    if (!client_.IsValid()) return "the MQTT client library could not be set up";
    // A host that drops packets holds the library's connect for minutes: wait for it on a
    // thread of its own, and leave it behind at the deadline (the caller then exits).
    // The failure's text is read on that thread too: it may come from its errno.
    auto attempt = std::make_shared<std::promise<std::string>>();
    std::future<std::string> outcome = attempt->get_future();
    std::thread([this, attempt, host, port] {
        const int rc = client_.Connect(host, port);
        attempt->set_value(rc == 0 ? std::string() : MqttClient::ErrorText(rc));
    }).detach();
    if (outcome.wait_until(deadline) != std::future_status::ready)
        return "no connection within the deadline";
    if (std::string why = outcome.get(); !why.empty()) return why;
    std::unique_lock lock(mutex_);
    if (!cv_.wait_until(lock, deadline,
                        [this] { return connack_ >= 0 || !lostBeforeConnack_.empty(); }))
        return "the broker did not answer the connect within the deadline";
    if (connack_ < 0) return lostBeforeConnack_;
    if (connack_ != 0) return "the broker refused the connection (code " + std::to_string(connack_) + ")";
    return {};
}

bool CliBus::Subscribe(const std::string& topic, Clock::time_point deadline) {
    {
        std::lock_guard lock(mutex_);
        topics_.insert(topic);
    }
    int mid = -1;
    if (client_.Subscribe(topic, [&](int sent) { mid = sent; }) != 0) return false;
    std::unique_lock lock(mutex_);
    return cv_.wait_until(lock, deadline, [&] { return acked_.count(mid) != 0; });
}

bool CliBus::Publish(const std::string& topic, const std::string& body) {
    return client_.Publish(topic, body) == 0;
}

std::optional<CliBus::Message> CliBus::WaitFor(const std::function<bool(const Message&)>& match,
                                               Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    std::optional<Message> found;
    cv_.wait_until(lock, deadline, [&] {
        for (auto it = messages_.begin(); it != messages_.end(); ++it) {
            if (!match(*it)) continue;
            found = std::move(*it);
            messages_.erase(it);
            return true;
        }
        return interrupted_;
    });
    return found;
}

void CliBus::Interrupt() {
    {
        std::lock_guard lock(mutex_);
        interrupted_ = true;
    }
    cv_.notify_all();
}

void CliBus::Disconnect() {
    client_.Disconnect();
}

}  // namespace cli
