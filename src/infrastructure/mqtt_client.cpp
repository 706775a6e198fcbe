#include "infrastructure/mqtt_client.h"

#include <mosquitto.h>
#include <sys/epoll.h>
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
    epollFd_ = epoll_create1(EPOLL_CLOEXEC);
    if (wakeFd_ < 0 || epollFd_ < 0) return;
    // Level-triggered and read only by the thread it woke: one Wake, one waiter.
    epoll_event wake{};
    wake.events = EPOLLIN;
    wake.data.fd = wakeFd_;
    if (epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &wake) != 0) return;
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
    if (epollFd_ >= 0) close(epollFd_);
    if (wakeFd_ >= 0) close(wakeFd_);
}

int MqttClient::Connect(const std::string& host, int port) {
    if (mosq_ == nullptr) return MOSQ_ERR_INVAL;
    std::lock_guard lifecycle(lifecycleMutex_);
    {
        std::lock_guard lock(libMutex_);
        const int rc = mosquitto_connect_async(mosq_, host.c_str(), port, kKeepAliveSeconds);
        if (rc != MOSQ_ERR_SUCCESS) return rc;
        watchSocket();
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
    if (mosquitto_want_write(mosq_)) watchSocket();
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
    if (mosquitto_want_write(mosq_)) watchSocket();
    return rc;
}

int MqttClient::Publish(const std::string& topic, const std::string& payload) {
    if (mosq_ == nullptr) return MOSQ_ERR_INVAL;
    std::lock_guard lock(libMutex_);
    const int rc = publishLocked(topic, payload);
    // What the socket did not take is written by the thread woken when it drains.
    if (mosquitto_want_write(mosq_)) watchSocket();
    return rc;
}

std::vector<int> MqttClient::PublishAll(const std::vector<OutgoingMessage>& messages) {
    std::vector<int> results(messages.size(), MOSQ_ERR_INVAL);
    if (mosq_ == nullptr) return results;
    std::lock_guard lock(libMutex_);
    // Not corked into one segment: the broker, woken by the first, handles it while the
    // next is written (measured faster than one segment for both).
    for (std::size_t i = 0; i < messages.size(); ++i)
        results[i] = publishLocked(messages[i].topic, messages[i].body);
    if (mosquitto_want_write(mosq_)) watchSocket();
    return results;
}

int MqttClient::publishLocked(const std::string& topic, const std::string& payload) {
    if (payload.size() > static_cast<size_t>(INT32_MAX)) return MOSQ_ERR_PAYLOAD_SIZE;
    return mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                             payload.data(), 0, false);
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
    if (mosq_ == nullptr || interrupted_.load()) return;
    // Every event goes through here, so none can be taken and left unhandled: a socket
    // event disarms the socket until it is handled.
    epoll_event events[2];
    const int count = epoll_wait(epollFd_, events, 2, reconnectWhenDue(timeoutMs));
    loopPasses_.fetch_add(1, std::memory_order_relaxed);
    uint32_t socketEvents = 0;
    for (int i = 0; i < count; ++i) {
        if (events[i].data.fd == wakeFd_) {
            consumeWake();
        } else {
            socketEvents = events[i].events;
        }
    }
    std::lock_guard lock(libMutex_);
    const int fd = mosquitto_socket(mosq_);
    if (fd < 0) return;  // closed while we waited: the next call reconnects
    reconnectDue_ = std::chrono::steady_clock::now() + kReconnectDelay;
    int rc = MOSQ_ERR_SUCCESS;
    if ((socketEvents & (EPOLLIN | EPOLLERR | EPOLLHUP)) != 0) rc = mosquitto_loop_read(mosq_, 1);
    if (rc == MOSQ_ERR_SUCCESS && mosquitto_socket(mosq_) == fd && mosquitto_want_write(mosq_))
        rc = mosquitto_loop_write(mosq_, 1);
    if (rc == MOSQ_ERR_SUCCESS && mosquitto_socket(mosq_) == fd) mosquitto_loop_misc(mosq_);
    // The event disarmed the socket: watch it again for the next packet.
    if (socketEvents != 0) watchSocket();
}

// Without a connection: reconnects when it is due. Returns how long RunOnce may wait.
int MqttClient::reconnectWhenDue(int timeoutMs) {
    std::lock_guard lock(libMutex_);
    if (mosquitto_socket(mosq_) >= 0 || loopStop_.load()) return timeoutMs;
    const auto now = std::chrono::steady_clock::now();
    if (now >= reconnectDue_) {
        reconnectDue_ = now + kReconnectDelay;
        if (mosquitto_reconnect_async(mosq_) == MOSQ_ERR_SUCCESS) {
            watchSocket();
            return timeoutMs;
        }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(reconnectDue_ - now);
    return std::clamp(static_cast<int>(left.count()) + 1, 0, timeoutMs);
}

// Under the library lock. The socket is watched one-shot, for writing too while the library
// has bytes left to write.
void MqttClient::watchSocket() {
    const int fd = mosquitto_socket(mosq_);
    if (fd < 0) return;
    epoll_event event{};
    event.events = EPOLLIN | EPOLLONESHOT | (mosquitto_want_write(mosq_) ? EPOLLOUT : 0u);
    event.data.fd = fd;
    if (fd == watchedFd_ && epoll_ctl(epollFd_, EPOLL_CTL_MOD, fd, &event) == 0) return;
    // A new socket, perhaps with the number of a closed one, whose entry went with it.
    if (epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &event) != 0 && errno == EEXIST)
        epoll_ctl(epollFd_, EPOLL_CTL_MOD, fd, &event);
    watchedFd_ = fd;
}

void MqttClient::Wake() {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(wakeFd_, &one, sizeof one);
}

void MqttClient::consumeWake() {
    if (interrupted_.load()) return;  // left set, so that every waiter sees it
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = read(wakeFd_, &count, sizeof count);
}

void MqttClient::Interrupt() {
    interrupted_.store(true);
    Wake();
}

void MqttClient::Resume() {
    interrupted_.store(false);
    consumeWake();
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
