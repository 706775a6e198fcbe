#pragma once

// System-log events: an event number becomes a notice to the terminal's system-log
// service.
//
// Threading: NoticeSystemLog may be called from any thread. The event table is built by
// the constructor and only read afterwards; the clock must be safe to call from any
// thread. Publishing only queues the message (MqttRepository::Publish); nothing blocks or
// waits for an answer.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "domain/handler/mqtt_repository.h"
#include "domain/notice_system_log_info.h"
#include "domain/topics.h"
#include "pkg/lib/date_time.h"

// The log data of every event the handlers and the start-up raise.
inline constexpr const char* kSyslogLogData = "入出金管理";

// One row of the event table.
struct SyslogInfo {
    int64_t EventType = 0;
    std::string EventCode;
    std::string EventName;
    std::string LogLebel;
};

class SystemLogEvents {
  public:
    virtual ~SystemLogEvents() = default;
    // deviceNo is not used; callers pass an empty one. An event without a row still sends
    // a notice, with empty level, code and name.
    virtual void NoticeSystemLog(int64_t logType, const std::string& deviceNo,
                                 const std::string& logData) = 0;
    // The same notice, to be published by the caller (with what must follow it at once).
    virtual OutgoingMessage SystemLogMessage(int64_t logType, const std::string& deviceNo,
                                             const std::string& logData) = 0;
};

// The event rows in search order.
std::vector<SyslogInfo> initialSyslogInfo();

// The notice of one event at local time `now`, and its two parts.
NoticeSystemLogTime BuildSystemLogTime(const lib::LocalTime& now);
NoticeSystemLogEvent BuildSystemLogEvent(const SyslogInfo& event, const std::string& logData);
NoticeSystemLogInfo BuildSystemLogNotice(const SyslogInfo& event, const lib::LocalTime& now,
                                         const std::string& logData);

using LocalClock = std::function<lib::LocalTime()>;

// `mqtt` (the main connection) must outlive the manager.
std::unique_ptr<SystemLogEvents> NewSyslogManager(MqttRepository& mqtt,
                                                  LocalClock clock = lib::Now);
