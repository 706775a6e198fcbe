#include "infrastructure/mqtt_adapter.h"

#include <exception>
#include <system_error>
#include <utility>

#include "domain/request_header.h"
#include "pkg/lib/log_text.h"

namespace {

// What one read brings in waits here for a receiving thread; past these limits it is dropped
// instead of piling up memory (the pool parks what waits for a free slot).
constexpr std::size_t kMaxQueuedMessages = 10000;
constexpr std::size_t kMaxQueuedBytes = 256u * 1024 * 1024;
constexpr auto kConnectRetry = std::chrono::seconds(1);
constexpr int kReceivePeriodMs = 1000;
constexpr int64_t kDropReportPeriodMs = 1000;
// Handler threads kept after their last message, ready for the next one.
constexpr auto kIdleThreadLifetime = std::chrono::seconds(10);

int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// Polled by peers every few seconds: not worth a log line each time.
bool isQuietRecv(std::string_view topic) {
    return contains(topic, "money/request_get_service") || contains(topic, "print/notice_status");
}

bool isQuietSend(std::string_view topic) {
    return contains(topic, "money/result_get_service");
}

}  // namespace

MqttAdapter::MqttAdapter(LoggerRepository& logger, std::string host, int port, std::string clientId,
                         WaitLookup waitLookup)
    : logger_(logger),
      host_(std::move(host)),
      port_(port),
      client_(clientId,
              MqttClient::Hooks{
                  [this](int rc) { cnctHandler(rc); },
                  [this](int rc) { cnctLostHandler(rc); },
                  [this](std::string_view t, std::string_view p) { msgHandler(t, p); },
                  [this](int mid, bool ok) { onAck(mid, ok); },
                  [this](int mid) { onAck(mid, true); },
              },
              MqttClient::Driver::Caller),
      waitLookup_(std::move(waitLookup)),
      pool_(logger, kMaxInFlight, kMaxQueuedMessages,
            std::chrono::duration_cast<std::chrono::milliseconds>(kIdleThreadLifetime)) {
    if (!client_.IsValid()) logger_.Error("(MQTT) client could not be created:{}", clientId);
    recvThread_ = std::thread([this] { watchRecvMQTT(); });
    sendThread_ = std::thread([this] { watchSendMQTT(); });
}

MqttAdapter::~MqttAdapter() {
    Close();
    WaitForHandlers();
}

void MqttAdapter::WaitForHandlers() {
    // Handler threads are detached; wait for them so none outlives what it calls into.
    while (!pool_.WaitIdle(std::chrono::steady_clock::now() + std::chrono::hours(1))) {
    }
}

bool MqttAdapter::WaitForHandlers(std::chrono::steady_clock::time_point deadline) {
    return pool_.WaitIdle(deadline);
}

std::unique_ptr<MqttAdapter> NewMqttAdapter(LoggerRepository& logger, const std::string& host,
                                            int port, const std::string& clientId,
                                            MqttAdapter::WaitLookup waitLookup) {
    return std::make_unique<MqttAdapter>(logger, host, port, clientId, std::move(waitLookup));
}

// ---------------------------------------------------------------- public operations

void MqttAdapter::Subscribe(const std::string& topic, Handler fn) {
    {
        std::lock_guard lock(topicTblMutex_);
        if (topicTbl_.count(topic) != 0) return;
        topicTbl_.emplace(topic, std::move(fn));
    }
    // Not connected: the connect callback subscribes every recorded topic.
    if (!connected_.load()) return;
    const std::string error = subscribeAndWait(topic);
    if (!error.empty()) {
        logger_.Error("(MQTT) Subscribe client.Subscribe NG,{},{},{}\n", topic, error, error);
        return;
    }
    logger_.Info("(MQTT) Subscribe Success:{}", topic);
}

void MqttAdapter::Unsubscribe(const std::string& topic) {
    {
        std::lock_guard lock(topicTblMutex_);
        if (topicTbl_.count(topic) == 0) return;
    }
    const std::string error =
        unsubscribeAndWait({topic}, std::chrono::steady_clock::now() + kAckTimeout);
    if (!error.empty()) {
        // Stays recorded, so the next connect subscribes it again.
        logger_.Error("(MQTT) Unsubscribe Error:{}, {}, {}", topic, error, error);
        return;
    }
    logger_.Info("(MQTT) Unsubscribe Success:{}", topic);
    std::lock_guard lock(topicTblMutex_);
    topicTbl_.erase(topic);
}

void MqttAdapter::SubscribeInOrder(const std::string& topic, Handler fn) {
    {
        std::lock_guard lock(recvMutex_);
        orderedTopics_.insert(topic);
    }
    Subscribe(topic, std::move(fn));
}

bool MqttAdapter::Publish(const std::string& topic, const std::string& message) {
    return PublishAll({{topic, message}});
}

bool MqttAdapter::PublishAll(const std::vector<OutgoingMessage>& messages) {
    if (!client_.IsValid()) return false;
    std::unique_lock lock(sendMutex_);
    if (sendStopped_) return false;
    // Nothing ahead of them: handed to the client at once, saving a thread hand-off on every
    // result, and logged once they are out. The send thread only takes what has to wait (a
    // lost connection, the drain at shutdown); the lock keeps both paths in call order.
    if (sendQueue_.empty() && !sendBusy_ && connected_.load() && !stopping_.load()) {
        const std::vector<int> results = client_.PublishAll(messages);
        lock.unlock();
        for (std::size_t i = 0; i < messages.size(); ++i)
            logSent(messages[i].topic, messages[i].body, results[i]);
        return true;
    }
    sendQueue_.insert(sendQueue_.end(), messages.begin(), messages.end());
    lock.unlock();
    sendCv_.notify_one();
    return true;
}

std::vector<std::string> MqttAdapter::Topics() {
    std::lock_guard lock(topicTblMutex_);
    std::vector<std::string> topics;
    for (const auto& entry : topicTbl_) topics.push_back(entry.first);
    return topics;
}

void MqttAdapter::UnsubscribeTopics(const std::vector<std::string>& topics,
                                    std::chrono::steady_clock::time_point deadline) {
    std::vector<std::string> recorded;
    {
        std::lock_guard lock(topicTblMutex_);
        for (const auto& topic : topics) {
            if (topicTbl_.erase(topic) != 0) recorded.push_back(topic);
        }
    }
    if (recorded.empty()) return;
    const std::string error =
        connected_.load() ? unsubscribeAndWait(recorded, deadline) : "not connected";
    for (const auto& topic : recorded) {
        if (error.empty()) {
            logger_.Info("(MQTT) Unsubscribe Success:{}", topic);
        } else {
            logger_.Error("(MQTT) Unsubscribe Error:{}, {}, {}", topic, error, error);
        }
    }
}

void MqttAdapter::SetWaitLookup(WaitLookup waitLookup) {
    std::lock_guard lock(waitLookupMutex_);
    waitLookup_ = std::move(waitLookup);
}

bool MqttAdapter::WaitConnectionOpen(std::chrono::milliseconds timeout) {
    std::unique_lock lock(stateMutex_);
    stateCv_.wait_for(lock, timeout, [this] { return connected_.load() || stopping_.load(); });
    return connected_.load();
}

void MqttAdapter::Close(std::chrono::milliseconds drainTimeout) {
    std::lock_guard closeLock(closeMutex_);
    if (closed_.exchange(true)) return;
    {
        std::lock_guard lock(sendMutex_);
        drainDeadline_ = std::chrono::steady_clock::now() + drainTimeout;
        stopping_.store(true);
    }
    sendCv_.notify_all();
    client_.Interrupt();  // the receiving threads wait for the socket
    { std::lock_guard lock(stateMutex_); }
    stateCv_.notify_all();
    { std::lock_guard lock(ackMutex_); }
    ackCv_.notify_all();
    pool_.Close();

    // The receive thread first, so that it cannot start a connect after the disconnect.
    if (recvThread_.joinable()) recvThread_.join();
    // The receiving threads are gone: this thread drives the connection (a reconnect
    // included) while the send thread drains.
    client_.Resume();
    while (client_.IsValid() && !sendDone_.load()) client_.RunOnce(kReceivePeriodMs);
    if (sendThread_.joinable()) sendThread_.join();
    client_.Disconnect();
    connected_.store(false);
    failPendingAcks("adapter closed");
}

// ---------------------------------------------------------------- network-thread hooks

void MqttAdapter::cnctHandler(int rc) {
    if (rc != 0) {
        logger_.Error("(MQTT) connected token: {}\n",
                      "connection refused, code " + std::to_string(rc));
        return;
    }
    logger_.Debug("(MQTT EVENT) Broker Connected.client  IN");
    {
        std::lock_guard lock(stateMutex_);
        connected_.store(true);
    }
    stateCv_.notify_all();

    std::map<std::string, Handler> topics;
    {
        std::lock_guard lock(topicTblMutex_);
        topics = topicTbl_;
    }
    // Only send the SUBSCRIBEs here; onAck logs each outcome when the SUBACK arrives.
    for (const auto& entry : topics) {
        const std::string& topic = entry.first;  // a named reference: lambdas may capture it
        const int result = client_.Subscribe(topic, [&](int mid) {
            std::lock_guard lock(ackMutex_);
            pendingAcks_[mid] = makePending(AckKind::Resubscribe, topic);
        });
        if (result != 0) {
            const std::string error = MqttClient::ErrorText(result);
            logger_.Error("connectHandler client.Subscribe CALL ERROR,{},{},{}\n", topic, error,
                          error);
        }
    }
}

void MqttAdapter::cnctLostHandler(int rc) {
    connected_.store(false);
    failPendingAcks("connection lost");
    if (rc == 0) return;  // our own disconnect at shutdown
    logger_.Warn("(MQTT EVENT) Broker Connect lost  IN");
    std::map<std::string, Handler> topics;
    {
        std::lock_guard lock(topicTblMutex_);
        topics = topicTbl_;
    }
    // The session is clean and the socket gone, so there is nothing to unsubscribe on the
    // broker; the topics stay recorded for the next connect.
    for (const auto& entry : topics) logger_.Debug("Unsubscribe:{}", entry.first);
}

void MqttAdapter::msgHandler(std::string_view topic, std::string_view payload) {
    if (stopping_.load()) return;
    if (payload.size() > kMaxBodyBytes) {
        logger_.Error("(MQTT) message too large, dropped:{},{} bytes", topic, payload.size());
        return;
    }
    {
        std::lock_guard lock(recvMutex_);
        if (recvQueue_.size() < kMaxQueuedMessages &&
            recvQueueBytes_ + payload.size() <= kMaxQueuedBytes) {
            std::string name(topic);
            std::shared_ptr<TurnGate::Turn> turn;
            if (orderedTopics_.count(name) != 0) turn = turns_.Take();
            recvQueue_.push_back({std::move(name), std::string(payload), std::move(turn)});
            recvQueueBytes_ += payload.size();
            return;
        }
    }
    countDropped();
}

void MqttAdapter::countDropped() {
    dropped_.fetch_add(1);
}

// One line a second with the count: a burst must not turn into a burst of log lines.
void MqttAdapter::reportDropped() {
    const int64_t now = steadyMs();
    int64_t due = nextDropReportMs_.load();
    // One receiving thread looks, once a period.
    if (now < due || !nextDropReportMs_.compare_exchange_strong(due, now + kDropReportPeriodMs))
        return;
    const uint64_t dropped = dropped_.exchange(0) + pool_.TakeDropped();
    if (dropped == 0) return;
    logger_.Error("(MQTT) receive queue full, {} message(s) dropped", dropped);
}

void MqttAdapter::onAck(int mid, bool ok) {
    std::string resubscribed;
    bool resubscribeOk = false;
    {
        std::lock_guard lock(ackMutex_);
        auto it = pendingAcks_.find(mid);
        if (it == pendingAcks_.end()) return;
        if (it->second.kind == AckKind::Resubscribe) {
            resubscribed = it->second.topic;
            resubscribeOk = ok;
            pendingAcks_.erase(it);
        } else {
            it->second.done = true;
            it->second.ok = ok;
            if (!ok) it->second.error = "subscription refused by the broker";
        }
    }
    ackCv_.notify_all();
    if (resubscribed.empty()) return;
    if (resubscribeOk) {
        logger_.Debug("connectHandler client.Subscribe OK,{}", resubscribed);
    } else {
        const std::string error = "subscription refused by the broker";
        logger_.Error("connectHandler client.Subscribe CALL ERROR,{},{},{}\n", resubscribed, error,
                      error);
    }
}

// ---------------------------------------------------------------- acknowledgements

MqttAdapter::PendingAck MqttAdapter::makePending(AckKind kind, const std::string& topic) {
    PendingAck pending;
    pending.kind = kind;
    pending.topic = topic;
    return pending;
}

std::string MqttAdapter::subscribeAndWait(const std::string& topic) {
    int mid = 0;
    // The entry is made before the client can handle the SUBACK.
    const int result = client_.Subscribe(topic, [&](int sentMid) {
        mid = sentMid;
        std::lock_guard lock(ackMutex_);
        pendingAcks_[mid] = makePending(AckKind::Waiter, topic);
    });
    if (result != 0) return MqttClient::ErrorText(result);
    return waitForAck(mid, std::chrono::steady_clock::now() + kAckTimeout, true);
}

std::string MqttAdapter::unsubscribeAndWait(const std::vector<std::string>& topics,
                                            std::chrono::steady_clock::time_point deadline) {
    int mid = 0;
    const int result = client_.Unsubscribe(topics, [&](int sentMid) {
        mid = sentMid;
        std::lock_guard lock(ackMutex_);
        pendingAcks_[mid] = makePending(AckKind::Waiter, topics.front());
    });
    if (result != 0) return MqttClient::ErrorText(result);
    return waitForAck(mid, deadline);
}

void MqttAdapter::EndSubscribeWaits() {
    {
        std::lock_guard lock(ackMutex_);
        subscribeWaitsEnded_.store(true);
    }
    ackCv_.notify_all();
}

std::string MqttAdapter::waitForAck(int mid, std::chrono::steady_clock::time_point deadline,
                                    bool endsOnStop) {
    std::unique_lock lock(ackMutex_);
    const auto ended = [&] {
        return stopping_.load() || (endsOnStop && subscribeWaitsEnded_.load());
    };
    ackCv_.wait_until(lock, deadline, [&] {
        auto it = pendingAcks_.find(mid);
        return it == pendingAcks_.end() || it->second.done || ended();
    });
    auto it = pendingAcks_.find(mid);
    if (it == pendingAcks_.end()) return "acknowledgement lost";
    std::string error;
    if (it->second.done) {
        error = it->second.ok ? "" : it->second.error;
    } else if (stopping_.load()) {
        error = "adapter closed";
    } else if (ended()) {
        error = "not waited for: the service is stopping";
    } else {
        error = "no acknowledgement in time";
    }
    pendingAcks_.erase(it);
    return error;
}

void MqttAdapter::failPendingAcks(const std::string& error) {
    {
        std::lock_guard lock(ackMutex_);
        for (auto it = pendingAcks_.begin(); it != pendingAcks_.end();) {
            if (it->second.kind == AckKind::Resubscribe) {
                it = pendingAcks_.erase(it);
                continue;
            }
            if (!it->second.done) {
                it->second.done = true;
                it->second.ok = false;
                it->second.error = error;
            }
            ++it;
        }
    }
    ackCv_.notify_all();
}

// ---------------------------------------------------------------- receive side

bool MqttAdapter::Mqttconnect() {
    logger_.Debug("(MQTT) Mqttconnect IN");
    std::string lastError;
    bool connected = false;
    while (!stopping_.load()) {
        const int result = client_.Connect(host_, port_);
        if (result == 0) {
            connected = true;
            break;
        }
        // One line per kind of failure, not one a second while the broker is down.
        const std::string error = MqttClient::ErrorText(result);
        if (error != lastError) logger_.Error("(MQTT) connected token: {}\n", error);
        lastError = error;
        waitStop(kConnectRetry);
    }
    logger_.Debug("(MQTT) Mqttconnect OUT");
    return connected;
}

void MqttAdapter::watchRecvMQTT() {
    if (!client_.IsValid() || !Mqttconnect()) return;
    // From here on the pool's receiving threads drive the connection.
    while (!pool_.Start([this] { return receiveOne(); })) {
        if (stopping_.load()) return;
        waitStop(kConnectRetry);
    }
}

std::optional<DispatchPool::Work> MqttAdapter::receiveOne() {
    if (stopping_.load()) return std::nullopt;
    Received message;
    if (!takeReceived(message)) {
        // Reads at most one message into the queue (msgHandler runs here); returns at
        // least once a second.
        client_.RunOnce(kReceivePeriodMs);
        reportDropped();
        if (stopping_.load()) return std::nullopt;
        if (!takeReceived(message)) return DispatchPool::Work{};
    }
    Handler fn;
    {
        std::lock_guard lock(topicTblMutex_);
        auto it = topicTbl_.find(message.topic);
        if (it != topicTbl_.end()) fn = it->second;
    }
    if (!fn) {
        // A turn taken must be handed in, even with nothing to run, so the later ones pass.
        if (!message.turn) return DispatchPool::Work{};
        return DispatchPool::Work{handlerJob(nullptr, std::move(message)), false};
    }
    const Verdict verdict = resultFilter(message.topic, message.body);
    if (verdict == Verdict::Drop) return DispatchPool::Work{};
    if (!isQuietRecv(message.topic)) {
        const std::string logBody = lib::LogBody(message.body);
        logger_.Debug("{},{}", message.topic, logBody);
        logger_.Info("[Recv](MQTT){},{}", message.topic, logBody);
    }
    return DispatchPool::Work{handlerJob(std::move(fn), std::move(message)),
                              verdict == Verdict::Awaited};
}

bool MqttAdapter::takeReceived(Received& message) {
    std::lock_guard lock(recvMutex_);
    if (recvQueue_.empty()) return false;
    message = std::move(recvQueue_.front());
    recvQueue_.pop_front();
    recvQueueBytes_ -= message.body.size();
    return true;
}

MqttAdapter::Verdict MqttAdapter::resultFilter(const std::string& topic, const std::string& body) {
    if (!contains(topic, "result")) return Verdict::Pass;
    // Only the header is read here: the rest of a large body must not hold up this thread.
    const std::optional<RequestInfo> header = ReadRequestHeader(body);
    // Undecodable bodies pass: their handler reports the decoding error itself.
    if (!header || header->IsEmpty()) return Verdict::Pass;
    WaitLookup lookup;
    {
        std::lock_guard lock(waitLookupMutex_);
        lookup = waitLookup_;
    }
    if (!lookup) return Verdict::Pass;
    try {
        if (lookup(header->ProcessId, header->RequestId)) return Verdict::Awaited;
    } catch (const std::exception& e) {
        logger_.Error("(MQTT) result filter error:{},{}", topic, e.what());
        return Verdict::Pass;
    }
    logger_.Debug("待機情報無[{}-{}]", lib::Escaped(header->ProcessId),
                  lib::Escaped(header->RequestId));
    return Verdict::Drop;
}

DispatchPool::Job MqttAdapter::handlerJob(Handler fn, Received message) {
    std::shared_ptr<TurnGate::Turn> turn = std::move(message.turn);
    // The job owns everything it touches except the logger, so a Close never races it.
    DispatchPool::Job run = [fn = std::move(fn), message = std::move(message), &logger = logger_] {
        if (!fn) return;
        try {
            fn(message.body);
        } catch (const std::exception& e) {
            logger.Error("(MQTT) handler failed:{},{}", message.topic, e.what());
        } catch (...) {
            logger.Error("(MQTT) handler failed:{},unknown error", message.topic);
        }
    };
    if (!turn) return run;
    // In its turn, perhaps later on the thread of an earlier message; dropped unrun, the job
    // gives its turn up.
    return [turn = std::move(turn), run = std::move(run)] { TurnGate::Run(*turn, run); };
}

void MqttAdapter::waitStop(std::chrono::milliseconds duration) {
    std::unique_lock lock(stateMutex_);
    stateCv_.wait_for(lock, duration, [this] { return stopping_.load(); });
}

// ---------------------------------------------------------------- send side

void MqttAdapter::watchSendMQTT() {
    while (true) {
        OutgoingMessage out;
        {
            std::unique_lock lock(sendMutex_);
            sendCv_.wait(lock, [this] { return !sendQueue_.empty() || stopping_.load(); });
            if (stopping_.load() &&
                (sendQueue_.empty() || std::chrono::steady_clock::now() >= drainDeadline_)) {
                if (!sendQueue_.empty()) {
                    logger_.Error("(MQTT) send queue not drained, {} message(s) dropped",
                                  sendQueue_.size());
                }
                sendQueue_.clear();
                sendStopped_ = true;
                sendDone_.store(true);
                client_.Wake();
                return;
            }
            out = std::move(sendQueue_.front());
            sendQueue_.pop_front();
            sendBusy_ = true;
        }
        {
            // Held here, ahead of everything published after it, until the connection is
            // open: the client would refuse it. At shutdown a reconnect gets the rest of the
            // drain time.
            std::unique_lock lock(stateMutex_);
            stateCv_.wait(lock, [this] { return connected_.load() || stopping_.load(); });
            if (stopping_.load() && !connected_.load())
                stateCv_.wait_until(lock, drainDeadline_, [this] { return connected_.load(); });
        }
        int result = 0;
        {
            std::lock_guard lock(sendMutex_);
            result = client_.Publish(out.topic, out.body);
            sendBusy_ = false;
        }
        logSent(out.topic, out.body, result);
    }
}

void MqttAdapter::logSent(const std::string& topic, const std::string& message, int result) {
    if (!isQuietSend(topic)) logger_.Info("[Send](MQTT){},{}\n", topic, lib::LogBody(message));
    if (result != 0)
        logger_.Error("(MQTT) Publish Error:{},{}", topic, MqttClient::ErrorText(result));
}

MqttAdapter::ServingProgress MqttAdapter::CurrentProgress() {
    ServingProgress progress;
    progress.loopPasses = client_.LoopPasses();
    progress.handled = pool_.Finished();
    progress.waiting = pool_.Parked();  // not under recvMutex_: one lock at a time
    std::lock_guard lock(recvMutex_);
    progress.waiting += recvQueue_.size();
    return progress;
}
