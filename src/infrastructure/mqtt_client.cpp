#include "infrastructure/mqtt_client.h"

#include <mosquitto.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <exception>

namespace {

constexpr int kKeepAliveSeconds = 30;
constexpr int kGrantRefused = 0x80;
// Also the longest sleep of the network thread: keep-alive checks need no finer step.
constexpr int kLoopPeriodMs = 1000;
constexpr auto kReconnectDelay = std::chrono::seconds(1);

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

MqttClient::MqttClient(const std::string& clientId, Hooks hooks, Driver driver)
    : hooks_(std::move(hooks)), driver_(driver) {
    initLibraryOnce();
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) return;
    mosq_ = mosquitto_new(clientId.c_str(), /*clean_session=*/true, this);
    if (mosq_ == nullptr) return;
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    // The service often publishes two messages back to back (a system-log notice, then a
    // result); with Nagle on, the second waits ~40 ms for the broker's delayed ACK.
    mosquitto_int_option(mosq_, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_connect_callback_set(mosq_, &MqttClient::onConnect);
    mosquitto_disconnect_callback_set(mosq_, &MqttClient::onDisconnect);
    mosquitto_message_callback_set(mosq_, &MqttClient::onMessage);
    mosquitto_subscribe_callback_set(mosq_, &MqttClient::onSubscribe);
    mosquitto_unsubscribe_callback_set(mosq_, &MqttClient::onUnsubscribe);
}

MqttClient::~MqttClient() {
    Disconnect();
    if (mosq_ != nullptr) mosquitto_destroy(mosq_);
    if (wakeFd_ >= 0) close(wakeFd_);
}

int MqttClient::Connect(const std::string& host, int port) {
    if (mosq_ == nullptr) return MOSQ_ERR_INVAL;
    std::lock_guard lifecycle(lifecycleMutex_);
    {
        std::lock_guard lock(libMutex_);
        const int rc = mosquitto_connect_async(mosq_, host.c_str(), port, kKeepAliveSeconds);
        if (rc != MOSQ_ERR_SUCCESS) return rc;
        loopStop_.store(false);
        reconnectDue_ = std::chrono::steady_clock::now() + kReconnectDelay;
    }
    if (driver_ == Driver::Caller || networkThread_.joinable()) return MOSQ_ERR_SUCCESS;
    try {
        networkThread_ = std::thread([this] { networkLoop(); });
    } catch (const std::system_error&) {
        std::lock_guard lock(libMutex_);
        mosquitto_disconnect(mosq_);
        return MOSQ_ERR_NOMEM;
    }
    return MOSQ_ERR_SUCCESS;
}

int MqttClient::Subscribe(const std::string& topic, const Sent& sent) {
    if (mosq_ == nullptr) return MOSQ_ERR_INVAL;
    std::lock_guard lock(libMutex_);
    int mid = 0;
    const int rc = mosquitto_subscribe(mosq_, &mid, topic.c_str(), 0);
    if (rc != MOSQ_ERR_SUCCESS) return rc;
    sent(mid);
    wakeIfWriteLeft();
    return rc;
}

int MqttClient::Unsubscribe(const std::vector<std::string>& topics, const Sent& sent) {
    if (mosq_ == nullptr || topics.empty()) return MOSQ_ERR_INVAL;
    std::vector<char*> names;
    for (const auto& topic : topics) names.push_back(const_cast<char*>(topic.c_str()));
    std::lock_guard lock(libMutex_);
    int mid = 0;
    const int rc = mosquitto_unsubscribe_multiple(mosq_, &mid, static_cast<int>(names.size()),
                                                  names.data(), nullptr);
    if (rc != MOSQ_ERR_SUCCESS) return rc;
    sent(mid);
    wakeIfWriteLeft();
    return rc;
}

int MqttClient::Publish(const std::string& topic, const std::string& payload) {
    if (mosq_ == nullptr) return MOSQ_ERR_INVAL;
    if (payload.size() > static_cast<size_t>(INT32_MAX)) return MOSQ_ERR_PAYLOAD_SIZE;
    std::lock_guard lock(libMutex_);
    const int rc = mosquitto_publish(mosq_, nullptr, topic.c_str(),
                                     static_cast<int>(payload.size()), payload.data(), 0, false);
    wakeIfWriteLeft();
    return rc;
}

void MqttClient::Disconnect() {
    if (mosq_ == nullptr) return;
    std::lock_guard lifecycle(lifecycleMutex_);
    {
        // Stop first, under the lock, so nothing reconnects after the DISCONNECT.
        std::lock_guard lock(libMutex_);
        if (loopStop_.exchange(true)) return;
        mosquitto_disconnect(mosq_);
    }
    Wake();
    if (networkThread_.joinable()) networkThread_.join();
}

std::string MqttClient::ErrorText(int rc) {
    return mosquitto_strerror(rc);
}

// ---------------------------------------------------------------- network thread

void MqttClient::networkLoop() {
    while (!loopStop_.load()) RunOnce(kLoopPeriodMs);
}

void MqttClient::RunOnce(int timeoutMs) {
    if (mosq_ == nullptr) return;
    int fd = -1;
    {
        std::lock_guard lock(libMutex_);
        fd = mosquitto_socket(mosq_);
    }
    if (fd < 0) {
        reconnectWhenDue(timeoutMs);
        return;
    }
    serviceSocket(fd, timeoutMs);
}

void MqttClient::serviceSocket(int fd, int timeoutMs) {
    bool wantWrite = false;
    {
        std::lock_guard lock(libMutex_);
        wantWrite = mosquitto_want_write(mosq_);
    }
    pollfd fds[2] = {{fd, static_cast<short>(POLLIN | (wantWrite ? POLLOUT : 0)), 0},
                     {wakeFd_, POLLIN, 0}};
    if (poll(fds, 2, timeoutMs) < 0 && errno != EINTR) return;
    if (fds[1].revents != 0) {
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = read(wakeFd_, &count, sizeof count);
    }
    std::lock_guard lock(libMutex_);
    // Closed (and perhaps reopened) while we waited: what poll saw is not about this socket.
    if (mosquitto_socket(mosq_) != fd) return;
    reconnectDue_ = std::chrono::steady_clock::now() + kReconnectDelay;
    int rc = MOSQ_ERR_SUCCESS;
    if ((fds[0].revents & (POLLIN | POLLERR | POLLHUP)) != 0) rc = mosquitto_loop_read(mosq_, 1);
    if (rc == MOSQ_ERR_SUCCESS && mosquitto_socket(mosq_) == fd && mosquitto_want_write(mosq_))
        rc = mosquitto_loop_write(mosq_, 1);
    if (rc == MOSQ_ERR_SUCCESS && mosquitto_socket(mosq_) == fd) mosquitto_loop_misc(mosq_);
}

void MqttClient::reconnectWhenDue(int timeoutMs) {
    std::chrono::steady_clock::time_point due;
    {
        std::lock_guard lock(libMutex_);
        due = reconnectDue_;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now < due) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - now);
        waitForWake(std::min(timeoutMs, static_cast<int>(left.count()) + 1));
        return;
    }
    std::lock_guard lock(libMutex_);
    reconnectDue_ = now + kReconnectDelay;
    if (!loopStop_.load() && mosquitto_socket(mosq_) < 0) mosquitto_reconnect_async(mosq_);
}

void MqttClient::waitForWake(int timeoutMs) {
    pollfd fd{wakeFd_, POLLIN, 0};
    if (poll(&fd, 1, timeoutMs) > 0) {
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = read(wakeFd_, &count, sizeof count);
    }
}

void MqttClient::Wake() {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(wakeFd_, &one, sizeof one);
}

// Under the library lock: the socket did not take the whole packet, the network thread
// must wait for it to drain.
void MqttClient::wakeIfWriteLeft() {
    if (mosquitto_want_write(mosq_)) Wake();
}

// ---------------------------------------------------------------- library callbacks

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
