#pragma once

// A small MQTT client for tests, built on the service's own client wrapper: publish,
// subscribe, and wait (bounded) for a message that matches a predicate.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "infrastructure/mqtt_client.h"

namespace testing_support {

class TestMqttClient {
  public:
    struct Message {
        std::string topic;
        std::string body;
    };
    using Predicate = std::function<bool(const Message&)>;
    using Tap = std::function<void(std::string_view topic, std::string_view body)>;

    // Connects to the broker; Connected() waits for the outcome.
    TestMqttClient(const std::string& host, int port, const std::string& clientId = "")
        : client_(clientId.empty() ? uniqueId() : clientId, hooks()) {
        client_.Connect(host, port);
    }
    TestMqttClient(const TestMqttClient&) = delete;
    TestMqttClient& operator=(const TestMqttClient&) = delete;
    ~TestMqttClient() { client_.Disconnect(); }

    bool Connected(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [this] { return connected_; });
    }

    // Subscribes and waits for the SUBACK.
    bool Subscribe(const std::string& topic,
                   std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        if (!Connected(timeout)) return false;
        int mid = 0;
        // Not under mutex_: the client's hooks take it under the client's own lock.
        if (client_.Subscribe(topic, [&](int sent) { mid = sent; }) != 0) return false;
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] { return acked_.count(mid) != 0; });
    }

    // Sees every message as it arrives (in order, one at a time); set it before subscribing.
    void SetTap(Tap tap) {
        std::lock_guard lock(mutex_);
        tap_ = std::move(tap);
    }

    bool Publish(const std::string& topic, const std::string& body) {
        return client_.Publish(topic, body) == 0;
    }

    // Waits until a received message (earlier ones included) matches; fills `found`.
    bool WaitFor(const Predicate& match, std::chrono::milliseconds timeout,
                 Message* found = nullptr) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] {
            for (const auto& message : messages_) {
                if (!match(message)) continue;
                if (found != nullptr) *found = message;
                return true;
            }
            return false;
        });
    }
    bool WaitForTopic(const std::string& topic, std::chrono::milliseconds timeout,
                      Message* found = nullptr) {
        return WaitFor([&](const Message& m) { return m.topic == topic; }, timeout, found);
    }

    std::vector<Message> Messages() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    void Clear() {
        std::lock_guard lock(mutex_);
        messages_.clear();
    }
    // The messages received so far, forgotten here: none slips between a read and a Clear.
    std::vector<Message> TakeMessages() {
        std::lock_guard lock(mutex_);
        return std::exchange(messages_, {});
    }

  private:
    static std::string uniqueId() {
        static std::atomic<int> counter{0};
        return "kormy-test-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
    }

    MqttClient::Hooks hooks() {
        MqttClient::Hooks h;
        h.onConnect = [this](int rc) { update([&] { connected_ = rc == 0; }); };
        h.onDisconnect = [this](int) { update([&] { connected_ = false; }); };
        h.onMessage = [this](std::string_view topic, std::string_view body) {
            update([&] {
                if (tap_) tap_(topic, body);
                messages_.push_back({std::string(topic), std::string(body)});
            });
        };
        h.onSubscribe = [this](int mid, bool) { update([&] { acked_[mid] = true; }); };
        return h;
    }
    template <class F>
    void update(F&& change) {
        {
            std::lock_guard lock(mutex_);
            change();
        }
        cv_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool connected_ = false;
    std::map<int, bool> acked_;
    std::vector<Message> messages_;
    Tap tap_;
    MqttClient client_;  // last: its network thread uses the members above
};

inline constexpr const char* kSyslogTopic = "/norva/function/syslog/request_log";

// A system-log notice of the service with the event's code (its requestId, "KRMY0001"...).
inline bool IsSyslogEvent(const TestMqttClient::Message& m, const std::string& code) {
    if (m.topic != kSyslogTopic) return false;
    const auto body = nlohmann::json::parse(m.body, nullptr, false);
    return body.is_object() && body.value("requestId", "") == code;
}

}  // namespace testing_support
