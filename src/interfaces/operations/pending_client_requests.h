#pragma once

// The client requests that wait for a peer's answer, each kept under the header of the
// service's own request to the peer. The answer's handler finds its client by the header
// the peer echoes, so two requests under way at once never answer each other's client.
// Every entry ends in exactly one result: taken by the answer's handler, or afterwards by
// the sender when no answer reached the operation.
//
// Threading: any thread. One small lock; TakeUnanswered waits without holding it.

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "domain/request_info.h"

class PendingClientRequests {
  public:
    // Before the own request is sent: its answer may come before the send returns.
    void Add(const RequestInfo& own, const RequestInfo& client);
    // The answer's side: the client header under `own`, removed; none when no request of
    // this operation waits for that answer.
    std::optional<RequestInfo> Take(const RequestInfo& own);
    // The sender's side, once its wait is over. When the peer answered, its handler runs
    // just after waking the sender, so it gets up to `handOver` to take the entry; what
    // is left then is the client of a request whose answer never reached the operation.
    std::optional<RequestInfo> TakeUnanswered(const RequestInfo& own, bool answered,
                                              std::chrono::milliseconds handOver);

  private:
    static std::string keyOf(const RequestInfo& own);

    std::mutex mutex_;
    std::condition_variable taken_;
    std::map<std::string, RequestInfo> clients_;
};
