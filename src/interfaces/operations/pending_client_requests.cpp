/*
 * Keeps client headers under the service's own request header. Take and TakeUnanswered both find
 * and erase under one mutex, so whichever side comes second gets nullopt.
 */
#include "interfaces/operations/pending_client_requests.h"

std::string PendingClientRequests::keyOf(const RequestInfo& own) {
    return own.ProcessId + "_" + own.RequestId;
}

void PendingClientRequests::Add(const RequestInfo& own, const RequestInfo& client) {
    std::lock_guard lock(mutex_);
    // A second Add under the same key replaces the client header.
    clients_[keyOf(own)] = client;
}

std::optional<RequestInfo> PendingClientRequests::Take(const RequestInfo& own) {
    std::optional<RequestInfo> client;
    {
        std::lock_guard lock(mutex_);
        auto it = clients_.find(keyOf(own));
        if (it == clients_.end()) return std::nullopt;
        client = std::move(it->second);
        clients_.erase(it);
    }
    taken_.notify_all();
    return client;
}

std::optional<RequestInfo> PendingClientRequests::TakeUnanswered(
    const RequestInfo& own, bool answered, std::chrono::milliseconds handOver) {
    const std::string key = keyOf(own);
    std::unique_lock lock(mutex_);
    // Returns at once if the entry is already gone; the wait's result is ignored because the
    // lookup below decides.
    if (answered) taken_.wait_for(lock, handOver, [&] { return clients_.count(key) == 0; });
    auto it = clients_.find(key);
    if (it == clients_.end()) return std::nullopt;
    RequestInfo client = std::move(it->second);
    clients_.erase(it);
    return client;
}
