#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "domain/handler/mqtt_repository.h"

struct mosquitto;
struct mosquitto_message;

// Thin RAII owner of one libmosquitto client (MQTT 3.1.1, clean session, keep-alive 30 s,
// reconnect every second after a lost connection), driven by a network thread of its own
// or by its owner's threads (RunOnce).
//
// Why not the library's thread (mosquitto_loop_start): there a publish from any other
// thread only queues the packet and wakes the network thread, one thread hand-off on every
// result. Here the caller writes its packet itself. That is safe because every library call,
// the reads of the network side included, runs under one lock: the library closes the
// socket only inside such a call, so no thread can write to a descriptor that was closed
// (and maybe reused for a file) meanwhile. Waiting for data happens without the lock.
//
// Several threads may wait in RunOnce at once: the socket is watched one-shot through one
// epoll set, so the kernel wakes exactly one of them for what arrives, and the socket is
// watched again as soon as that thread has read one packet. The thread that read a message
// can so go on to handle it while another one waits for the next.
//
// Threading: every method may be called from any thread, the hooks included. The hooks
// run under the library lock, on the thread that reads or on a thread that called a
// method; they must return quickly and must not wait for anything the network side
// delivers (acknowledgements, messages). A lock the hooks take must never be held while
// calling a method of this class. Exceptions thrown by a hook are caught and dropped.
// Connect() and Disconnect() are meant for one owning thread.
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
    // Called with the message id of a SUBSCRIBE/UNSUBSCRIBE just sent, before its
    // acknowledgement can be handled.
    using Sent = std::function<void(int mid)>;

    enum class Driver {
        OwnThread,  // Connect starts a network thread that calls RunOnce
        Caller,     // the owner calls RunOnce, from any number of threads
    };

    MqttClient(const std::string& clientId, Hooks hooks, Driver driver = Driver::OwnThread);
    ~MqttClient();
    MqttClient(const MqttClient&) = delete;
    MqttClient& operator=(const MqttClient&) = delete;

    bool IsValid() const { return mosq_ != nullptr; }

    // One connect attempt. On success the network side takes care of every later
    // reconnect; on failure the caller retries (a first connect that fails at once is not
    // retried here). Returns a MOSQ_ERR_* code.
    int Connect(const std::string& host, int port);

    // Waits at most `timeoutMs` for the socket (or Wake), then reads one packet if one came
    // (the hooks run here), writes what is left and keeps the connection alive; reconnects
    // when due.
    void RunOnce(int timeoutMs);
    // Makes one waiting RunOnce return soon.
    void Wake();
    // Makes every RunOnce return at once, now and until Resume (for closing the threads
    // that wait in it).
    void Interrupt();
    void Resume();
    // How many times RunOnce has looked at the connection: a loop that stops counting hangs.
    uint64_t LoopPasses() const { return loopPasses_.load(std::memory_order_relaxed); }

    // Each returns a MOSQ_ERR_* code; `sent` runs only on success.
    int Subscribe(const std::string& topic, const Sent& sent);
    // All topics in one UNSUBSCRIBE packet, acknowledged once.
    int Unsubscribe(const std::vector<std::string>& topics, const Sent& sent);
    // QoS 0, not retained. Written by the calling thread as far as the socket takes it;
    // the network thread writes the rest.
    int Publish(const std::string& topic, const std::string& payload);
    // Publishes each message as Publish does, back to back under one hold of the library
    // lock; a MOSQ_ERR_* code for each.
    std::vector<int> PublishAll(const std::vector<OutgoingMessage>& messages);

    // Sends DISCONNECT (when connected) and stops the network thread. Idempotent.
    void Disconnect();

    static std::string ErrorText(int rc);

  private:
    void networkLoop();
    int reconnectWhenDue(int timeoutMs);
    void watchSocket();
    void consumeWake();
    int publishLocked(const std::string& topic, const std::string& payload);

    static void onConnect(mosquitto*, void* self, int rc);
    static void onDisconnect(mosquitto*, void* self, int rc);
    static void onMessage(mosquitto*, void* self, const mosquitto_message* message);
    static void onSubscribe(mosquitto*, void* self, int mid, int count, const int* granted);
    static void onUnsubscribe(mosquitto*, void* self, int mid);

    Hooks hooks_;
    mosquitto* mosq_ = nullptr;
    // Every library call. Recursive: the hooks run under it and may call our methods.
    std::recursive_mutex libMutex_;
    int wakeFd_ = -1;   // eventfd: stop waiting
    int epollFd_ = -1;  // the socket (one-shot) and wakeFd_
    int watchedFd_ = -1;  // under libMutex_: the socket last added to the epoll set
    std::atomic<bool> interrupted_{false};
    std::atomic<uint64_t> loopPasses_{0};
    const Driver driver_;
    std::atomic<bool> loopStop_{false};
    std::chrono::steady_clock::time_point reconnectDue_{};  // under libMutex_
    std::mutex lifecycleMutex_;  // guards the thread against Connect/Disconnect races
    std::thread networkThread_;
};
