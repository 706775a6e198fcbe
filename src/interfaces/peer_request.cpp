/*
 * Turns a publish and an answer received elsewhere into one blocking call, whose false covers a
 * failed publish, a time-out and a wait entry that cannot be read back.
 */
#include "interfaces/peer_request.h"

bool SendAndWait(const PeerLink& link, const KorContext& ctx, const RequestInfo& header,
                 const std::string& body, const std::string& topic) {
    const std::string& key = ctx.GetUniqueKey();
    link.logger.Trace("【{}】要求送信", key);
    // The entry must exist before the publish, since the receiver may process a fast answer before
    // Publish returns.
    const WaitInfo entry =
        link.waitManager.MakeWaitInfo(ctx, header.ProcessId, header.RequestId, body);
    const WaitEntryGuard guard(link.waitManager, ctx, header.ProcessId, header.RequestId);
    if (!link.mqtt.Publish(topic, body)) {
        link.logger.Error("【{}】- Publish:{} connection closed", key, topic);
        return false;
    }
    if (!link.waitManager.WaitResultInfo(ctx, entry, link.timeoutMs)) {
        link.logger.Debug("【{}】- wait.WaitResultInfo: timeout TOPIC={}", key, topic);
        return false;
    }
    if (!link.waitManager.GetWaitInfo(ctx, header.ProcessId, header.RequestId)) {
        link.logger.Debug("【{}】- wait.GetWaitInfo ok={}", key, false);
        return false;
    }
    return true;
}
