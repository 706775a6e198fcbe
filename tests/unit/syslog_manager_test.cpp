/*
 * Checks the notices that a system log manager publishes for numbered events. The event selects a
 * table row with level, code and summary, an injected clock supplies the date and time as packed
 * integers, and the caller's text goes along unchanged. The tests compare the published body, the
 * decoded notice and the result of the builder, and check that a message made from prepared parts
 * reads like one encoded in one go.
 */
#include "usecases/syslog_manager.h"

#include <gtest/gtest.h>

#include "domain/json_mapping.h"
#include "support/fake_mqtt.h"

namespace {

lib::LocalTime fixedTime() {
    // The seventh value is the milliseconds: 9:05:03 and 45 ms become 90503045 in the notices,
    // with no leading zero for the hour.
    return lib::LocalTime{2024, 3, 7, 9, 5, 3, 45, 45123};
}

NoticeSystemLogInfo sendOne(int64_t event, const std::string& logData = "入出金管理") {
    // A fresh broker for each call, so the one publication found belongs to this event.
    FakeMqtt mqtt;
    NewSyslogManager(mqtt, fixedTime)->NoticeSystemLog(event, "", logData);
    const auto published = mqtt.Published();
    EXPECT_EQ(published.size(), 1u);
    NoticeSystemLogInfo notice;
    // EXPECT does not stop the function, and ASSERT cannot be used where a value is returned, so
    // this guards the access to the first entry.
    if (published.empty()) return notice;
    EXPECT_EQ(published[0].topic, "/norva/function/syslog/request_log");
    EXPECT_TRUE(json::Decode(published[0].body, notice).Ok()) << published[0].body;
    return notice;
}

TEST(SystemLogEvents, NoticeCarriesEventAndLocalTime) {
    FakeMqtt mqtt;
    NewSyslogManager(mqtt, fixedTime)->NoticeSystemLog(1, "", "1.0.0.0");
    ASSERT_EQ(mqtt.Published().size(), 1u);
    // Compared as text, which also fixes the order of the keys. The last part needs the delimiter
    // x because the summary ends in a bracket and a quote, which would close a plain raw string.
    EXPECT_EQ(mqtt.Published()[0].body,
              R"({"generateDate":20240307,"generateTime":90503045,"forceEncrypt":false,)"
              R"("logLevel":"DEBUG","requestId":"KRMY0001",)"
              R"x("logSummary":"サービス開始(入出金管理)","logData":"1.0.0.0"})x");
}

TEST(SystemLogEvents, EventRows) {
    // Events 61 and 0 have no row: their notice is still sent, with empty level, code and summary.
    // Events 45 and 46 share a code, so a code alone does not identify an event.
    const struct {
        int64_t event;
        const char* level;
        const char* code;
        const char* summary;
    } cases[] = {
        {2, "FATAL", "KRMY0002", "サービス開始失敗(入出金管理)"},
        {3, "DEBUG", "KRMY0003", "サービス停止(入出金管理)"},
        {6, "FATAL", "KRMY101", "入出金制御 初期補充要求"},
        {30, "FATAL", "KRMY125", "入出金制御 システム動作モード変更要求"},
        {44, "ERROR", "KRMY0311", "システム動作モード遷移通知失敗"},
        {45, "DEBUG", "KRMY0313", "両替ステータス通知成功"},
        {46, "ERROR", "KRMY0313", "両替ステータス通知失敗"},
        {49, "DEBUG", "KRMY128", "硬貨カセット操作要求"},
        {50, "DEBUG", "KRMY129", "硬貨カセット操作要求"},
        {59, "DEBUG", "KRMY0321", "精査モード要求"},
        {60, "FATAL", "KRMY0322", "精査モード要求"},
        {61, "", "", ""},
        {0, "", "", ""},
    };
    for (const auto& c : cases) {
        const NoticeSystemLogInfo notice = sendOne(c.event);
        EXPECT_EQ(notice.Event.LogLevel, c.level) << c.event;
        EXPECT_EQ(notice.Event.RequestId, c.code) << c.event;
        EXPECT_EQ(notice.Event.LogSummary, c.summary) << c.event;
        // The log data comes from the caller and not from the row, so it is there for unknown
        // events too.
        EXPECT_EQ(notice.Event.LogData, "入出金管理") << c.event;
        EXPECT_FALSE(notice.Event.ForceEncrypt);
    }
}

// The usual notices reuse each event's encoded part: the text is still the whole notice
// encoded at once, for every row, an unknown event and midnight sharp.
TEST(SystemLogEvents, UsualNoticesReadAsTheWholeNoticeEncoded) {
    for (const lib::LocalTime& time : {fixedTime(), lib::LocalTime{2024, 1, 1, 0, 0, 0, 0, 0}}) {
        FakeMqtt mqtt;
        // One manager serves all rows, so a prepared part that leaked from one event into the next
        // would show.
        const auto manager = NewSyslogManager(mqtt, [time] { return time; });
        auto rows = initialSyslogInfo();
        // 999 has no row; its expected text is built from an empty row below.
        rows.push_back({999, "", "", ""});
        for (const SyslogInfo& row : rows) {
            const std::string expected = json::Encode(BuildSystemLogNotice(
                row.EventType == 999 ? SyslogInfo{} : row, time, kSyslogLogData));
            EXPECT_EQ(manager->SystemLogMessage(row.EventType, "", kSyslogLogData).body, expected)
                << row.EventType;
        }
    }
}

TEST(SystemLogEvents, TablePairsEverySuccessWithAFailure) {
    const auto table = initialSyslogInfo();
    EXPECT_EQ(table.size(), 60u);
    // Steps over pairs: rows 0 and 1, then 2 and 3, up to 58 and 59. The first of each pair must
    // have the DEBUG level; the level of the second is left open.
    for (std::size_t i = 0; i + 1 < table.size(); i += 2) {
        EXPECT_EQ(table[i].EventType + 1, table[i + 1].EventType);
        EXPECT_EQ(table[i].LogLebel, "DEBUG");
    }
}

TEST(SystemLogEvents, TimeNumbers) {
    const struct {
        lib::LocalTime time;
        int64_t date;
        int64_t clock;
    } cases[] = {
        {{2024, 3, 7, 9, 5, 3, 45, 0}, 20240307, 90503045},
        {{2023, 12, 31, 23, 59, 59, 999, 0}, 20231231, 235959999},
        {{2024, 1, 1, 0, 0, 0, 7, 0}, 20240101, 7},
    };
    // The date is year * 10000 + month * 100 + day, so 7 March 2024 gives 20240307; 7 ms after
    // midnight gives a time of just 7.
    for (const auto& c : cases) {
        const auto notice = BuildSystemLogNotice(SyslogInfo{}, c.time, "");
        EXPECT_EQ(notice.Time.GenerateDate, c.date);
        EXPECT_EQ(notice.Time.GenerateTime, c.clock);
    }
    // Midnight sharp: the time is 0 and left out.
    const auto midnight = BuildSystemLogNotice(SyslogInfo{}, {2024, 1, 1, 0, 0, 0, 0, 0}, "");
    // The zero time is dropped, while the false flag and the empty texts are still written.
    EXPECT_EQ(json::Encode(midnight),
              R"({"generateDate":20240101,"forceEncrypt":false,"logLevel":"",)"
              R"("requestId":"","logSummary":"","logData":""})");
}

}  // namespace
