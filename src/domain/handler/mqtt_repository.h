#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

struct OutgoingMessage {
    std::string topic;
    std::string body;
};

// One MQTT connection as the rest of the service sees it. Every operation may be called
// from any thread. Handlers run on threads of their own, one per received message.
class MqttRepository {
public:
    using Handler = std::function<void(const std::string& body)>;

    virtual ~MqttRepository() = default;

    // Records `fn` for `topic` (the first handler stays) and subscribes it when connected;
    // recorded topics are subscribed again on every (re)connect.
    virtual void Subscribe(const std::string& topic, Handler fn) = 0;
    // As Subscribe, for messages that must be handled in the order they arrive: the handlers
    // of all topics subscribed this way run one after another, in arrival order. A
    // connection that runs handlers one at a time anyway needs nothing more.
    virtual void SubscribeInOrder(const std::string& topic, Handler fn) {
        Subscribe(topic, std::move(fn));
    }
    // Unsubscribes and forgets `topic`; an unknown topic is skipped.
    virtual void Unsubscribe(const std::string& topic) = 0;
    // Queues one message (QoS 0, not retained); false only when there is no client.
    virtual bool Publish(const std::string& topic, const std::string& message) = 0;
    // Queues messages that go out back to back, in this order, with nothing published by
    // another thread between them. False only when there is no client.
    virtual bool PublishAll(const std::vector<OutgoingMessage>& messages) {
        bool ok = true;
        for (const auto& m : messages) ok = Publish(m.topic, m.body) && ok;
        return ok;
    }
    virtual bool InConnectionOpen() const = 0;
};
