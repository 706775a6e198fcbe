/*
 * Turns event numbers into system-log messages with the help of a fixed table of codes, names and
 * levels. The constructor builds the table and encodes the event part of each row once for the
 * usual log data. For each message the time part is encoded anew and the event part is appended,
 * taken from the prepared texts when the row and log data allow it. NoticeSystemLog publishes the
 * result, while SystemLogMessage hands it back to the caller.
 */
#include "usecases/syslog_manager.h"

#include <utility>

#include "domain/json_mapping.h"

namespace {

// A success event and its failure always take neighbouring numbers: addPair with 1 creates row 1
// at level DEBUG and row 2 at `failureLevel`. A new pair therefore needs two free numbers.
void addPair(std::vector<SyslogInfo>& table, int64_t successEvent, const char* successCode,
             const char* failureCode, const char* successName, const char* failureName,
             const char* failureLevel) {
    // The braces fill SyslogInfo by position: number, code, name, level. Reordering its three
    // string fields would still compile and swap the values silently.
    table.push_back({successEvent, successCode, successName, "DEBUG"});
    table.push_back({successEvent + 1, failureCode, failureName, failureLevel});
}

// Both events of the pair carry one name.
void addNamedPair(std::vector<SyslogInfo>& table, int64_t successEvent, const char* successCode,
                  const char* failureCode, const char* name, const char* failureLevel = "FATAL") {
    addPair(table, successEvent, successCode, failureCode, name, name, failureLevel);
}

class SyslogManager : public SystemLogEvents {
  public:
    // An empty clock is replaced by lib::Now, so `clock_` can be called without a check.
    SyslogManager(MqttRepository& mqtt, LocalClock clock)
        : mqtt_(mqtt),
          clock_(clock ? std::move(clock) : LocalClock(lib::Now)),
          table_(initialSyslogInfo()) {
        // Filled in table order, so `usualEvents_[i]` belongs to `table_[i]`. SystemLogMessage
        // uses one index for both.
        for (const SyslogInfo& row : table_)
            usualEvents_.push_back(json::Encode(BuildSystemLogEvent(row, kSyslogLogData)));
    }
    SyslogManager(const SyslogManager&) = delete;
    SyslogManager& operator=(const SyslogManager&) = delete;

    void NoticeSystemLog(int64_t logType, const std::string& deviceNo,
                         const std::string& logData) override {
        const OutgoingMessage notice = SystemLogMessage(logType, deviceNo, logData);
        mqtt_.Publish(notice.topic, notice.body);
    }

    // Sent ahead of every result: the event's part is encoded once, for the usual log data.
    OutgoingMessage SystemLogMessage(int64_t logType, const std::string& /*deviceNo*/,
                                     const std::string& logData) override {
        // The clock is read for each message, so this part cannot be prepared in advance as the
        // event part is.
        std::string text = json::Encode(BuildSystemLogTime(clock_()));
        const std::size_t row = find(logType);
        // The row test comes first because an unknown event yields the table's size, which is past
        // the end of `usualEvents_`. The log data is compared by content, so an equal text from
        // elsewhere also takes the prepared one.
        if (row < table_.size() && logData == kSyslogLogData) {
            json::AppendMembers(text, usualEvents_[row]);
        } else {
            // Reached for an unknown event or for other log data; `rowAt` then supplies either the
            // real row or an empty one.
            json::AppendMembers(text, json::Encode(BuildSystemLogEvent(rowAt(row), logData)));
        }
        return {topics::kSyslogRequest, std::move(text)};
    }

  private:
    // The row's index, or the table's size when no row has the event.
    std::size_t find(int64_t logType) const {
        // A linear search, since the rows are not sorted by number. If a number were entered
        // twice, the first row would win.
        std::size_t row = 0;
        while (row < table_.size() && table_[row].EventType != logType) ++row;
        return row;
    }
    const SyslogInfo& rowAt(std::size_t row) const {
        // Static because a reference is returned: a local object would be gone when the caller
        // reads it.
        static const SyslogInfo unknown{};
        return row < table_.size() ? table_[row] : unknown;
    }

    MqttRepository& mqtt_;
    const LocalClock clock_;
    // Const after construction, which lets several threads search it without a lock.
    const std::vector<SyslogInfo> table_;
    std::vector<std::string> usualEvents_;  // per row, with kSyslogLogData
};

}  // namespace

// Thirty pairs give the sixty rows reserved below, covering events 1 to 60 without a gap or a
// repeat. The reserve only avoids regrowth; more rows may be added.
std::vector<SyslogInfo> initialSyslogInfo() {
    std::vector<SyslogInfo> table;
    table.reserve(60);
    addPair(table, 1, "KRMY0001", "KRMY0002", "サービス開始(入出金管理)",
            "サービス開始失敗(入出金管理)", "FATAL");
    addPair(table, 3, "KRMY0003", "KRMY0004", "サービス停止(入出金管理)",
            "サービス停止失敗(入出金管理)", "FATAL");
    addNamedPair(table, 5, "KRMY100", "KRMY101", "入出金制御 初期補充要求");
    addNamedPair(table, 7, "KRMY102", "KRMY103", "入出金制御 両替要求");
    addNamedPair(table, 9, "KRMY104", "KRMY105", "入出金制御 追加補充要求");
    addNamedPair(table, 11, "KRMY106", "KRMY107", "入出金制御 回収要求");
    addNamedPair(table, 13, "KRMY108", "KRMY109", "入出金制御 現在枚数変更要求");
    addNamedPair(table, 15, "KRMY110", "KRMY111", "入出金制御 現金入出金機制御ステータス要求");
    addNamedPair(table, 17, "KRMY112", "KRMY113", "入出金制御 取引入金要求");
    addNamedPair(table, 19, "KRMY114", "KRMY115", "入出金制御 取引出金要求");
    addNamedPair(table, 21, "KRMY116", "KRMY117", "入出金制御 有高枚数要求");
    addNamedPair(table, 23, "KRMY118", "KRMY119", "入出金制御 入出金レポート印刷要求");
    addNamedPair(table, 25, "KRMY120", "KRMY121", "入出金制御 売上金情報要求");
    addNamedPair(table, 27, "KRMY122", "KRMY123", "入出金制御 入出金データクリア要求");
    addNamedPair(table, 29, "KRMY124", "KRMY125", "入出金制御 システム動作モード変更要求");
    // The numbers jump from 30 to 47 here and return to 31 further down, so a row's position says
    // nothing about its event number.
    addNamedPair(table, 47, "KRMY126", "KRMY127", "入出金制御 保守業務モード要求成功");
    // Here the failure is logged at DEBUG as well, instead of the default FATAL.
    addNamedPair(table, 49, "KRMY128", "KRMY129", "硬貨カセット操作要求", "DEBUG");
    addNamedPair(table, 53, "KRMY130", "KRMY131", "入出金制御 金庫情報取得要求");
    addNamedPair(table, 55, "KRMY132", "KRMY133", "入出金制御 金銭設定登録要求");
    addNamedPair(table, 57, "KRMY134", "KRMY135", "入出金制御 金銭設定取得要求");
    addNamedPair(table, 31, "KRMY301", "KRMY302", "入出金制御 入金データ通知");
    addNamedPair(table, 33, "KRMY303", "KRMY304", "入出金制御 出金データ通知");
    addNamedPair(table, 35, "KRMY305", "KRMY306", "入出金制御 回収データ通知");
    addNamedPair(table, 37, "KRMY307", "KRMY308", "入出金制御 有高データ通知");
    addNamedPair(table, 39, "KRMY309", "KRMY310", "入出金制御 現金入出金機制御ステータス通知");
    addNamedPair(table, 41, "KRMY311", "KRMY312", "入出金制御 入出金レポート印刷ステータス通知");
    // Uses addPair directly because success and failure have names of their own.
    addPair(table, 43, "KRMY0310", "KRMY0311", "システム動作モード遷移通知成功",
            "システム動作モード遷移通知失敗", "ERROR");
    // Both events of this pair share one code.
    addPair(table, 45, "KRMY0313", "KRMY0313", "両替ステータス通知成功", "両替ステータス通知失敗",
            "ERROR");
    addNamedPair(table, 51, "KRMY0319", "KRMY0320", "逆両替算出要求");
    addNamedPair(table, 59, "KRMY0321", "KRMY0322", "精査モード要求");
    return table;
}

NoticeSystemLogTime BuildSystemLogTime(const lib::LocalTime& now) {
    NoticeSystemLogTime time;
    // Packs the date into decimal digits: 5 March 2024 becomes 20240000 + 300 + 5 = 20240305.
    time.GenerateDate = int64_t{now.Year} * 10000 + now.Month * 100 + now.Day;
    // Packs the time the same way, down to milliseconds: 14:07:09.045 goes 1407, 140709,
    // 140709045. Leading zeros are lost, so 00:05:00.000 becomes 500000.
    time.GenerateTime =
        ((int64_t{now.Hour} * 100 + now.Minute) * 100 + now.Second) * 1000 + now.Millisecond;
    return time;
}

// The row's code travels as RequestId and its name as LogSummary. An empty row simply yields empty
// texts.
NoticeSystemLogEvent BuildSystemLogEvent(const SyslogInfo& event, const std::string& logData) {
    NoticeSystemLogEvent notice;
    notice.ForceEncrypt = false;
    notice.LogLevel = event.LogLebel;
    notice.RequestId = event.EventCode;
    notice.LogSummary = event.EventName;
    notice.LogData = logData;
    return notice;
}

// Joins the two parts as one record. SystemLogMessage combines the same parts as encoded text
// without coming through here, so a change to the composition concerns both places.
NoticeSystemLogInfo BuildSystemLogNotice(const SyslogInfo& event, const lib::LocalTime& now,
                                         const std::string& logData) {
    return {BuildSystemLogTime(now), BuildSystemLogEvent(event, logData)};
}

std::unique_ptr<SystemLogEvents> NewSyslogManager(MqttRepository& mqtt, LocalClock clock) {
    return std::make_unique<SyslogManager>(mqtt, std::move(clock));
}
