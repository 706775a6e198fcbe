#include "interfaces/notice_sender.h"

std::string NoticeSender::SendText(const KorContext& ctx, const std::string& jsonText,
                                   const std::string& topic) {
    std::lock_guard lock(sendMutex_);
    return publish(ctx, jsonText, topic);
}

std::string NoticeSender::publish(const KorContext& ctx, const std::string& text,
                                  const std::string& topic) {
    // Only fails once the connection is shut down; the notice is lost then.
    if (mqtt_.Publish(topic, text)) return "";
    const std::string error = "publish not queued: connection closed";
    logger_.Error("【{}】noticeSend Send Publish:{},{}", ctx.GetUniqueKey(), topic, error);
    return error;
}
