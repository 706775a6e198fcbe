/*
 * Connects the cash engine's notice callbacks to the MQTT notice sender and records each outcome
 * as a system-log event. The engine calls a registered callback, which forwards to the matching
 * Notice method; that method picks the topic name and event number and leaves the rest to publish.
 * The Notice methods use only the sender and the system log, so they also work when no engine is
 * wired. Start and Stop are mirror images around the engine's own start and stop.
 */
#include "interfaces/notice_publisher.h"

#include <fmt/core.h>

// Members and parameters share their names. In this list the outer name is the member and the
// inner one the parameter; inside a constructor body the bare name would mean the parameter.
NoticePublisher::NoticePublisher(LoggerRepository& logger, SystemLogEvents& syslogMng,
                                 NoticeSender& sender, NoticeSource* korMoneyHandler)
    : logger(logger), syslogMng(syslogMng), sender(sender), korMoneyHandler(korMoneyHandler) {}

void NoticePublisher::Start() {
    const KorContext ctx = NewKorContext();
    if (korMoneyHandler == nullptr) {
        logger.Warn("【{}】controller Start: no cash engine wired, no notice registered",
                    ctx.GetUniqueKey());
        return;
    }
    logger.Info("【{}】controller Start", ctx.GetUniqueKey());
    NoticeSource& engine = *korMoneyHandler;
    // Registration comes before engine.Start, so a notice raised while the engine starts already
    // has a receiver. The callbacks capture this, so the publisher must outlive their
    // registration.
    engine.RegisterCallbackNoticeIndata(
        [this](const KorContext& c, const StatusIndata& d) { NoticeIndata(c, d); });
    engine.RegisterCallbackNoticeOutdata(
        [this](const KorContext& c, const StatusOutdata& d) { NoticeOutdata(c, d); });
    engine.RegisterCallbackNoticeCollectdata(
        [this](const KorContext& c, const StatusCollectData& d) { NoticeCollectdata(c, d); });
    engine.RegisterCallbackNoticeAmountData(
        [this](const KorContext& c, const StatusAmount& d) { NoticeAmountData(c, d); });
    engine.RegisterCallbackNoticeStatusdata(
        [this](const KorContext& c, const StatusCash& d) { NoticeStatusdata(c, d); });
    engine.RegisterCallbackNoticeReportStatusdata(
        [this](const KorContext& c, const StatusReport& d) { NoticeReportStatusdata(c, d); });
    engine.RegisterCallbackNoticeExchangeStatusdata(
        [this](const KorContext& c, const StatusExchange& d) { NoticeExchangeStatusdata(c, d); });
    engine.Start();
}

void NoticePublisher::Stop() {
    const KorContext ctx = NewKorContext();
    if (korMoneyHandler == nullptr) {
        logger.Warn("【{}】controller Stop: no cash engine wired", ctx.GetUniqueKey());
        return;
    }
    logger.Info("【{}】controller Stop", ctx.GetUniqueKey());
    NoticeSource& engine = *korMoneyHandler;
    // Cleared before engine.Stop, so notices raised during the stop are not published. A notice
    // type added in Start needs its counterpart here, or the engine would keep a callback into
    // this object.
    engine.RegisterCallbackNoticeIndata(nullptr);
    engine.RegisterCallbackNoticeOutdata(nullptr);
    engine.RegisterCallbackNoticeCollectdata(nullptr);
    engine.RegisterCallbackNoticeAmountData(nullptr);
    engine.RegisterCallbackNoticeStatusdata(nullptr);
    engine.RegisterCallbackNoticeReportStatusdata(nullptr);
    engine.RegisterCallbackNoticeExchangeStatusdata(nullptr);
    engine.Stop();
}

template <class T>
void NoticePublisher::publish(const KorContext& ctx, const T& data, const char* topicName,
                              int64_t successEvent) {
    // For "notice_indata" this gives topics::kMoney followed by "/notice_indata".
    const std::string topic = fmt::format("{}/{}", topics::kMoney, topicName);
    // The sender has logged the cause; a lost notice must not be reported as sent.
    const bool sent = sender.Send(ctx, data, topic).empty();
    // Event numbers come in pairs, success and then failure: notice_indata reports 31 when sent
    // and 32 when not. A new notice must therefore keep the number after its own free. Success
    // means that the text was queued for publishing, not that the broker has received it.
    syslogMng.NoticeSystemLog(sent ? successEvent : successEvent + 1, "", kSyslogLogData);
}

void NoticePublisher::NoticeIndata(const KorContext& ctx, const StatusIndata& data) {
    publish(ctx, data, "notice_indata", 31);
}

void NoticePublisher::NoticeOutdata(const KorContext& ctx, const StatusOutdata& data) {
    publish(ctx, data, "notice_outdata", 33);
}

void NoticePublisher::NoticeCollectdata(const KorContext& ctx, const StatusCollectData& data) {
    publish(ctx, data, "notice_collectdata", 35);
}

void NoticePublisher::NoticeAmountData(const KorContext& ctx, const StatusAmount& data) {
    publish(ctx, data, "notice_amount", 37);
}

void NoticePublisher::NoticeStatusdata(const KorContext& ctx, const StatusCash& data) {
    publish(ctx, data, "notice_status_cash", 39);
}

void NoticePublisher::NoticeReportStatusdata(const KorContext& ctx, const StatusReport& data) {
    publish(ctx, data, "notice_report_status", 41);
}

void NoticePublisher::NoticeExchangeStatusdata(const KorContext& ctx, const StatusExchange& data) {
    // The pair here is 45 and 46; it does not follow 41 in the steps of two used by the notices
    // above, so the number cannot be worked out from the order of the methods.
    publish(ctx, data, "notice_status_exchange", 45);
}

std::unique_ptr<NoticePublisher> NewNoticePublisher(LoggerRepository& logger,
                                                    SystemLogEvents& syslogMng,
                                                    NoticeSender& sender,
                                                    NoticeSource* korMoneyHandler) {
    // A null engine is passed on unchecked, because Start and Stop test for it themselves.
    return std::make_unique<NoticePublisher>(logger, syslogMng, sender, korMoneyHandler);
}
