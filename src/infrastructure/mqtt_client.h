#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

struct mosquitto;
struct mosquitto_message;

// Thin RAII owner of one libmosquitto client (MQTT 3.1.1, clean session, keep-alive 30 s,
// reconnect every second after a lost connection).
//
// Threading: every method may be called from any thread. The hooks run on the library's
// network thread; they must return quickly and must not wait for anything the network
// thread itself delivers (acknowledgements, messages). Exceptions thrown by a hook are
// caught and dropped. Connect() and Disconnect() are meant for one owning thread.
class MqttClient {
  public:
    struct Hooks {
        // `rc` is the CONNACK code: 0 means the connection is open.
        std::function<void(int rc)> onConnect;
        // `rc` 0: we asked for it; anything else: the connection was lost.
        std::function<void(int rc)> onDisconnect;
        std::function<void(std::string_view topic, std::string_view payload)> onMessage;
        // `granted` false when the broker refused the subscription.
        std::function<void(int mid, bool granted)> onSubscribe;
        std::function<void(int mid)> onUnsubscribe;
    };

    MqttClient(const std::string& clientId, Hooks hooks);
    ~MqttClient();
    MqttClient(const MqttClient&) = delete;
    MqttClient& operator=(const MqttClient&) = delete;

    bool IsValid() const { return mosq_ != nullptr; }

    // One connect attempt. On success the network thread runs and takes care of every
    // later reconnect; on failure the caller retries (the library does not retry a first
    // connect that fails at once). Returns a MOSQ_ERR_* code.
    int Connect(const std::string& host, int port);

    // Each returns a MOSQ_ERR_* code; `mid` receives the message id of the packet sent.
    int Subscribe(const std::string& topic, int* mid);
    int Unsubscribe(const std::string& topic, int* mid);
    // All topics in one UNSUBSCRIBE packet, acknowledged once.
    int Unsubscribe(const std::vector<std::string>& topics, int* mid);
    // QoS 0, not retained.
    int Publish(const std::string& topic, const std::string& payload);

    // Sends DISCONNECT (when connected) and stops the network thread. Idempotent.
    void Disconnect();

    static std::string ErrorText(int rc);

  private:
    static void onConnect(mosquitto*, void* self, int rc);
    static void onDisconnect(mosquitto*, void* self, int rc);
    static void onMessage(mosquitto*, void* self, const mosquitto_message* message);
    static void onSubscribe(mosquitto*, void* self, int mid, int count, const int* granted);
    static void onUnsubscribe(mosquitto*, void* self, int mid);

    Hooks hooks_;
    mosquitto* mosq_ = nullptr;
    std::mutex lifecycleMutex_;  // guards loopRunning_ against Connect/Disconnect races
    bool loopRunning_ = false;
};
