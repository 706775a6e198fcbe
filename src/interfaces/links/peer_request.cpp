/*
 * Publishes a request and blocks until its answer, the time-out or a stop. SendAndWait registers
 * the wait entry before publishing, and waitAnswer does the blocking, in slices when a stop
 * condition is given.
 */
#include "interfaces/links/peer_request.h"

#include <algorithm>

namespace {

// How often a stoppable wait looks at its stop condition.
constexpr int64_t kStopCheckMs = 500;

bool waitAnswer(const PeerLink& link, const KorContext& ctx, const WaitInfo& entry,
                const std::function<bool()>& stopRequested) {
    if (!stopRequested) return link.waitManager.WaitResultInfo(ctx, entry, link.timeoutMs);
    for (int64_t waited = 0; waited < link.timeoutMs; waited += kStopCheckMs) {
        // The last slice is cut to the time left: a time-out of 1200 ms is waited as 500, 500 and
        // 200.
        const int64_t slice = std::min(kStopCheckMs, link.timeoutMs - waited);
        // Tested before the stop condition, so an answer that arrives in the same slice as a stop
        // still counts.
        if (link.waitManager.WaitResultInfo(ctx, entry, slice)) return true;
        if (stopRequested()) return false;
    }
    return false;
}

}  // namespace

bool SendAndWait(const PeerLink& link, const KorContext& ctx, const RequestInfo& header,
                 const std::string& body, const std::string& topic,
                 const std::function<bool()>& stopRequested) {
    const std::string& key = ctx.GetUniqueKey();
    link.logger.Trace("【{}】要求送信", key);
    const WaitInfo entry =
        link.waitManager.MakeWaitInfo(ctx, header.ProcessId, header.RequestId, body);
    // Removes the entry on every return below, including a failed publish.
    const WaitEntryGuard guard(link.waitManager, ctx, header.ProcessId, header.RequestId);
    if (!link.mqtt.Publish(topic, body)) {
        link.logger.Error("【{}】- Publish:{} connection closed", key, topic);
        return false;
    }
    if (!waitAnswer(link, ctx, entry, stopRequested)) {
        link.logger.Debug("【{}】- wait.WaitResultInfo: timeout TOPIC={}", key, topic);
        return false;
    }
    // A wake-up whose entry cannot be fetched counts as unanswered.
    if (!link.waitManager.GetWaitInfo(ctx, header.ProcessId, header.RequestId)) {
        link.logger.Debug("【{}】- wait.GetWaitInfo ok={}", key, false);
        return false;
    }
    return true;
}
