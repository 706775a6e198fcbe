/*
 * Checks the path of a cash notice from the engine to the broker: the engine calls a registered
 * callback, the publisher encodes the record and sends it to the topic of its kind, and a
 * system-log event tells whether that worked. One table of cases drives both the success and the
 * failure test. A stub engine logs registrations, Start and Stop in a single list, so the tests
 * can check their order as well as their presence. Notices and system-log events travel over
 * separate fake brokers, which keeps the two streams apart.
 */
#include "interfaces/notice_publisher.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "domain/json_mapping.h"
#include "support/fake_logger.h"
#include "support/fake_mqtt.h"

namespace {

// Records what the publisher does to the engine, in order, and keeps the registrations.
class StubEngine : public NoticeSource {
  public:
    void RegisterCallbackNoticeIndata(NoticeIndataCallback cb) override {
        // The null check has to come before the move on the next line, which may leave cb empty.
        // This callback and the status one are stored because the tests or the stub itself call
        // them; the others are just logged.
        note("indata", cb != nullptr);
        indata = std::move(cb);
    }
    void RegisterCallbackNoticeOutdata(NoticeOutdataCallback cb) override {
        note("outdata", cb != nullptr);
    }
    void RegisterCallbackNoticeCollectdata(NoticeCollectdataCallback cb) override {
        note("collectdata", cb != nullptr);
    }
    void RegisterCallbackNoticeAmountData(NoticeAmountDataCallback cb) override {
        note("amount", cb != nullptr);
    }
    void RegisterCallbackNoticeStatusdata(NoticeStatusdataCallback cb) override {
        note("status", cb != nullptr);
        status = std::move(cb);
    }
    void RegisterCallbackNoticeReportStatusdata(NoticeReportStatusdataCallback cb) override {
        note("report", cb != nullptr);
    }
    void RegisterCallbackNoticeExchangeStatusdata(NoticeExchangeStatusdataCallback cb) override {
        note("exchange", cb != nullptr);
    }
    // Like the engine: Start publishes the initial cash status, Stop only when registered.
    void Start() override {
        calls.push_back("Start");
        // The status goes out during Start itself, so a callback registered after Start would miss
        // it.
        if (status) status(KorContext{}, StatusCash{});
    }
    void Stop() override {
        calls.push_back("Stop");
        // A cleared registration leaves this function empty, and then nothing is sent; that is how
        // the test tells whether the publisher cleared its callbacks first.
        if (status) status(KorContext{}, StatusCash{});
    }

    std::vector<std::string> calls;
    NoticeIndataCallback indata;
    NoticeStatusdataCallback status;

  private:
    // A plus stands for a callback being set and a minus for one being cleared with null, so
    // "-status" means the status callback was removed.
    void note(const std::string& name, bool set) { calls.push_back((set ? "+" : "-") + name); }
};

// The system-log notices published so far, as event names "code summary".
std::vector<std::string> events(const FakeMqtt& sysMqtt) {
    std::vector<std::string> out;
    for (const auto& m : sysMqtt.Published()) {
        NoticeSystemLogInfo notice;
        EXPECT_TRUE(json::Decode(m.body, notice).Ok());
        EXPECT_EQ(notice.Event.LogData, "入出金管理");
        out.push_back(notice.Event.RequestId + " " + notice.Event.LogSummary);
    }
    return out;
}

// Takes the expected text from the same table that seeds the system log, so the tests name events
// by number. An unknown number gives a text that makes the failed comparison readable.
std::string eventName(int64_t event) {
    for (const SyslogInfo& row : initialSyslogInfo())
        if (row.EventType == event) return row.EventCode + " " + row.EventName;
    return "no row for event " + std::to_string(event);
}

// The members are built in the order they are declared: sysMqtt must exist before syslog, and
// logger, syslog and sender before pub, which is given all three. Moving pub up would hand it
// objects that are not yet constructed.
struct Publisher {
    explicit Publisher(FakeMqtt& mqtt, NoticeSource* engine = nullptr)
        : sender(mqtt, logger), pub(logger, *syslog, sender, engine) {}
    FakeLogger logger;
    FakeMqtt sysMqtt;
    std::unique_ptr<SystemLogEvents> syslog = NewSyslogManager(sysMqtt);
    NoticeSender sender;
    NoticePublisher pub;
};

struct NoticeCase {
    const char* topic;
    // Event number for a notice that went out; the failure event is the next number, so 31 pairs
    // with 32.
    int64_t successEvent;
    std::function<void(NoticePublisher&, const KorContext&)> call;
    std::string body;
};

// The lambdas capture their record by copy, because they are called after this function has
// returned. The expected body is encoded from the same record, so a case checks routing and
// encoding together.
std::vector<NoticeCase> noticeCases() {
    StatusIndata in;
    in.CashControlId = "IN1";
    StatusOutdata out;
    out.StatusResult = true;
    StatusCollectData collect;
    collect.Amount = 3;
    StatusAmount amount;
    amount.Amount = 16000;
    StatusCash cash;
    cash.StatusReady = true;
    StatusReport report{"S1", kStatusPrintFinished, 1, 1, true};
    StatusExchange exchange;
    exchange.InOutType = 2;
    return {
        {"/kor/selvo/money/notice_indata", 31,
         [=](NoticePublisher& c, const KorContext& x) { c.NoticeIndata(x, in); }, json::Encode(in)},
        {"/kor/selvo/money/notice_outdata", 33,
         [=](NoticePublisher& c, const KorContext& x) { c.NoticeOutdata(x, out); },
         json::Encode(out)},
        {"/kor/selvo/money/notice_collectdata", 35,
         [=](NoticePublisher& c, const KorContext& x) { c.NoticeCollectdata(x, collect); },
         json::Encode(collect)},
        {"/kor/selvo/money/notice_amount", 37,
         [=](NoticePublisher& c, const KorContext& x) { c.NoticeAmountData(x, amount); },
         json::Encode(amount)},
        {"/kor/selvo/money/notice_status_cash", 39,
         [=](NoticePublisher& c, const KorContext& x) { c.NoticeStatusdata(x, cash); },
         json::Encode(cash)},
        {"/kor/selvo/money/notice_report_status", 41,
         [=](NoticePublisher& c, const KorContext& x) { c.NoticeReportStatusdata(x, report); },
         json::Encode(report)},
        {"/kor/selvo/money/notice_status_exchange", 45,
         [=](NoticePublisher& c, const KorContext& x) { c.NoticeExchangeStatusdata(x, exchange); },
         json::Encode(exchange)},
    };
}

TEST(ServiceAssembly, EachNoticeGoesToItsTopicAndReportsSuccess) {
    for (const NoticeCase& c : noticeCases()) {
        // A fresh broker and publisher for each case make the count of one message and one event
        // exact.
        FakeMqtt mqtt;
        Publisher p(mqtt);
        c.call(p.pub, KorContext{});
        const auto published = mqtt.Published();
        ASSERT_EQ(published.size(), 1u) << c.topic;
        EXPECT_EQ(published[0].topic, c.topic);
        EXPECT_EQ(published[0].body, c.body) << c.topic;
        EXPECT_EQ(events(p.sysMqtt), std::vector<std::string>{eventName(c.successEvent)})
            << c.topic;
    }
}

TEST(ServiceAssembly, ANoticeThatCannotBeSentReportsTheFailureEvent) {
    for (const NoticeCase& c : noticeCases()) {
        // The notice broker refuses to publish, while the system log has its own working one, so
        // the failure event can still be read.
        ClosedMqtt mqtt;
        Publisher p(mqtt);
        c.call(p.pub, KorContext{});
        EXPECT_EQ(events(p.sysMqtt), std::vector<std::string>{eventName(c.successEvent + 1)})
            << c.topic;
        EXPECT_TRUE(p.logger.Contains(std::string("noticeSend Send Publish:") + c.topic));
    }
}

TEST(ServiceAssembly, StartRegistersThenStartsStopClearsThenStops) {
    FakeMqtt mqtt;
    StubEngine engine;
    Publisher p(mqtt, &engine);

    p.pub.Start();
    EXPECT_EQ(engine.calls,
              (std::vector<std::string>{"+indata", "+outdata", "+collectdata", "+amount", "+status",
                                        "+report", "+exchange", "Start"}));
    // Exactly one message proves that the status callback was in place before the engine started.
    ASSERT_EQ(mqtt.Published().size(), 1u) << "the engine's initial cash status";
    EXPECT_EQ(mqtt.Published()[0].topic, "/kor/selvo/money/notice_status_cash");

    // A registered callback publishes through the publisher.
    StatusIndata in;
    in.Amount = 500;
    engine.indata(KorContext{}, in);
    ASSERT_EQ(mqtt.Published().size(), 2u);
    EXPECT_EQ(mqtt.Published()[1].body, json::Encode(in));

    // Drops the calls logged by Start, so the next comparison sees just those made by Stop.
    engine.calls.clear();
    p.pub.Stop();
    EXPECT_EQ(engine.calls,
              (std::vector<std::string>{"-indata", "-outdata", "-collectdata", "-amount", "-status",
                                        "-report", "-exchange", "Stop"}));
    EXPECT_EQ(mqtt.Published().size(), 2u) << "the stopped status is not published";
}

// With no engine given, the pointer is null; both calls must get by without it and leave a log
// line.
TEST(ServiceAssembly, WithoutAnEngineStartAndStopOnlySaySo) {
    FakeMqtt mqtt;
    Publisher p(mqtt);
    p.pub.Start();
    p.pub.Stop();
    EXPECT_TRUE(mqtt.Published().empty());
    EXPECT_TRUE(p.logger.Contains("no cash engine wired"));
}

}  // namespace
