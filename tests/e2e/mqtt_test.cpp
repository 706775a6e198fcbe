/*
 * Runs MqttAdapter, and at the end MqttClient alone, against a real broker. A second client
 * publishes, the adapter passes the message to a handler on its own threads, and the test waits
 * for the entry this leaves in an Inbox or for a line in the FakeLogger; the log texts are
 * therefore part of what is checked. Result topics also pass a wait lookup, which drops answers
 * nobody waits for. Since handlers run concurrently, a test that expects something not to arrive
 * first waits for a later message or a log line.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "domain/kor_context.h"
#include "domain/request_header.h"
#include "infrastructure/connection_shutdown.h"
#include "infrastructure/mqtt_adapter.h"
#include "support/broker.h"
#include "support/fake_logger.h"
#include "support/test_mqtt_client.h"
#include "support/timing.h"
#include "usecases/wait_manager.h"

namespace {

using testing_support::Eventually;

using namespace std::chrono_literals;
using testing_support::Broker;
using testing_support::TestMqttClient;

// Bodies received by handlers, with a bounded wait.
class Inbox {
  public:
    // The returned closure keeps this and its own copy of the tag, so the Inbox must outlive the
    // adapter that holds it. Handler("a") called with body "1" stores "a:1", the form WaitFor and
    // Count look for.
    MqttRepository::Handler Handler(const std::string& tag) {
        return [this, tag](const std::string& body) {
            {
                std::lock_guard lock(mutex_);
                items_.push_back(tag + ":" + body);
            }
            // Notified after the lock is released, so a woken waiter does not run straight into a
            // held mutex.
            cv_.notify_all();
        };
    }
    // The condition is tested before sleeping, so an item that arrived earlier returns true at
    // once. False means the timeout passed without it.
    bool WaitFor(const std::string& item, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] { return count(item) > 0; });
    }
    int Count(const std::string& item) {
        std::lock_guard lock(mutex_);
        return count(item);
    }

  private:
    // Expects mutex_ to be held by the caller. WaitFor uses this one because Count would lock the
    // same non-recursive mutex a second time.
    int count(const std::string& item) const {
        return static_cast<int>(std::count(items_.begin(), items_.end(), item));
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> items_;
};

// Counts lines, not occurrences: a line that holds the text twice adds one.
int countLines(const FakeLogger& logger, const std::string& text) {
    int n = 0;
    for (const auto& line : logger.Lines())
        if (line.find(text) != std::string::npos) ++n;
    return n;
}

// Owns the broker, the log and the inbox for one test. Adapters are locals of the test body and so
// are destroyed before these members, which their handlers refer to.
class MqttAdapterTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(broker.Started()) << broker.LogPath(); }

    // A connection that does not open is recorded as a failure, but the adapter is returned all
    // the same, so the caller always has an object to work with. An empty lookup is the default.
    std::unique_ptr<MqttAdapter> connect(MqttAdapter::WaitLookup lookup = {}) {
        auto mqtt = NewMqttAdapter(logger, broker.Host(), broker.Port(), "kor_money", lookup);
        EXPECT_TRUE(mqtt->WaitConnectionOpen(10s));
        return mqtt;
    }
    // Publishes from a second client and waits until the broker has it.
    void publish(const std::string& topic, const std::string& body) {
        // Every call uses a new connection. Because it returns only when the broker has the
        // message, successive calls still reach the broker in the order they were made. A failed
        // ASSERT leaves this helper, not the test that called it.
        TestMqttClient peer(broker.Host(), broker.Port());
        ASSERT_TRUE(peer.Connected());
        ASSERT_TRUE(peer.Publish(topic, body));
    }

    Broker broker;
    FakeLogger logger;
    Inbox inbox;
};

TEST_F(MqttAdapterTest, TopicsSurviveABrokerThatIsLateAndThatRestarts) {
    // Stopped before the adapter exists, so both topics are subscribed with no connection and can
    // only reach the broker through the later connect.
    broker.Stop();
    auto mqtt = NewMqttAdapter(logger, broker.Host(), broker.Port(), "kor_money");
    mqtt->Subscribe("/t/a", inbox.Handler("a"));
    mqtt->Subscribe("/t/b", inbox.Handler("b"));
    EXPECT_FALSE(mqtt->InConnectionOpen());

    ASSERT_TRUE(broker.Start());
    ASSERT_TRUE(mqtt->WaitConnectionOpen(10s));
    // One line per topic, so 2 means both are in place. Publishing before that could lose the
    // message, as the broker would have no subscriber for it.
    ASSERT_TRUE(
        Eventually([&] { return countLines(logger, "connectHandler client.Subscribe OK,") == 2; }));
    publish("/t/a", "1");
    EXPECT_TRUE(inbox.WaitFor("a:1"));

    broker.Stop();
    ASSERT_TRUE(Eventually([&] { return !mqtt->InConnectionOpen(); }));
    EXPECT_TRUE(Eventually(
        [&] { return logger.Contains("[WARN ] (MQTT EVENT) Broker Connect lost  IN"); }));
    EXPECT_TRUE(logger.Contains("[DEBUG] Unsubscribe:/t/a"));
    // Unsubscribing while down fails and keeps the topic for the next connect.
    mqtt->Unsubscribe("/t/b");
    EXPECT_TRUE(logger.Contains("[ERROR] (MQTT) Unsubscribe Error:/t/b, "));

    ASSERT_TRUE(broker.Start());
    ASSERT_TRUE(mqtt->WaitConnectionOpen(10s));
    // The count runs on: 2 from the first connect and 2 from this one. Had the failed unsubscribe
    // dropped /t/b, it would stop at 3.
    ASSERT_TRUE(
        Eventually([&] { return countLines(logger, "connectHandler client.Subscribe OK,") == 4; }));
    publish("/t/a", "2");
    publish("/t/b", "3");
    EXPECT_TRUE(inbox.WaitFor("a:2"));
    EXPECT_TRUE(inbox.WaitFor("b:3"));

    // Connected: unsubscribe succeeds and the topic is forgotten.
    mqtt->Unsubscribe("/t/b");
    EXPECT_TRUE(logger.Contains("[INFO ] (MQTT) Unsubscribe Success:/t/b"));
    // "4" goes out before "5", so once a:5 is in the inbox, a delivery to /t/b would already have
    // reached the adapter.
    publish("/t/b", "4");
    publish("/t/a", "5");
    EXPECT_TRUE(inbox.WaitFor("a:5"));
    EXPECT_EQ(inbox.Count("b:4"), 0);
}

TEST_F(MqttAdapterTest, SubscribeWhileConnectedIsReadyWhenItReturnsAndKeepsTheFirstHandler) {
    auto mqtt = connect();
    mqtt->Subscribe("/t/x", inbox.Handler("first"));
    EXPECT_TRUE(logger.Contains("[INFO ] (MQTT) Subscribe Success:/t/x"));
    // An unchanged number of lines shows that the second Subscribe for the same topic did nothing
    // that is logged, neither a new subscription nor an error.
    const size_t lines = logger.Lines().size();
    mqtt->Subscribe("/t/x", inbox.Handler("second"));
    EXPECT_EQ(logger.Lines().size(), lines);

    // No wait is needed here, unlike after a reconnect: the success line was already there when
    // Subscribe returned.
    publish("/t/x", "m");
    EXPECT_TRUE(inbox.WaitFor("first:m"));
    EXPECT_EQ(inbox.Count("second:m"), 0);
    EXPECT_TRUE(logger.Contains("[INFO ] [Recv](MQTT)/t/x,m"));
}

TEST_F(MqttAdapterTest, ABlockedHandlerDoesNotHoldBackTheNextMessage) {
    auto mqtt = connect();
    std::mutex mutex;
    std::condition_variable cv;
    bool released = false;
    mqtt->Subscribe("/t/slow", [&](const std::string& body) {
        if (body == "block") {
            std::unique_lock lock(mutex);
            // The limit keeps a failed test from hanging. At 20 seconds it is longer than the 5
            // seconds WaitFor allows below, so the handler cannot come free by itself while "next"
            // is awaited.
            cv.wait_for(lock, 20s, [&] { return released; });
        }
        inbox.Handler("slow")(body);
    });

    publish("/t/slow", "block");
    publish("/t/slow", "next");
    EXPECT_TRUE(inbox.WaitFor("slow:next"));
    // "block" was sent first and is still missing, so "next" has overtaken it while its handler
    // was blocked.
    EXPECT_EQ(inbox.Count("slow:block"), 0);
    {
        // The flag changes under the mutex, so the handler cannot test it, miss the notification
        // and then go to sleep.
        std::lock_guard lock(mutex);
        released = true;
    }
    cv.notify_all();
    EXPECT_TRUE(inbox.WaitFor("slow:block"));
}

TEST_F(MqttAdapterTest, TopicsSubscribedInOrderAreHandledInArrivalOrderAndHoldBackNothingElse) {
    auto mqtt = connect();
    std::mutex mutex;
    std::vector<std::string> events;
    auto record = [&](const std::string& event) {
        std::lock_guard lock(mutex);
        events.push_back(event);
    };
    // The order holds across all topics subscribed this way, not just within one: the handler of
    // /t/end must not begin while the one of /t/start is still asleep.
    mqtt->SubscribeInOrder("/t/start", [&](const std::string& body) {
        record("start " + body);
        std::this_thread::sleep_for(300ms);  // long enough for the next one to overtake
        record("start " + body + " done");
    });
    mqtt->SubscribeInOrder("/t/end", [&](const std::string& body) { record("end " + body); });
    mqtt->Subscribe("/t/other", [&](const std::string& body) { record("other " + body); });

    publish("/t/start", "1");
    publish("/t/end", "1");
    publish("/t/other", "1");
    ASSERT_TRUE(Eventually([&] {
        // Four events are due: two from start, one from end and one from other.
        std::lock_guard lock(mutex);
        return events.size() == 4;
    }));
    std::lock_guard lock(mutex);
    // Gives an event's position, or the size of the list if it is absent, and needs the lock taken
    // above. For "start 1, other 1, start 1 done, end 1" the checks below compare 2 with 3 and 1
    // with 2.
    const auto at = [&](const std::string& event) {
        return std::find(events.begin(), events.end(), event) - events.begin();
    };
    EXPECT_LT(at("start 1 done"), at("end 1"));
    EXPECT_LT(at("other 1"), at("start 1 done"));
}

TEST_F(MqttAdapterTest, LateResultsAreDroppedWhileEverythingElsePasses) {
    // Stands in for the registry: only the request "waited" of process "p1" has somebody waiting
    // for it.
    auto mqtt = connect([](const std::string& processId, const std::string& requestId) {
        return processId == "p1" && requestId == "waited";
    });
    const std::string result = "/kor/helper/cashctl/result_in_start";
    const std::string notice = "/kor/helper/cashctl/notice_status";
    const std::string request = "/kor/selvo/money/request_pay_cash";
    // The topic itself serves as the tag, so the inbox entry is topic, colon and body, and one
    // inbox can tell the three topics apart.
    for (const auto& topic : {result, notice, request})
        mqtt->Subscribe(topic, inbox.Handler(topic));

    auto header = [](const std::string& id) {
        return R"({"requestInfo":{"processId":"p1","pcId":"pc","requestId":")" + id + R"("}})";
    };
    // Nested 200,000 levels deep. A reader that called itself once per bracket could exhaust the
    // stack on it.
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    struct Case {
        std::string topic, body;
        bool passes;
    };
    // The rule behind the table: a message is dropped only if it is on a result topic and its
    // header names a request nobody waits for. Empty ids, a missing header, a wrong type or an
    // unreadable body let it pass, and notices and requests are not filtered at all.
    const std::vector<Case> cases = {
        {result, header("late"), false},
        {result, header("waited"), true},
        {result, R"({"requestInfo":{"processId":"","pcId":"","requestId":""}})", true},
        {result, "{}", true},
        {result, "not json", true},
        {result, R"({"requestInfo":{"processId":1}})", true},
        {result, deep, true},
        {result, std::string(100000, '{'), true},
        {notice, header("late"), true},
        {request, header("late"), true},
    };
    for (const auto& c : cases) publish(c.topic, c.body);
    publish(request, "sentinel");

    for (const auto& c : cases) {
        if (!c.passes) continue;
        EXPECT_TRUE(inbox.WaitFor(c.topic + ":" + c.body)) << c.body.substr(0, 80);
    }
    EXPECT_TRUE(inbox.WaitFor(request + ":sentinel"));
    // The receive thread handles messages in order, so the dropped one was decided by now.
    EXPECT_EQ(inbox.Count(result + ":" + header("late")), 0);
    EXPECT_TRUE(logger.Contains("[DEBUG] 待機情報無[p1-late]"));
    EXPECT_FALSE(logger.Contains("[Recv](MQTT)" + result + "," + header("late")));
}

// The registry wired in as the service wires it: a result passes only while its request is
// registered, and leaving the registry lets the next copy of that result drop.
TEST_F(MqttAdapterTest, TheWaitRegistryDecidesWhichResultsPass) {
    auto mqtt = connect();
    std::unique_ptr<WaitManager> waits = NewWaitManager(logger);
    auto lookup = [&waits](const std::string& processId, const std::string& requestId) {
        return waits->GetWaitInfoMqttRecv(processId, requestId);
    };
    // Set before the topic is subscribed, so no result can arrive while the filter is still
    // absent.
    mqtt->SetWaitLookup(lookup);
    const std::string result = "/kor/helper/dbdata/result_get_terminfo_now";
    mqtt->Subscribe(result, inbox.Handler("r"));
    auto body = [](const std::string& id) {
        return R"({"requestInfo":{"processId":"0000abcd","pcId":"pc","requestId":")" + id +
               R"("}})";
    };

    KorContext ctx;
    // Registered before the results are published; otherwise the lookup would find nothing for R1
    // and drop it as well.
    const WaitInfo waited = waits->MakeWaitInfo(ctx, "0000abcd", "R1", "{}");
    // Sent ahead of R1, so that its fate is settled by the time R1 arrives and the count of 0
    // below means something.
    publish(result, body("nobody"));
    publish(result, body("R1"));
    EXPECT_TRUE(inbox.WaitFor("r:" + body("R1")));
    EXPECT_EQ(inbox.Count("r:" + body("nobody")), 0);
    EXPECT_TRUE(logger.Contains("[DEBUG] 待機情報無[0000abcd-nobody]"));

    waits->DelWaitInfo(ctx, waited.ProcessId, waited.RequestId);
    publish(result, body("R1"));
    // A message that is dropped leaves nothing in the inbox to wait for, so the log line shows
    // that the second copy has been judged. The count then still stands at 1, from the first copy.
    EXPECT_TRUE(Eventually([&] { return logger.Contains("待機情報無[0000abcd-R1]"); }));
    EXPECT_EQ(inbox.Count("r:" + body("R1")), 1);
}

TEST_F(MqttAdapterTest, PolledTopicsAreNotLoggedAndOversizedBodiesAreDropped) {
    auto mqtt = connect();
    const std::string getService = "/kor/selvo/money/request_get_service";
    const std::string printStatus = "/norva/helper/print/notice_status";
    mqtt->Subscribe(getService, inbox.Handler("g"));
    mqtt->Subscribe(printStatus, inbox.Handler("p"));
    mqtt->Subscribe("/t/big", inbox.Handler("big"));

    TestMqttClient peer(broker.Host(), broker.Port());
    // Both subscriptions have to be in place before the adapter publishes, or the messages would
    // pass this client by.
    ASSERT_TRUE(peer.Subscribe("/kor/selvo/money/result_get_service"));
    ASSERT_TRUE(peer.Subscribe("/kor/selvo/money/result_pay_cash"));

    publish(getService, "{}");
    publish(printStatus, "{}");
    // One byte over the limit, the smallest body that must be dropped. The small one behind it
    // shows that the topic goes on working and marks the point where the big one has been dealt
    // with.
    const std::string huge(MqttAdapter::kMaxBodyBytes + 1, 'x');
    publish("/t/big", huge);
    publish("/t/big", "small");
    EXPECT_TRUE(mqtt->Publish("/kor/selvo/money/result_get_service", "quiet"));
    EXPECT_TRUE(mqtt->Publish("/kor/selvo/money/result_pay_cash", "loud"));

    EXPECT_TRUE(inbox.WaitFor("g:{}"));
    EXPECT_TRUE(inbox.WaitFor("p:{}"));
    EXPECT_TRUE(inbox.WaitFor("big:small"));
    EXPECT_TRUE(peer.WaitForTopic("/kor/selvo/money/result_pay_cash", 5s));
    EXPECT_TRUE(peer.WaitForTopic("/kor/selvo/money/result_get_service", 5s));
    EXPECT_EQ(inbox.Count("big:" + huge), 0);
    EXPECT_TRUE(logger.Contains("[ERROR] (MQTT) message too large, dropped:/t/big"));
    EXPECT_FALSE(logger.Contains("[Recv](MQTT)" + getService));
    EXPECT_FALSE(logger.Contains("[Recv](MQTT)" + printStatus));
    EXPECT_FALSE(logger.Contains("[Send](MQTT)/kor/selvo/money/result_get_service"));
    // The line break in the expected text pins the end of the line: nothing may follow the body.
    EXPECT_TRUE(logger.Contains("[INFO ] [Send](MQTT)/kor/selvo/money/result_pay_cash,loud\n"));
}

TEST_F(MqttAdapterTest, CloseSendsWhatIsQueuedThenRefusesMore) {
    TestMqttClient peer(broker.Host(), broker.Port());
    ASSERT_TRUE(peer.Subscribe("/t/out"));
    auto mqtt = connect();
    constexpr int kCount = 200;
    // Publishing is accepted far faster than 200 messages need to reach the peer, so some are
    // likely to be still queued when Close is called.
    for (int i = 0; i < kCount; ++i) ASSERT_TRUE(mqtt->Publish("/t/out", std::to_string(i)));
    mqtt->Close();
    EXPECT_FALSE(mqtt->Publish("/t/out", "after"));
    EXPECT_FALSE(mqtt->InConnectionOpen());

    // Waits for "199", the last one. The exact size then rules out lost and doubled messages, and
    // also "after", which was refused.
    ASSERT_TRUE(
        peer.WaitFor([&](const auto& m) { return m.body == std::to_string(kCount - 1); }, 5s));
    const auto messages = peer.Messages();
    ASSERT_EQ(messages.size(), static_cast<size_t>(kCount));
    for (int i = 0; i < kCount; ++i) EXPECT_EQ(messages[i].body, std::to_string(i));
}

TEST_F(MqttAdapterTest, WhatIsPublishedBeforeTheConnectionOpensGoesOutOnceItDoes) {
    TestMqttClient peer(broker.Host(), broker.Port());
    ASSERT_TRUE(peer.Subscribe("/t/early"));
    // Published at once, long before the broker's CONNACK can be there.
    auto mqtt = NewMqttAdapter(logger, broker.Host(), broker.Port(), "kor_money");
    // Publish returns true with no connection yet: the message is kept. "3", sent once the
    // connection is open, must not overtake the three that were kept.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(mqtt->Publish("/t/early", std::to_string(i)));
    ASSERT_TRUE(mqtt->WaitConnectionOpen(10s));
    ASSERT_TRUE(mqtt->Publish("/t/early", "3"));

    ASSERT_TRUE(peer.WaitFor([](const auto& m) { return m.body == "3"; }, 5s));
    const auto messages = peer.Messages();
    ASSERT_EQ(messages.size(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(messages[i].body, std::to_string(i));
    EXPECT_FALSE(logger.Contains("Publish Error"));
}

TEST(MqttAdapterStopTest, CloseEndsTheConnectRetryAndPendingWaits) {
    // Started and stopped only to obtain a port on which nobody listens.
    Broker broker;
    ASSERT_TRUE(broker.Started());
    broker.Stop();
    FakeLogger logger;
    auto mqtt = NewMqttAdapter(logger, broker.Host(), broker.Port(), "kor_money");
    // Has to run out, as there is no broker, and meanwhile gives the adapter time to get into its
    // retries.
    EXPECT_FALSE(mqtt->WaitConnectionOpen(1500ms));
    const auto start = std::chrono::steady_clock::now();
    mqtt->Close();
    // Close has to cut a running retry wait short instead of sitting it out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_EQ(countLines(logger, "(MQTT) connected token: "), 1);
    EXPECT_TRUE(logger.Contains("[DEBUG] (MQTT) Mqttconnect OUT"));
}

TEST(MqttAdapterStopTest, CloseEndsTheReconnectAfterTheBrokerWentAway) {
    Broker broker;
    ASSERT_TRUE(broker.Started());
    FakeLogger logger;
    auto mqtt = NewMqttAdapter(logger, broker.Host(), broker.Port(), "kor_money");
    ASSERT_TRUE(mqtt->WaitConnectionOpen(10s));
    mqtt->Subscribe("/t/a", [](const std::string&) {});
    broker.Stop();
    ASSERT_TRUE(Eventually([&] { return !mqtt->InConnectionOpen(); }));
    // Lets the network thread enter its reconnect wait.
    std::this_thread::sleep_for(1500ms);
    // Accepted although the broker is gone, so Close meets a queue that it cannot empty.
    EXPECT_TRUE(mqtt->Publish("/t/a", "queued while down"));

    const auto start = std::chrono::steady_clock::now();
    mqtt->Close(500ms);
    // With no broker the queued message cannot be sent. Close has to give it up and end the
    // reconnect wait within the bound.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_FALSE(mqtt->Publish("/t/a", "after"));
}

// A handler that asks a peer and blocks until the peer's result arrives, as the links do.
class PeerAsker {
  public:
    // A request body is the bare id, while the peer's result is JSON with the id in its header.
    // The tests play the peer themselves by publishing on kPeerResult.
    static constexpr const char* kRequest = "/kor/selvo/money/request_ask";
    static constexpr const char* kPeerRequest = "/t/peer/request_ask";
    static constexpr const char* kPeerResult = "/kor/helper/cashctl/result_ask";
    static constexpr const char* kClientResult = "/kor/selvo/money/result_ask";

    PeerAsker(MqttAdapter& mqtt, WaitManager& waits, Inbox& inbox)
        : mqtt_(mqtt), waits_(waits), inbox_(inbox) {}

    // The first handler blocks until the second one has run, so the adapter must be able to run
    // both at the same time.
    void Start() {
        mqtt_.Subscribe(kRequest, [this](const std::string& id) { ask(id); });
        mqtt_.Subscribe(kPeerResult, [this](const std::string& body) { answer(body); });
    }
    static std::string Result(const std::string& id) {
        return R"({"requestInfo":{"processId":"p","pcId":"","requestId":")" + id + R"("}})";
    }

  private:
    void ask(const std::string& id) {
        const KorContext ctx("ask");
        // The wait is registered before the peer is asked. In the other order a quick answer would
        // find no entry, be dropped by the lookup, and leave this handler waiting until its
        // timeout.
        const WaitInfo wait = waits_.MakeWaitInfo(ctx, "p", id, id);
        WaitEntryGuard guard(waits_, ctx, "p", id);
        mqtt_.Publish(kPeerRequest, id);
        // Blocks this handler for at most 5 seconds; false means that no answer came in that time.
        const bool answered = waits_.WaitResultInfo(ctx, wait, 5000);
        inbox_.Handler(answered ? "answered" : "timed out")(id);
        mqtt_.Publish(kClientResult, (answered ? "answered:" : "timed out:") + id);
    }
    void answer(const std::string& body) {
        // A body without a readable header is ignored, since it names no request that could be
        // woken.
        const auto header = ReadRequestHeader(body);
        if (header) waits_.SetWaitInfo(KorContext("ask"), "p", header->RequestId, body);
    }

    MqttAdapter& mqtt_;
    WaitManager& waits_;
    Inbox& inbox_;
};

// Adds a real WaitManager, shared by the adapter's filter and by PeerAsker: the requests the asker
// registers are the ones whose results the adapter lets through.
class MqttDispatchTest : public MqttAdapterTest {
  protected:
    // Prints the collected log only for a failed test. The test body's adapter is already
    // destroyed here, so lines from its closing are included.
    void TearDown() override {
        if (HasFailure())
            for (const auto& line : logger.Lines()) std::cerr << line << "\n";
    }
    std::unique_ptr<MqttAdapter> connectWithWaits() {
        return connect([this](const std::string& processId, const std::string& requestId) {
            return waits.GetWaitInfoMqttRecv(processId, requestId);
        });
    }
    WaitManager waits{logger};
};

TEST_F(MqttDispatchTest, AnswersReachHandlersBlockedAtTheCapAndParkedRequestsRunAfter) {
    auto mqtt = connectWithWaits();
    // Three places for four requests, so one has to be parked.
    mqtt->SetMaxInFlight(3);
    PeerAsker asker(*mqtt, waits, inbox);
    asker.Start();

    for (const char* id : {"a1", "a2", "a3", "a4"}) publish(PeerAsker::kRequest, id);
    // Three handlers wait for their peer; the fourth request waits for a place.
    ASSERT_TRUE(Eventually([&] { return waits.Size() == 3; }));
    // The wait above ends as soon as three have registered. The pause gives a wrongly started
    // fourth handler time to show up.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(waits.Size(), 3u);

    // All places are taken by handlers that wait for just these messages. If results needed a
    // place as well, nobody could move until the 5 seconds ran out.
    for (const char* id : {"a1", "a2", "a3"})
        publish(PeerAsker::kPeerResult, PeerAsker::Result(id));
    for (const char* id : {"a1", "a2", "a3"})
        EXPECT_TRUE(inbox.WaitFor(std::string("answered:") + id));
    // a4 registers only when a finished handler has freed its place. Its answer must not be
    // published before that, because the filter would drop it.
    ASSERT_TRUE(Eventually([&] { return waits.GetWaitInfoMqttRecv("p", "a4"); }));
    publish(PeerAsker::kPeerResult, PeerAsker::Result("a4"));
    EXPECT_TRUE(inbox.WaitFor("answered:a4"));
}

TEST_F(MqttDispatchTest, ALargeResultBodyDoesNotHoldUpTheNextMessage) {
    auto mqtt = connectWithWaits();
    const std::string resultTopic = "/kor/helper/cashctl/result_big";
    const std::string noticeTopic = "/kor/helper/cashctl/notice_big";
    mqtt->Subscribe(resultTopic, [](const std::string&) {});
    mqtt->Subscribe(noticeTopic, [](const std::string&) {});
    // Holds a steady_clock tick count, with 0 for "not handled yet". It is atomic because the
    // handler runs on another thread than the test.
    std::atomic<int64_t> handledAt{0};
    mqtt->Subscribe("/t/next", [&](const std::string&) {
        handledAt = std::chrono::steady_clock::now().time_since_epoch().count();
    });
    // About a megabyte in 90,000 keys, the header last so all of it is read.
    std::string body = "{";
    for (int i = 0; i < 90000; ++i) body += "\"k" + std::to_string(i) + "\":1,";
    body += R"("requestInfo":{"processId":"p","pcId":"","requestId":"nobody"}})";
    // Over the limit the body would be thrown away unread, and the measurement would say nothing
    // about the filter.
    ASSERT_LT(body.size(), MqttAdapter::kMaxBodyBytes);

    TestMqttClient peer(broker.Host(), broker.Port());
    ASSERT_TRUE(peer.Connected());
    // How long the next message takes behind the big body, which only a result topic filters.
    auto delayBehind = [&](const std::string& topic) {
        // Reset before anything is sent, or the second measurement would end at once on the time
        // left by the first.
        handledAt = 0;
        EXPECT_TRUE(peer.Publish(topic, body));
        // Taken after the big body's Publish has returned, so the span covers what is still ahead
        // of the small message rather than the sending of the big one.
        const auto sentAt = std::chrono::steady_clock::now();
        EXPECT_TRUE(peer.Publish("/t/next", "x"));
        EXPECT_TRUE(Eventually([&] { return handledAt.load() != 0; }));
        return std::chrono::steady_clock::time_point(
                   std::chrono::steady_clock::duration(handledAt.load())) -
               sentAt;
    };
    // The megabyte's own way through the broker is the baseline (it grows on a busy machine).
    // Reading the header of the last key costs about 30 ms on an idle machine, several times
    // that beside a parallel build; decoding the whole body costs far more than the margin.
    const auto delivery = delayBehind(noticeTopic);
    const auto filtered = delayBehind(resultTopic);
    // The first measurement contains the same transfer without the filter, so only the filter's
    // own time counts against the margin: with a margin of 200 ms, a delivery of 40 ms allows up
    // to 240 ms.
    EXPECT_LT(filtered, delivery + testing_support::SpeedLimit(200ms))
        << "delivery alone took "
        << std::chrono::duration_cast<std::chrono::milliseconds>(delivery).count() << " ms";
    // Proves that the header at the end was really read; a filter that gave up on the body would
    // pass the timing check too.
    EXPECT_TRUE(Eventually([&] { return logger.Contains("[DEBUG] 待機情報無[p-nobody]"); }));
}

TEST_F(MqttDispatchTest, ShutdownLetsAWaitingHandlerFinishWithItsPeersAnswer) {
    auto mqtt = connectWithWaits();
    PeerAsker asker(*mqtt, waits, inbox);
    asker.Start();
    TestMqttClient client(broker.Host(), broker.Port());
    ASSERT_TRUE(client.Subscribe(PeerAsker::kClientResult));

    publish(PeerAsker::kRequest, "s1");
    // The shutdown may begin only when the handler of s1 is blocked, otherwise there would be
    // nothing to wait for.
    ASSERT_TRUE(Eventually([&] { return waits.Size() == 1; }));
    const auto start = std::chrono::steady_clock::now();
    // Needs its own thread because the call below blocks this one. The answer comes after 2
    // seconds, inside both the handler's 5 seconds and the shutdown's deadline.
    std::thread peer([&] {
        std::this_thread::sleep_for(2s);
        publish(PeerAsker::kRequest, "s2");  // too late: no new requests are taken
        publish(PeerAsker::kPeerResult, PeerAsker::Result("s1"));
    });
    // The deadline is a point in time, half a second beyond the handler's own timeout, so even an
    // unanswered handler could still end. Closing comes second, as the handler publishes its reply
    // through this same connection.
    const bool finished = QuiesceConnections({mqtt.get()}, 500ms, start + 5500ms);
    CloseConnections({mqtt.get()}, 500ms, 1500ms);
    // Joined before the checks: the thread uses this test's objects and must have ended before
    // they are destroyed.
    peer.join();

    EXPECT_TRUE(finished);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
    EXPECT_TRUE(client.WaitFor([](const auto& m) { return m.body == "answered:s1"; }, 5s));
    // Neither outcome was recorded for s2, so its handler did not get to the end: the request
    // topic was already unsubscribed when it was sent.
    EXPECT_EQ(inbox.Count("answered:s2") + inbox.Count("timed out:s2"), 0);
    EXPECT_TRUE(
        logger.Contains("[INFO ] (MQTT) Unsubscribe Success:" + std::string(PeerAsker::kRequest)));
    EXPECT_TRUE(logger.Contains("[INFO ] (MQTT) Unsubscribe Success:" +
                                std::string(PeerAsker::kPeerResult)));
}

}  // namespace

namespace {

// Several threads wait on one client at once: each message is read exactly once, in the
// order the broker sent it, and the socket is never left unwatched.
TEST(MqttClientThreads, SeveralWaitingThreadsReadEachMessageOnceAndInOrder) {
    Broker broker;
    ASSERT_TRUE(broker.Started());
    std::mutex mutex;
    std::condition_variable cv;
    bool connected = false;
    int acked = 0;
    std::vector<std::string> bodies;
    // The hooks can run on whichever reader thread is in RunOnce, so the flags and the list they
    // fill are guarded by the mutex.
    MqttClient::Hooks hooks;
    hooks.onConnect = [&](int rc) {
        std::lock_guard lock(mutex);
        connected = rc == 0;
        cv.notify_all();
    };
    hooks.onSubscribe = [&](int, bool) {
        std::lock_guard lock(mutex);
        ++acked;
        cv.notify_all();
    };
    hooks.onMessage = [&](std::string_view, std::string_view body) {
        std::lock_guard lock(mutex);
        // A string_view owns nothing, so the list keeps its own copy of the body.
        bodies.emplace_back(body);
        cv.notify_all();
    };
    MqttClient client("threads-test", hooks, MqttClient::Driver::Caller);
    ASSERT_EQ(client.Connect(broker.Host(), broker.Port()), 0);
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    // Three threads drive the same client at once. Each RunOnce call is given a limit of 200, so
    // the threads come back to look at stop even when no message arrives.
    for (int i = 0; i < 3; ++i)
        readers.emplace_back([&] {
            while (!stop.load()) client.RunOnce(200);
        });
    // The condition is evaluated with the mutex held, so the lambdas passed in read the shared
    // values without locking.
    auto waitUntil = [&](const std::function<bool()>& done) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, 10s, done);
    };
    // Two steps in a fixed order: subscribe when connected, publish when the subscription is
    // acknowledged. Messages sent earlier could be missed and spoil the count.
    ASSERT_TRUE(waitUntil([&] { return connected; }));
    ASSERT_EQ(client.Subscribe("/t/many", [](int) {}), 0);
    ASSERT_TRUE(waitUntil([&] { return acked == 1; }));

    constexpr int kCount = 2000;
    TestMqttClient peer(broker.Host(), broker.Port());
    ASSERT_TRUE(peer.Connected());
    for (int i = 0; i < kCount; ++i) ASSERT_TRUE(peer.Publish("/t/many", std::to_string(i)));
    const bool all = waitUntil([&] { return bodies.size() >= kCount; });
    std::this_thread::sleep_for(100ms);  // nothing more may come
    stop.store(true);
    for (auto& reader : readers) reader.join();
    // From here on bodies is read without the lock, because the readers have been joined and
    // nobody drives the client any more.
    client.Disconnect();

    ASSERT_TRUE(all);
    // A message read twice would raise the size above 2000; one read out of turn shows up as a
    // wrong number at its index.
    ASSERT_EQ(bodies.size(), static_cast<std::size_t>(kCount));
    for (int i = 0; i < kCount; ++i) ASSERT_EQ(bodies[i], std::to_string(i));
}

}  // namespace
