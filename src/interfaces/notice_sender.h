#pragma once

#include <exception>
#include <mutex>
#include <string>

#include "domain/handler/logger_repository.h"
#include "domain/handler/mqtt_repository.h"
#include "domain/json_mapping.h"
#include "domain/kor_context.h"

// Publishes notices on one connection, one at a time.
//
// Threading: any thread may call Send; calls of one sender are serialised by its own
// mutex (held while encoding and queueing, which never waits for the broker).
class NoticeSender {
  public:
    NoticeSender(MqttRepository& mqtt, LoggerRepository& logger) : mqtt_(mqtt), logger_(logger) {}
    NoticeSender(const NoticeSender&) = delete;
    NoticeSender& operator=(const NoticeSender&) = delete;

    // Encodes `notice` (a record with Fields) and publishes it; returns "" or the error.
    template <class T>
    std::string Send(const KorContext& ctx, const T& notice, const std::string& topic) {
        std::lock_guard lock(sendMutex_);
        std::string text;
        try {
            text = json::Encode(notice);
        } catch (const std::exception& e) {
            logger_.Error("【{}】noticeSend Send json.Marshal:{}", ctx.GetUniqueKey(), e.what());
            return e.what();
        }
        return publish(ctx, text, topic);
    }

    // Publishes an already encoded JSON text; returns "" or the error.
    std::string SendText(const KorContext& ctx, const std::string& jsonText,
                         const std::string& topic);

  private:
    std::string publish(const KorContext& ctx, const std::string& text, const std::string& topic);

    MqttRepository& mqtt_;
    LoggerRepository& logger_;
    std::mutex sendMutex_;
};
