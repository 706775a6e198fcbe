#pragma once

// The part of the cash engine that the notice publisher drives: the seven notice
// callbacks the engine calls when it publishes, and the engine's start and stop.

#include <functional>

#include "domain/kor_context.h"
#include "domain/status_records.h"

using NoticeIndataCallback = std::function<void(const KorContext&, const StatusIndata&)>;
using NoticeOutdataCallback = std::function<void(const KorContext&, const StatusOutdata&)>;
using NoticeCollectdataCallback = std::function<void(const KorContext&, const StatusCollectData&)>;
using NoticeAmountDataCallback = std::function<void(const KorContext&, const StatusAmount&)>;
using NoticeStatusdataCallback = std::function<void(const KorContext&, const StatusCash&)>;
using NoticeReportStatusdataCallback = std::function<void(const KorContext&, const StatusReport&)>;
using NoticeExchangeStatusdataCallback =
    std::function<void(const KorContext&, const StatusExchange&)>;

// Threading: the publisher registers and clears the callbacks from the start-up and
// shutdown thread; the engine calls them from the tasks that process device notices.
class NoticeSource {
  public:
    virtual ~NoticeSource() = default;

    // An empty callback clears the registration; nothing is published through it then.
    virtual void RegisterCallbackNoticeIndata(NoticeIndataCallback callback) = 0;
    virtual void RegisterCallbackNoticeOutdata(NoticeOutdataCallback callback) = 0;
    virtual void RegisterCallbackNoticeCollectdata(NoticeCollectdataCallback callback) = 0;
    virtual void RegisterCallbackNoticeAmountData(NoticeAmountDataCallback callback) = 0;
    virtual void RegisterCallbackNoticeStatusdata(NoticeStatusdataCallback callback) = 0;
    virtual void RegisterCallbackNoticeReportStatusdata(
        NoticeReportStatusdataCallback callback) = 0;
    virtual void RegisterCallbackNoticeExchangeStatusdata(
        NoticeExchangeStatusdataCallback callback) = 0;

    // Start publishes the initial cash status; Stop stores the stopped one.
    virtual void Start() = 0;
    virtual void Stop() = 0;
};
