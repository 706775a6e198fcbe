#pragma once

// The peers of the money service on one broker, for tests and for people: the cash-control
// service with its recycling unit (CashctlSimulator), the data service (DbdataSimulator)
// and the status, print and payment services (status_print_payment_simulators.h), on one MQTT
// connection. Tests script the answers per request topic and
// read what the peers received.
//
// Threading: every operation may be called from any thread; the messages are handled on
// the connection's worker thread (SimBus), one at a time.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "domain/cashctl_messages.h"
#include "domain/json_mapping.h"
#include "domain/kordt_messages.h"
#include "sim/answer_script.h"
#include "sim/cashctl_simulator.h"
#include "sim/dbdata_simulator.h"
#include "sim/peer_reply.h"
#include "sim/sim_bus.h"
#include "sim/sim_commands.h"
#include "sim/status_print_payment_simulators.h"
#include "sim/stock_file.h"

namespace sim {

struct SimOptions {
    StockSetup Stock = DefaultStock();
    // Time between the result of a request and each notice that follows it.
    std::chrono::milliseconds Step{50};
    // The unit reports one operation before it answers the next request; false: it answers
    // at once and reports in the background (a unit still counting the last intake).
    bool OneAtATime = true;
    // One line per event; none: quiet.
    Log LogLine;
    // Empty: a unique id per simulator, so that several may share a broker.
    std::string ClientId;
};

class PeerSimulator {
  public:
    static constexpr int kAlways = AnswerScript::kAlways;

    explicit PeerSimulator(SimOptions options = {});
    ~PeerSimulator();
    PeerSimulator(const PeerSimulator&) = delete;
    PeerSimulator& operator=(const PeerSimulator&) = delete;

    // Connects and subscribes the request topics of every peer; true once subscribed
    // within `timeout`.
    bool Start(const std::string& host, int port,
               std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // One connect attempt (false: the broker did not answer); once connected, the
    // connection keeps itself up and subscribes again after every reconnect.
    bool Connect(const std::string& host, int port);
    bool WaitSubscribed(std::chrono::milliseconds timeout);
    // Whether, within `timeout`, every request that arrived is handled and every answer and
    // notice scheduled (late ones included) is sent.
    bool WaitIdle(std::chrono::milliseconds timeout);
    // The peers' own working time so far (SimBus::BusyTime).
    std::chrono::steady_clock::duration BusyTime() { return bus_->BusyTime(); }
    void Stop();

    // ---- answers, per request topic name of any peer ("request_in_start",
    // "request_get_terminfo_now", "request_change_supply", ...), for `times` requests (kAlways:
    // until reset)
    void StaySilent(const std::string& requestTopicName, int times = kAlways);
    void AnswerLate(const std::string& requestTopicName, std::chrono::milliseconds delay,
                    int times = kAlways);
    void AnswerFalse(const std::string& requestTopicName, const std::string& errorCode,
                     const std::string& errorDetail, int times = kAlways);
    // Answers on `resultTopicName` (under the same peer's prefix) instead of its own.
    void AnswerOn(const std::string& requestTopicName, const std::string& resultTopicName,
                  int times = kAlways);
    // Does the work and publishes the result `delay` after its reply began: its notices
    // overtake it.
    void AnswerAfterNotices(const std::string& requestTopicName, std::chrono::milliseconds delay,
                            int times = kAlways);
    // Does the work and publishes the result twice, as a broker redelivery would.
    void AnswerTwice(const std::string& requestTopicName, int times = kAlways);
    void AnswerNormally(const std::string& requestTopicName);
    void AnswerAllNormally();

    // ---- every peer's output at once: from the next `requestTopicName` on (before its
    // answer), nothing the peers send goes out until ReleaseOutput, as when their connection
    // is down while the broker restarts; then it all goes out in order.
    void HoldOutputFrom(const std::string& requestTopicName);
    bool OutputHeld() const;
    // Sends what was held and disarms a hold whose request has not come.
    void ReleaseOutput();

    // ---- the cash-control service
    // A device notice (InStatus, OutStatus, CollectStatus, AmountStatus, NoticeStatus).
    template <class Notice>
    void Inject(const Notice& notice) {
        cashctl_->Inject(Notice::kTopicName, json::Encode(notice));
    }
    // Any body on "/kor/helper/cashctl/" + topicName, garbled ones included.
    void InjectRaw(const std::string& topicName, const std::string& body);
    bool InsertMoney(const CountTbl10& pieces);
    void PayShort(int64_t yen);
    // As PayShort, and the payout ends with the failure code 209/209 carrying what was paid.
    void PayShortAndFail(int64_t yen);
    void PayFromSpare();
    // The next payout pays one piece more than asked.
    void PayOnePieceOver();
    // The next collect phase comes under the last payout's cashControlId.
    void CollectUnderPayoutId();
    // The next payout's notes stay at the outlet until `takenAfter` past its end.
    void LeaveNotesAtOutlet(std::chrono::milliseconds takenAfter);
    // The next deposit's or payout's end: its final count twice, or its balance before it.
    void NextFinalOrder(CashctlSimulator::FinalOrder order);
    void SetAmountResultCodes(int64_t coin, int64_t bill);
    CountTbl26 Stock() const;
    std::string OpenIntake() const;

    // Any body on any full topic, as if a peer had sent it.
    void PublishRaw(const std::string& topic, const std::string& body);

    // ---- the print service: the print id of the last job it accepted
    std::string LastPrintId() const;
    // ---- the payment service: the sales information of its answers from now on
    void SetSalesInfo(const InfoSales& sales);

    // ---- the data service
    void SetTermInfo(const ResultGetTermInfoNow& info);
    std::optional<RequestReportSafeInfo> LastReport() const;
    // The sort types of the last safe-information report (empty before the first).
    std::vector<SortInfoTbl> LastReportedSortInfo() const;
    std::size_t ReportCount() const;
    bool WaitForReports(std::size_t count, std::chrono::milliseconds timeout) const;

    // ---- what arrived, per request topic name: the last kKeptBodies bodies as received,
    // and how many came in all
    static constexpr std::size_t kKeptBodies = 256;
    std::vector<std::string> Received(const std::string& requestTopicName) const;
    std::size_t ReceivedCount(const std::string& requestTopicName) const;
    bool WaitForRequests(const std::string& requestTopicName, std::size_t count,
                         std::chrono::milliseconds timeout) const;

  private:
    void handle(const std::string& topic, const std::string& body);
    void log(const std::string& line) const;

    SimOptions options_;
    AnswerScript script_;
    Publish publish_;
    std::unique_ptr<CashctlSimulator> cashctl_;
    std::unique_ptr<DbdataSimulator> dbdata_;
    std::unique_ptr<StatusSimulator> status_;
    std::unique_ptr<PrintSimulator> print_;
    std::unique_ptr<PaymentSimulator> payment_;
    std::unique_ptr<SimCommands> commands_;

    mutable std::mutex receivedMutex_;
    mutable std::condition_variable receivedCv_;
    struct Arrivals {
        std::size_t count = 0;
        std::deque<std::string> bodies;
    };
    std::map<std::string, Arrivals> received_;
    std::string holdFrom_;  // under receivedMutex_; empty: no hold armed

    std::unique_ptr<SimBus> bus_;  // last: its worker calls into the members above
};

}  // namespace sim
