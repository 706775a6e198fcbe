#pragma once

// kormy-cli's broker connection: connect, subscribe and publish with deadlines, and wait
// for the messages that arrive. Every wait ends at its deadline. A connection lost after it
// was open is retried by the client library every second; its topics are subscribed again
// when it is back, and both events are queued for the caller like messages.
//
// Threading: the library's network thread only queues what arrives (under mutex_); the
// caller's thread does everything else.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "infrastructure/mqtt_client.h"

namespace cli {

class CliBus {
  public:
    using Clock = std::chrono::steady_clock;
    enum class Kind { Received, ConnectionLost, Reconnected };
    struct Message {
        std::string topic;
        std::string body;  // for ConnectionLost: why
        Kind kind = Kind::Received;
    };

    explicit CliBus(const std::string& clientId);
    ~CliBus();
    CliBus(const CliBus&) = delete;
    CliBus& operator=(const CliBus&) = delete;

    // Empty when the broker accepted the connection before `deadline`; else why not. After a
    // failure the process must end with std::_Exit: a connect attempt that outlived the
    // deadline may still be running on a thread of its own.
    std::string Connect(const std::string& host, int port, Clock::time_point deadline);
    bool Subscribe(const std::string& topic, Clock::time_point deadline);
    bool Publish(const std::string& topic, const std::string& body);
    // The first message received (earlier ones included) that `match` accepts, taken out
    // of the queue; empty at the deadline or once Interrupt was called.
    std::optional<Message> WaitFor(const std::function<bool(const Message&)>& match,
                                   Clock::time_point deadline);
    // Ends a WaitFor in progress (from a signal thread).
    void Interrupt();
    void Disconnect();

  private:
    MqttClient::Hooks hooks();

    void queue(Message message);  // under mutex_

    std::mutex mutex_;
    std::condition_variable cv_;
    int connack_ = -1;  // the CONNACK code once it came
    std::string lostBeforeConnack_;  // why the first connection ended before its CONNACK
    bool lost_ = false;              // the open connection was lost and is not back yet
    std::set<std::string> topics_;   // subscribed, to subscribe again after a reconnect
    bool interrupted_ = false;
    std::set<int> acked_;
    std::deque<Message> messages_;
    MqttClient client_;  // last: its hooks use the members above
};

}  // namespace cli
