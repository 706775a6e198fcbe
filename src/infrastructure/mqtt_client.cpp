#include "infrastructure/mqtt_client.h"

#include <mosquitto.h>

#include <exception>

namespace {

constexpr int kKeepAliveSeconds = 30;
constexpr int kGrantRefused = 0x80;

void initLibraryOnce() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

// Nothing may escape into the C library's stack.
template <class F>
void guarded(F&& f) {
    try {
        f();
    } catch (...) {
    }
}

}  // namespace

MqttClient::MqttClient(const std::string& clientId, Hooks hooks) : hooks_(std::move(hooks)) {
    initLibraryOnce();
    mosq_ = mosquitto_new(clientId.c_str(), /*clean_session=*/true, this);
    if (mosq_ == nullptr) return;
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    // The service often publishes two messages back to back (a system-log notice, then a
    // result); with Nagle on, the second waits ~40 ms for the broker's delayed ACK.
    mosquitto_int_option(mosq_, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_reconnect_delay_set(mosq_, 1, 1, false);
    mosquitto_connect_callback_set(mosq_, &MqttClient::onConnect);
    mosquitto_disconnect_callback_set(mosq_, &MqttClient::onDisconnect);
    mosquitto_message_callback_set(mosq_, &MqttClient::onMessage);
    mosquitto_subscribe_callback_set(mosq_, &MqttClient::onSubscribe);
    mosquitto_unsubscribe_callback_set(mosq_, &MqttClient::onUnsubscribe);
}

MqttClient::~MqttClient() {
    Disconnect();
    if (mosq_ != nullptr) mosquitto_destroy(mosq_);
}

int MqttClient::Connect(const std::string& host, int port) {
    if (mosq_ == nullptr) return MOSQ_ERR_INVAL;
    std::lock_guard lock(lifecycleMutex_);
    const int rc = mosquitto_connect_async(mosq_, host.c_str(), port, kKeepAliveSeconds);
    if (rc != MOSQ_ERR_SUCCESS) return rc;
    if (loopRunning_) return MOSQ_ERR_SUCCESS;
    const int loopRc = mosquitto_loop_start(mosq_);
    if (loopRc != MOSQ_ERR_SUCCESS) {
        mosquitto_disconnect(mosq_);
        return loopRc;
    }
    loopRunning_ = true;
    return MOSQ_ERR_SUCCESS;
}

int MqttClient::Subscribe(const std::string& topic, int* mid) {
    if (mosq_ == nullptr) return MOSQ_ERR_INVAL;
    return mosquitto_subscribe(mosq_, mid, topic.c_str(), 0);
}

int MqttClient::Unsubscribe(const std::string& topic, int* mid) {
    if (mosq_ == nullptr) return MOSQ_ERR_INVAL;
    return mosquitto_unsubscribe(mosq_, mid, topic.c_str());
}

int MqttClient::Unsubscribe(const std::vector<std::string>& topics, int* mid) {
    if (mosq_ == nullptr || topics.empty()) return MOSQ_ERR_INVAL;
    std::vector<char*> names;
    for (const auto& topic : topics) names.push_back(const_cast<char*>(topic.c_str()));
    return mosquitto_unsubscribe_multiple(mosq_, mid, static_cast<int>(names.size()), names.data(),
                                          nullptr);
}

int MqttClient::Publish(const std::string& topic, const std::string& payload) {
    if (mosq_ == nullptr) return MOSQ_ERR_INVAL;
    if (payload.size() > static_cast<size_t>(INT32_MAX)) return MOSQ_ERR_PAYLOAD_SIZE;
    return mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                             payload.data(), 0, false);
}

void MqttClient::Disconnect() {
    if (mosq_ == nullptr) return;
    std::lock_guard lock(lifecycleMutex_);
    if (!loopRunning_) return;
    mosquitto_disconnect(mosq_);
    // Not forced: a cancelled thread could be inside one of our hooks.
    mosquitto_loop_stop(mosq_, false);
    loopRunning_ = false;
}

std::string MqttClient::ErrorText(int rc) {
    return mosquitto_strerror(rc);
}

void MqttClient::onConnect(mosquitto*, void* self, int rc) {
    auto* client = static_cast<MqttClient*>(self);
    if (client->hooks_.onConnect) guarded([&] { client->hooks_.onConnect(rc); });
}

void MqttClient::onDisconnect(mosquitto*, void* self, int rc) {
    auto* client = static_cast<MqttClient*>(self);
    if (client->hooks_.onDisconnect) guarded([&] { client->hooks_.onDisconnect(rc); });
}

void MqttClient::onMessage(mosquitto*, void* self, const mosquitto_message* message) {
    auto* client = static_cast<MqttClient*>(self);
    if (!client->hooks_.onMessage || message == nullptr || message->topic == nullptr) return;
    const std::string_view payload(static_cast<const char*>(message->payload),
                                   message->payload == nullptr ? 0 : message->payloadlen);
    guarded([&] { client->hooks_.onMessage(message->topic, payload); });
}

void MqttClient::onSubscribe(mosquitto*, void* self, int mid, int count, const int* granted) {
    auto* client = static_cast<MqttClient*>(self);
    if (!client->hooks_.onSubscribe) return;
    bool ok = count > 0 && granted != nullptr;
    for (int i = 0; ok && i < count; ++i) ok = granted[i] != kGrantRefused;
    guarded([&] { client->hooks_.onSubscribe(mid, ok); });
}

void MqttClient::onUnsubscribe(mosquitto*, void* self, int mid) {
    auto* client = static_cast<MqttClient*>(self);
    if (client->hooks_.onUnsubscribe) guarded([&] { client->hooks_.onUnsubscribe(mid); });
}
