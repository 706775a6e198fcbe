/*
 * Replaces the broker with in-memory lists: Publish only stores a message, and nothing reaches a
 * handler until a test calls Deliver. One mutex guards both the handlers and the messages.
 */
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "domain/handler/mqtt_repository.h"

// Records publications and subscriptions; Deliver runs a subscribed handler inline.
class FakeMqtt : public MqttRepository {
  public:
    struct Message {
        std::string topic;
        std::string body;
    };

    void Subscribe(const std::string& topic, Handler fn) override {
        std::lock_guard lock(mutex_);
        // emplace leaves an existing entry alone, so a second subscription to a topic keeps the
        // first handler until Unsubscribe.
        handlers_.emplace(topic, std::move(fn));
    }
    void Unsubscribe(const std::string& topic) override {
        std::lock_guard lock(mutex_);
        handlers_.erase(topic);
    }
    bool Publish(const std::string& topic, const std::string& message) override {
        std::lock_guard lock(mutex_);
        published_.push_back({topic, message});
        return true;
    }
    bool InConnectionOpen() const override { return true; }

    // Finds the topic by exact match, without wildcards, and returns false when nobody subscribed
    // it.
    bool Deliver(const std::string& topic, const std::string& body) {
        Handler handler;
        {
            std::lock_guard lock(mutex_);
            auto it = handlers_.find(topic);
            if (it == handlers_.end()) return false;
            // The handler is copied and run after the lock is released, because it may publish or
            // subscribe and would otherwise deadlock on this mutex.
            handler = it->second;
        }
        handler(body);
        return true;
    }
    std::vector<Message> Published() const {
        std::lock_guard lock(mutex_);
        return published_;
    }
    bool IsSubscribed(const std::string& topic) const {
        std::lock_guard lock(mutex_);
        return handlers_.count(topic) != 0;
    }

  private:
    mutable std::mutex mutex_;
    std::map<std::string, Handler> handlers_;
    std::vector<Message> published_;
};

// A connection that has been shut down.
class ClosedMqtt : public FakeMqtt {
  public:
    // The message is refused and not recorded, so Published stays empty.
    bool Publish(const std::string&, const std::string&) override { return false; }
};
