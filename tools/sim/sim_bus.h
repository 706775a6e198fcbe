#pragma once

// The simulator's MQTT connection: subscribes the peer request topics (again after every
// reconnect), hands each received message to one worker thread in arrival order, and
// publishes scheduled messages at their due time, in order of due time and then of
// scheduling.
//
// Threading: Start, Stop, Publish and PublishAt may be called from any thread, the handler
// included. The handler runs on the worker thread, one message at a time; it must not call
// Stop. The library's network thread only enqueues.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "infrastructure/mqtt_client.h"

namespace sim {

class SimBus {
  public:
    using Clock = std::chrono::steady_clock;
    using Handler = std::function<void(const std::string& topic, const std::string& body)>;

    // Bodies above this are dropped unread, as the service drops them.
    static constexpr std::size_t kMaxBodyBytes = 1024 * 1024;

    SimBus(const std::string& clientId, std::vector<std::string> topics, Handler handler);
    ~SimBus();
    SimBus(const SimBus&) = delete;
    SimBus& operator=(const SimBus&) = delete;

    // One connect attempt; the connection then keeps itself up. False when the broker could
    // not be reached.
    bool Connect(const std::string& host, int port);
    // Whether every topic is subscribed on the current connection, waiting up to `timeout`.
    bool WaitSubscribed(std::chrono::milliseconds timeout);
    // Ends the worker thread (scheduled messages not yet due are dropped) and disconnects.
    void Stop();

    void Publish(std::string topic, std::string body);
    void PublishAt(Clock::time_point due, std::string topic, std::string body);
    // Whether, within `timeout`, nothing is left to handle or to send (scheduled messages
    // included) and the worker is between messages.
    bool WaitIdle(std::chrono::milliseconds timeout);
    // The time the bus has had work in hand, summed since it was made: from a message's
    // arrival (or a publish scheduled) until nothing is left to handle or to send, answers
    // and notices held back for later included. What a benchmark subtracts as the peers'
    // own time.
    Clock::duration BusyTime();
    // While held, nothing is sent: what falls due waits, in order, until the hold ends, as
    // with a peer whose own connection is down. Incoming messages are still handled.
    void HoldOutput(bool held);
    bool OutputHeld() const;

  private:
    struct Outgoing {
        std::string topic;
        std::string body;
    };
    using Due = std::pair<Clock::time_point, uint64_t>;  // due time, then scheduling order

    MqttClient::Hooks hooks();
    void onConnect(int rc);
    void run();

    const std::vector<std::string> topics_;
    const Handler handler_;

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool stopping_ = false;
    bool held_ = false;
    std::deque<std::pair<std::string, std::string>> incoming_;
    std::map<Due, Outgoing> outgoing_;
    uint64_t scheduled_ = 0;
    bool working_ = false;  // the worker handles or sends a message
    std::optional<Clock::time_point> busySince_;
    Clock::duration busy_{};
    std::set<int> pendingMids_;  // SUBACKs still awaited on this connection
    bool subscribed_ = false;

    std::thread worker_;
    MqttClient client_;  // last: its network thread uses the members above
};

}  // namespace sim
