#pragma once

// The notice publisher: sends the money notices under "/kor/selvo/money" and reports each
// outcome to the system log.
//
// Threading: the Notice... operations are called by the cash engine and the handlers from
// their own tasks, any number at once; the notice sender's lock sends one notice at a time.
// They hold no lock of their own and never wait for the broker. Start and Stop are called
// by the start-up and shutdown thread only.

#include <cstdint>
#include <memory>
#include <string>

#include "domain/handler/logger_repository.h"
#include "domain/kor_context.h"
#include "domain/status_records.h"
#include "domain/topics.h"
#include "interfaces/notice_sender.h"
#include "usecases/notice_source.h"
#include "usecases/syslog_manager.h"

class NoticePublisher {
  public:
    // `korMoneyHandler` may be null while no cash engine is wired; Start and Stop then
    // register nothing and say so in the log.
    NoticePublisher(LoggerRepository& logger, SystemLogEvents& syslogMng, NoticeSender& sender,
                    NoticeSource* korMoneyHandler);
    NoticePublisher(const NoticePublisher&) = delete;
    NoticePublisher& operator=(const NoticePublisher&) = delete;

    // Registers the seven notice operations with the engine, then starts the engine.
    void Start();
    // Clears the seven registrations, then stops the engine: the stopped cash status is
    // stored but not published.
    void Stop();

    void NoticeIndata(const KorContext& ctx, const StatusIndata& data);
    void NoticeOutdata(const KorContext& ctx, const StatusOutdata& data);
    void NoticeCollectdata(const KorContext& ctx, const StatusCollectData& data);
    void NoticeAmountData(const KorContext& ctx, const StatusAmount& data);
    void NoticeStatusdata(const KorContext& ctx, const StatusCash& data);
    void NoticeReportStatusdata(const KorContext& ctx, const StatusReport& data);
    void NoticeExchangeStatusdata(const KorContext& ctx, const StatusExchange& data);

  private:
    // Sends `data` on topics::kMoney/`topicName`; system-log event `successEvent`, or the
    // one after it when the notice could not be sent.
    template <class T>
    void publish(const KorContext& ctx, const T& data, const char* topicName, int64_t successEvent);

    LoggerRepository& logger;
    SystemLogEvents& syslogMng;
    NoticeSender& sender;
    NoticeSource* korMoneyHandler;
};

std::unique_ptr<NoticePublisher> NewNoticePublisher(LoggerRepository& logger,
                                                    SystemLogEvents& syslogMng,
                                                    NoticeSender& sender,
                                                    NoticeSource* korMoneyHandler);
