#pragma once

// Everything an end-to-end test of the service needs, on one private broker: the peer
// simulator (in-process, scriptable), an observer client subscribed to every topic, and the
// real build/kormy with an installation folder of its own (a settings file pointing at the
// broker, plus any extra settings).
//
//     ServiceFixture f;                      // broker, simulator, observer
//     ASSERT_TRUE(f.Ready()) << f.Error();
//     f.Sim().SetTermInfo(...);              // script the peers before the start
//     ASSERT_TRUE(f.StartService());
//     ASSERT_TRUE(f.WaitFirstCashStatus());  // or WaitServiceReady() once it answers
//     auto result = f.Request("status_cash", {});
//
// Every wait has a deadline; nothing here sleeps a fixed time.

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "sim/peer_simulator.h"
#include "support/broker.h"
#include "support/message_recorder.h"
#include "support/service_process.h"
#include "support/test_mqtt_client.h"

namespace testing_support {

class ServiceFixture {
  public:
    using Json = nlohmann::json;
    using Clock = std::chrono::steady_clock;

    static constexpr std::chrono::milliseconds kDefaultWait{10000};
    static constexpr const char* kMoneyPrefix = "/kor/selvo/money/";

    struct Options {
        // Lines added to the settings file after the broker's (e.g. "[SYSTEM]\nStartupStatus=1\n").
        std::string extraSettings;
        sim::SimOptions sim;
    };

    ServiceFixture() : ServiceFixture(Options{}) {}
    explicit ServiceFixture(Options options)
        : options_(withSimLog(std::move(options), simLog_)), simulator_(options_.sim) {
        if (!broker_.Started()) {
            error_ = "the broker did not start";
            return;
        }
        observer_ = std::make_unique<TestMqttClient>(broker_.Host(), broker_.Port());
        if (recorder_) {
            observer_->SetTap([recorder = recorder_.get()](std::string_view topic,
                                                           std::string_view body) {
                recorder->Record(topic, body);
            });
        }
        if (!observer_->Subscribe("#")) {
            error_ = "the observer could not subscribe";
            return;
        }
        if (!simulator_.Start(broker_.Host(), broker_.Port())) {
            error_ = "the simulator could not subscribe";
            return;
        }
        installation_ = std::make_unique<Installation>(broker_.Port(), options_.extraSettings);
    }
    ~ServiceFixture() {
        service_.reset();  // killed if still running, before the peers go away
        simulator_.Stop();
        observer_.reset();  // its tap writes to the recorder
        if (recorder_ && installation_) recorder_->RecordSubscriptions(installation_->Log());
    }
    ServiceFixture(const ServiceFixture&) = delete;
    ServiceFixture& operator=(const ServiceFixture&) = delete;

    bool Ready() const { return error_.empty(); }
    const std::string& Error() const { return error_; }

    Broker& GetBroker() { return broker_; }
    sim::PeerSimulator& Sim() { return simulator_; }
    TestMqttClient& Observer() { return *observer_; }
    Installation& GetInstallation() { return *installation_; }
    ServiceProcess& Service() { return *service_; }

    // Starts build/kormy; its standard output goes to out.txt of its installation folder.
    bool StartService(const std::vector<std::string>& extraEnv = {}) {
        if (!Ready()) return false;
        service_ = std::make_unique<ServiceProcess>(installation_->Path(),
                                                    installation_->Path() + "/out.txt", extraEnv);
        return service_->Started();
    }

    // What a failing test should print: the service's output and the tail of its log.
    std::string Diagnostics() const {
        std::string out = error_;
        if (service_) out += "\n--- output\n" + service_->Output();
        out += "\n--- simulator (last lines)\n" + simLog_->Text();
        if (installation_) {
            const std::string log = installation_->Log();
            out += "\n--- log (tail)\n" + log.substr(log.size() > 8000 ? log.size() - 8000 : 0);
        }
        return out;
    }

    // ---- readiness

    // Ready = the service answers request_get_service (sent again every 250 ms until the
    // service subscribes it, which it does at the end of its start-up). The answer's body.
    std::optional<Json> WaitServiceReady(std::chrono::milliseconds timeout = kDefaultWait) {
        const auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (auto result = Request("get_service", Json::object(),
                                      std::min(left, std::chrono::milliseconds(250))))
                return result;
        }
        return std::nullopt;
    }

    // Until the service answers request_get_service: the first cash-status notice, which the
    // cash engine publishes when it starts.
    std::optional<Json> WaitFirstCashStatus(std::chrono::milliseconds timeout = kDefaultWait) {
        return WaitNotice("notice_status_cash", nullptr, timeout);
    }

    // ---- client requests

    // A fresh header for a client request.
    Json NewHeader() {
        return Json{{"processId", "e2e-client"},
                    {"pcId", "127.0.0.1"},
                    {"requestId", "e2e-" + std::to_string(++requests_)}};
    }

    // Publishes `body` (its requestInfo filled in when absent) on request_<operation> and
    // waits for result_<operation> carrying the same requestId; the result's body.
    std::optional<Json> Request(const std::string& operation, Json body,
                                std::chrono::milliseconds timeout = kDefaultWait) {
        if (!body.contains("requestInfo")) body["requestInfo"] = NewHeader();
        const std::string requestId = body["requestInfo"].value("requestId", "");
        if (!observer_->Publish(kMoneyPrefix + ("request_" + operation), body.dump()))
            return std::nullopt;
        return WaitMessage(
            kMoneyPrefix + ("result_" + operation),
            [&](const Json& result) {
                return result.contains("requestInfo") && result["requestInfo"].is_object() &&
                       result["requestInfo"].value("requestId", "") == requestId;
            },
            timeout);
    }

    // The first notice_<name> of the service (earlier ones included) that `match` accepts
    // (any, without `match`); Observer().Clear() forgets what came before.
    std::optional<Json> WaitNotice(const std::string& name,
                                   const std::function<bool(const Json&)>& match = nullptr,
                                   std::chrono::milliseconds timeout = kDefaultWait) {
        return WaitMessage(kMoneyPrefix + name, match, timeout);
    }

    // The first message on `topic` whose JSON body `match` accepts.
    std::optional<Json> WaitMessage(const std::string& topic,
                                    const std::function<bool(const Json&)>& match,
                                    std::chrono::milliseconds timeout = kDefaultWait) {
        TestMqttClient::Message found;
        const bool ok = observer_->WaitFor(
            [&](const TestMqttClient::Message& m) {
                if (m.topic != topic) return false;
                const Json body = Json::parse(m.body, nullptr, false);
                return !body.is_discarded() && (!match || match(body));
            },
            timeout, &found);
        if (!ok) return std::nullopt;
        return Json::parse(found.body, nullptr, false);
    }

  private:
    // The simulator's last lines, for Diagnostics.
    struct SimLog {
        static constexpr size_t kKeptLines = 200;
        std::mutex mutex;
        std::deque<std::string> lines;
        void Add(const std::string& line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
            if (lines.size() > kKeptLines) lines.pop_front();
        }
        std::string Text() {
            std::lock_guard lock(mutex);
            std::string text;
            for (const auto& line : lines) text += line + "\n";
            return text;
        }
    };
    static Options withSimLog(Options options, const std::shared_ptr<SimLog>& log) {
        if (!options.sim.LogLine)
            options.sim.LogLine = [log](const std::string& line) { log->Add(line); };
        return options;
    }

    std::shared_ptr<SimLog> simLog_ = std::make_shared<SimLog>();
    Options options_;
    Broker broker_;
    sim::PeerSimulator simulator_;
    // Before the observer, which writes to it.
    std::unique_ptr<MessageRecorder> recorder_ = MessageRecorder::FromEnvironment();
    std::unique_ptr<TestMqttClient> observer_;
    std::unique_ptr<Installation> installation_;
    std::unique_ptr<ServiceProcess> service_;
    std::string error_;
    // Requests may be sent from several threads (a broker restart beside a waiting step).
    std::atomic<int> requests_{0};
};

}  // namespace testing_support
