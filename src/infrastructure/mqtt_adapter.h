#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "domain/handler/logger_repository.h"
#include "domain/handler/mqtt_repository.h"
#include "infrastructure/dispatch_pool.h"
#include "infrastructure/mqtt_client.h"
#include "infrastructure/turn_gate.h"

// The bus adapter: one MQTT connection with its topic table, a connect thread, one send
// thread, and a pool of threads that read the connection, take the received messages in
// order and run each handler on the thread that took its message, never making a message
// wait for a blocked handler.
//
// Threading contract:
// - Subscribe, Unsubscribe, Publish, InConnectionOpen, WaitConnectionOpen and
//   SetWaitLookup may be called from any thread, handlers included.
// - Subscribe and Unsubscribe block the caller until the broker acknowledges, at most
//   kAckTimeout (never inside a client hook, which only enqueues and sends).
// - Publish never blocks on the network; messages go out in call order, handed to the
//   client by the caller when nothing waits ahead of them, else by the send thread.
// - Handlers run concurrently, each on its own thread; a blocked handler never holds back
//   the next message. At most kMaxInFlight run at once; beyond that ordinary messages are
//   parked in order, while the results that waiting senders expect always run at once (they
//   are what frees the blocked handlers). Receiving itself never waits for a slot.
// - Close (or the destructor) stops everything; the destructor also waits for running
//   handlers, so the adapter must outlive whatever its handlers call into.
class MqttAdapter : public MqttRepository {
  public:
    // Whether somebody waits for the result with this header (the reply-waiting registry).
    using WaitLookup =
        std::function<bool(const std::string& processId, const std::string& requestId)>;

    static constexpr std::chrono::seconds kAckTimeout{10};
    static constexpr std::chrono::milliseconds kDefaultDrainTimeout{2000};
    static constexpr std::size_t kMaxInFlight = 512;
    static constexpr std::size_t kMaxBodyBytes = 1024 * 1024;

    MqttAdapter(LoggerRepository& logger, std::string host, int port, std::string clientId,
                WaitLookup waitLookup);
    ~MqttAdapter() override;
    MqttAdapter(const MqttAdapter&) = delete;
    MqttAdapter& operator=(const MqttAdapter&) = delete;

    void Subscribe(const std::string& topic, Handler fn) override;
    // Handlers of these topics run one after another in arrival order (TurnGate).
    void SubscribeInOrder(const std::string& topic, Handler fn) override;
    void Unsubscribe(const std::string& topic) override;
    bool Publish(const std::string& topic, const std::string& message) override;
    bool PublishAll(const std::vector<OutgoingMessage>& messages) override;
    bool InConnectionOpen() const override { return connected_.load(); }

    // The registry is created after the connection; until a lookup is set results pass.
    void SetWaitLookup(WaitLookup waitLookup);
    // Blocks until the connection is open (true), the time-out passes or Close is called.
    bool WaitConnectionOpen(std::chrono::milliseconds timeout);
    // Shutdown: sends what is queued (at most `drainTimeout`), disconnects cleanly and
    // joins the receive and send threads. Later Publish calls return false. Idempotent.
    void Close(std::chrono::milliseconds drainTimeout = kDefaultDrainTimeout);
    // Blocks until every running handler has returned; after Close no new one starts.
    // Never call it from a handler.
    void WaitForHandlers();
    // Counters that keep moving while the connection is served: the network loop's passes,
    // the handlers finished, and the messages waiting for a handler now.
    struct ServingProgress {
        uint64_t loopPasses = 0;
        uint64_t handled = 0;
        std::size_t waiting = 0;
    };
    ServingProgress CurrentProgress();
    // For tests: a lower cap on handlers running at once.
    void SetMaxInFlight(std::size_t count) { pool_.SetMaxBusy(count); }

    // The recorded topics, for unsubscribing them in groups at shutdown.
    std::vector<std::string> Topics();
    // Shutdown: forgets `topics` at once (no message of theirs is dispatched any more), then
    // unsubscribes them in one packet, waiting for the broker's answer until `deadline` at
    // most. Topics not recorded are skipped.
    void UnsubscribeTopics(const std::vector<std::string>& topics,
                           std::chrono::steady_clock::time_point deadline);
    // True once every running handler has returned, false when `deadline` passed first.
    bool WaitForHandlers(std::chrono::steady_clock::time_point deadline);
    // The service is stopping: a subscription in progress or to come is sent (and stays
    // recorded) but not waited for, so a broker that holds the connection and answers
    // nothing cannot hold a start-up that the stop interrupted. Any thread; idempotent.
    void EndSubscribeWaits();

  private:
    struct Received {
        std::string topic;
        std::string body;
        std::shared_ptr<TurnGate::Turn> turn;  // set for topics handled in arrival order
    };
    enum class AckKind { Waiter, Resubscribe };
    struct PendingAck {
        AckKind kind = AckKind::Waiter;
        std::string topic;
        bool done = false;
        bool ok = false;
        std::string error;
    };
    enum class Verdict { Drop, Pass, Awaited };

    // Client hooks (on a receiving thread, or on Close's): enqueue or send, never wait.
    void cnctHandler(int rc);
    void cnctLostHandler(int rc);
    void msgHandler(std::string_view topic, std::string_view payload);
    void onAck(int mid, bool ok);

    bool Mqttconnect();
    void watchRecvMQTT();
    void watchSendMQTT();
    void logSent(const std::string& topic, const std::string& message, int result);
    Verdict resultFilter(const std::string& topic, const std::string& body);
    // Called by the pool's receiving threads: the next message's handler, in order.
    std::optional<DispatchPool::Work> receiveOne();
    bool takeReceived(Received& message);
    DispatchPool::Job handlerJob(Handler fn, Received message);
    void countDropped();
    void reportDropped();
    // Sends SUBSCRIBE/UNSUBSCRIBE and waits for the acknowledgement; "" on success.
    std::string subscribeAndWait(const std::string& topic);
    std::string unsubscribeAndWait(const std::vector<std::string>& topics,
                                   std::chrono::steady_clock::time_point deadline);
    // `endsOnStop`: also ends once EndSubscribeWaits was called.
    std::string waitForAck(int mid, std::chrono::steady_clock::time_point deadline,
                           bool endsOnStop = false);
    void failPendingAcks(const std::string& error);
    static PendingAck makePending(AckKind kind, const std::string& topic);
    void waitStop(std::chrono::milliseconds duration);

    LoggerRepository& logger_;
    const std::string host_;
    const int port_;
    MqttClient client_;

    std::atomic<bool> connected_{false};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> subscribeWaitsEnded_{false};
    // Messages lost to a full queue since the last report: reported once a second at most.
    std::atomic<uint64_t> dropped_{0};
    std::atomic<int64_t> nextDropReportMs_{0};
    std::atomic<bool> closed_{false};
    std::mutex stateMutex_;  // connection-open waits and stop sleeps
    std::condition_variable stateCv_;

    std::map<std::string, Handler> topicTbl_;
    std::mutex topicTblMutex_;

    std::map<int, PendingAck> pendingAcks_;
    std::mutex ackMutex_;
    std::condition_variable ackCv_;

    WaitLookup waitLookup_;
    std::mutex waitLookupMutex_;

    std::deque<Received> recvQueue_;
    std::size_t recvQueueBytes_ = 0;
    std::set<std::string> orderedTopics_;  // under recvMutex_, so turns follow the queue
    TurnGate turns_;
    std::mutex recvMutex_;

    std::deque<OutgoingMessage> sendQueue_;
    std::mutex sendMutex_;
    std::condition_variable sendCv_;
    std::chrono::steady_clock::time_point drainDeadline_{};
    bool sendStopped_ = false;
    std::atomic<bool> sendDone_{false};  // the send thread has drained and ends
    bool sendBusy_ = false;  // the send thread holds a message it has not handed over yet

    DispatchPool pool_;

    std::mutex closeMutex_;
    std::thread recvThread_;  // connects, then hands receiving to the pool
    std::thread sendThread_;
};

std::unique_ptr<MqttAdapter> NewMqttAdapter(LoggerRepository& logger, const std::string& host,
                                            int port, const std::string& clientId,
                                            MqttAdapter::WaitLookup waitLookup = {});
