/*
 * Joins the simulated services to one bus: an arriving message is recorded, then routed by its
 * topic prefix to the service that answers it, and whatever the services send returns through
 * publish_ to the bus with a delay. The calls that change behaviour either put an answer into
 * script_, which the services share, or pass straight to one service. receivedMutex_ guards the
 * record of arrivals and the armed output hold, so tests can wait for requests from other threads.
 */
#include "sim/peer_simulator.h"

#include <unistd.h>

#include <atomic>
#include <functional>
#include <utility>

#include "domain/payment_messages.h"
#include "domain/print_messages.h"
#include "domain/status_tx_messages.h"
#include "domain/topics.h"

namespace sim {

namespace {

// These lists decide what is subscribed. A request that a service learns to handle must be added
// here too, or the bus never asks for its topic.
const std::vector<std::string> kCashctlRequests = {
    RequestInStart::kTopicName,          RequestInEnd::kTopicName,
    RequestOutStart::kTopicName,         RequestOutStop::kTopicName,
    RequestCollectStart::kTopicName,     RequestCollectStop::kTopicName,
    RequestCashctlSetAmount::kTopicName, RequestScrutinyStart::kTopicName,
    RequestAmountStatus::kTopicName,     RequestStatus::kTopicName};
const std::vector<std::string> kDbdataRequests = {RequestGetTermInfoNow::kTopicName,
                                                  RequestReportSafeInfo::kTopicName};
const std::vector<std::string> kStatusRequests = {RequestChangeSupply::kTopicName,
                                                  RequestChangePayment::kTopicName,
                                                  RequestChangeStaffOperation::kTopicName};
const std::vector<std::string> kPrintRequests = {RequestSupply::kTopicName};
const std::vector<std::string> kPaymentRequests = {RequestGetSalesinfo::kTopicName};
const std::vector<std::string> kCommandRequests = {RequestSimInsert::kTopicName,
                                                   RequestSimStock::kTopicName};

// The process id keeps parallel processes apart and the counter keeps simulators within one
// process apart: process 4120 makes "kormy_sim-4120-1", then "kormy_sim-4120-2".
std::string uniqueClientId() {
    static std::atomic<int> counter{0};
    return "kormy_sim-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

// Builds prefix + "/" + name, the form that nameUnder takes apart again when a message arrives.
std::vector<std::string> subscribedTopics() {
    std::vector<std::string> topics;
    for (const auto& name : kCashctlRequests)
        topics.push_back(std::string(topics::kCashctl) + "/" + name);
    for (const auto& name : kDbdataRequests)
        topics.push_back(std::string(topics::kDbdata) + "/" + name);
    for (const auto& name : kStatusRequests)
        topics.push_back(std::string(topics::kStatus) + "/" + name);
    for (const auto& name : kPrintRequests)
        topics.push_back(std::string(topics::kPrint) + "/" + name);
    for (const auto& name : kPaymentRequests)
        topics.push_back(std::string(topics::kPayment) + "/" + name);
    for (const auto& name : kCommandRequests)
        topics.push_back(std::string(kSimCommandPrefix) + "/" + name);
    return topics;
}

// The topic name after `prefix` + "/", or empty when the topic is not under it.
std::string nameUnder(const std::string& topic, const char* prefix) {
    // The slash belongs to the comparison, so a longer prefix that merely begins alike does not
    // match. With the prefix "/a/b", "/a/b/c" gives "c", while "/a/bc/d" and "/a/b/" give an empty
    // name.
    const std::string head = std::string(prefix) + "/";
    return topic.rfind(head, 0) == 0 ? topic.substr(head.size()) : std::string();
}

}  // namespace

// The order matters: the services are built with publish_, and the bus comes last because its
// handler calls them. publish_ looks up bus_ only when it is called, so it can be made first, but
// nothing may publish before the constructor has ended.
PeerSimulator::PeerSimulator(SimOptions options) : options_(std::move(options)) {
    publish_ = [this](std::chrono::milliseconds delay, std::string topic, std::string body) {
        // The delay counts from this call and becomes a fixed time here, so messages of one reply
        // queued in a row keep their spacing.
        bus_->PublishAt(SimBus::Clock::now() + delay, std::move(topic), std::move(body));
    };
    Log logLine = [this](const std::string& line) { log(line); };
    cashctl_ = std::make_unique<CashctlSimulator>(options_.Stock, script_, publish_, logLine,
                                                  options_.Step, options_.OneAtATime);
    // The data service starts with the same counts as the recycling unit. They are separate
    // copies: later payouts or deposits show here only once a report brings them.
    dbdata_ = std::make_unique<DbdataSimulator>(TermInfoWithStock(options_.Stock.Counts), script_,
                                                publish_, logLine);
    status_ = std::make_unique<StatusSimulator>(script_, publish_, logLine);
    print_ = std::make_unique<PrintSimulator>(script_, publish_, logLine, options_.Step);
    payment_ = std::make_unique<PaymentSimulator>(script_, publish_, logLine);
    commands_ = std::make_unique<SimCommands>(*cashctl_, publish_, logLine);
    bus_ = std::make_unique<SimBus>(
        options_.ClientId.empty() ? uniqueClientId() : options_.ClientId, subscribedTopics(),
        [this](const std::string& topic, const std::string& body) { handle(topic, body); });
}

// Stops the bus while the services still exist, since its handler calls into them.
PeerSimulator::~PeerSimulator() {
    Stop();
}

// False when connecting fails, in which case nothing is waited for, or when the subscriptions are
// not complete in time.
bool PeerSimulator::Start(const std::string& host, int port, std::chrono::milliseconds timeout) {
    return bus_->Connect(host, port) && bus_->WaitSubscribed(timeout);
}

bool PeerSimulator::Connect(const std::string& host, int port) {
    return bus_->Connect(host, port);
}

bool PeerSimulator::WaitSubscribed(std::chrono::milliseconds timeout) {
    return bus_->WaitSubscribed(timeout);
}

bool PeerSimulator::WaitIdle(std::chrono::milliseconds timeout) {
    return bus_->WaitIdle(timeout);
}

void PeerSimulator::Stop() {
    bus_->Stop();
}

// The first matching prefix takes the message; a topic under none of them is dropped without being
// recorded. Arrivals are filed under the name without its prefix, so equal names under two
// prefixes would share one record.
void PeerSimulator::handle(const std::string& topic, const std::string& body) {
    using Peer = std::function<void(const std::string& name, const std::string& body)>;
    const std::pair<const char*, Peer> peers[] = {
        {topics::kCashctl, [this](const auto& n, const auto& b) { cashctl_->Handle(n, b); }},
        {topics::kDbdata, [this](const auto& n, const auto& b) { dbdata_->Handle(n, b); }},
        {topics::kStatus, [this](const auto& n, const auto& b) { status_->Handle(n, b); }},
        {topics::kPrint, [this](const auto& n, const auto& b) { print_->Handle(n, b); }},
        {topics::kPayment, [this](const auto& n, const auto& b) { payment_->Handle(n, b); }},
        {kSimCommandPrefix, [this](const auto& n, const auto& b) { commands_->Handle(n, b); }},
    };
    for (const auto& [prefix, peer] : peers) {
        const std::string name = nameUnder(topic, prefix);
        if (name.empty()) continue;
        {
            std::lock_guard lock(receivedMutex_);
            Arrivals& arrivals = received_[name];
            // The count goes on rising while only the latest kKeptBodies bodies stay, so memory is
            // bounded and ReceivedCount remains exact.
            ++arrivals.count;
            arrivals.bodies.push_back(body);
            if (arrivals.bodies.size() > kKeptBodies) arrivals.bodies.pop_front();
            // Held before the peer answers, so the answer is among what waits.
            if (!holdFrom_.empty() && holdFrom_ == name) {
                // An armed hold works once: later requests of this name do not start it again
                // after ReleaseOutput.
                holdFrom_.clear();
                bus_->HoldOutput(true);
                // LogLine runs here with receivedMutex_ held, so it should not call back into
                // methods that lock it, such as ReceivedCount.
                log("output held from " + name);
            }
        }
        // Waiters are woken before the service has handled the request: WaitForRequests tells that
        // it arrived, not that it was answered.
        receivedCv_.notify_all();
        return peer(name, body);
    }
}

// Called from the thread handling requests as well as from callers of the test operations, so
// LogLine must cope with several threads.
void PeerSimulator::log(const std::string& line) const {
    if (options_.LogLine) options_.LogLine(line);
}

// The request is still recorded as received. For a safe report this means that ReceivedCount rises
// while ReportCount does not.
void PeerSimulator::StaySilent(const std::string& requestTopicName, int times) {
    Answer answer;
    answer.kind = Answer::Kind::Silent;
    script_.Set(requestTopicName, answer, times);
}

// Moves the whole reply: with a step of 50 ms and a delay of 200 ms, an otherwise idle peer sends
// the result at 200 ms and the first notice at 250 ms.
void PeerSimulator::AnswerLate(const std::string& requestTopicName, std::chrono::milliseconds delay,
                               int times) {
    Answer answer;
    answer.kind = Answer::Kind::Late;
    answer.delay = delay;
    script_.Set(requestTopicName, answer, times);
}

// Delays the result alone while the notices keep their times: with a step of 50 ms and a delay of
// 200 ms, notices go out at 50 and 100 ms and the result at 200 ms. The delay must exceed the time
// of the last notice for the result to really come after them.
void PeerSimulator::AnswerAfterNotices(const std::string& requestTopicName,
                                       std::chrono::milliseconds delay, int times) {
    Answer answer;
    answer.kind = Answer::Kind::AfterNotices;
    answer.delay = delay;
    script_.Set(requestTopicName, answer, times);
}

void PeerSimulator::AnswerFalse(const std::string& requestTopicName, const std::string& errorCode,
                                const std::string& errorDetail, int times) {
    Answer answer;
    answer.kind = Answer::Kind::Refuse;
    answer.errorCode = errorCode;
    answer.errorDetail = errorDetail;
    script_.Set(requestTopicName, answer, times);
}

// `resultTopicName` is a name without prefix: the reply puts the service's own prefix before it.
// Notices stay on their usual topics.
void PeerSimulator::AnswerOn(const std::string& requestTopicName,
                             const std::string& resultTopicName, int times) {
    Answer answer;
    answer.kind = Answer::Kind::OtherTopic;
    answer.resultTopicName = resultTopicName;
    script_.Set(requestTopicName, answer, times);
}

// Both copies have the same body and the same due time; notices are still sent once.
void PeerSimulator::AnswerTwice(const std::string& requestTopicName, int times) {
    Answer answer;
    answer.kind = Answer::Kind::Twice;
    script_.Set(requestTopicName, answer, times);
}

void PeerSimulator::AnswerNormally(const std::string& requestTopicName) {
    script_.Reset(requestTopicName);
}

void PeerSimulator::AnswerAllNormally() {
    script_.ResetAll();
}

// Only arms the hold, which begins in handle when the next such request arrives. A second call
// replaces the first, and an empty name disarms it.
void PeerSimulator::HoldOutputFrom(const std::string& requestTopicName) {
    std::lock_guard lock(receivedMutex_);
    holdFrom_ = requestTopicName;
}

bool PeerSimulator::OutputHeld() const {
    return bus_->OutputHeld();
}

// Disarms before releasing. If a request is just starting the hold, the lock lets it finish first
// and the release below then undoes it; in the other order a request arriving in between could
// hold the output again.
void PeerSimulator::ReleaseOutput() {
    {
        std::lock_guard lock(receivedMutex_);
        holdFrom_.clear();
    }
    if (bus_->OutputHeld()) log("output released");
    bus_->HoldOutput(false);
}

// `topicName` is placed under the cash-control prefix, whereas PublishRaw takes a full topic and
// can reach any other.
void PeerSimulator::InjectRaw(const std::string& topicName, const std::string& body) {
    cashctl_->Inject(topicName, body);
}

bool PeerSimulator::InsertMoney(const CountTbl10& pieces) {
    return cashctl_->InsertMoney(pieces);
}

void PeerSimulator::PayShort(int64_t yen) {
    cashctl_->PayShort(yen);
}

void PeerSimulator::PayShortAndFail(int64_t yen) {
    cashctl_->PayShortAndFail(yen);
}

void PeerSimulator::PayFromSpare() {
    cashctl_->PayFromSpare();
}

void PeerSimulator::PayOnePieceOver() {
    cashctl_->PayOnePieceOver();
}

void PeerSimulator::CollectUnderPayoutId() {
    cashctl_->CollectUnderPayoutId();
}

void PeerSimulator::LeaveNotesAtOutlet(std::chrono::milliseconds takenAfter) {
    cashctl_->LeaveNotesAtOutlet(takenAfter);
}

void PeerSimulator::NextFinalOrder(CashctlSimulator::FinalOrder order) {
    cashctl_->NextFinalOrder(order);
}

void PeerSimulator::SetAmountResultCodes(int64_t coin, int64_t bill) {
    cashctl_->SetAmountResultCodes(coin, bill);
}

CountTbl26 PeerSimulator::Stock() const {
    return cashctl_->Stock();
}

std::string PeerSimulator::OpenIntake() const {
    return cashctl_->OpenIntake();
}

void PeerSimulator::PublishRaw(const std::string& topic, const std::string& body) {
    publish_(std::chrono::milliseconds(0), topic, body);
}

std::string PeerSimulator::LastPrintId() const {
    return print_->LastPrintId();
}

void PeerSimulator::SetSalesInfo(const InfoSales& sales) {
    payment_->SetSalesInfo(sales);
}

void PeerSimulator::SetTermInfo(const ResultGetTermInfoNow& info) {
    dbdata_->SetTermInfo(info);
}

std::optional<RequestReportSafeInfo> PeerSimulator::LastReport() const {
    return dbdata_->LastReport();
}

// Works on one copy of the report, so a report arriving meanwhile cannot mix in. An empty list
// means either no report yet or a report without sort entries.
std::vector<SortInfoTbl> PeerSimulator::LastReportedSortInfo() const {
    const auto report = dbdata_->LastReport();
    return report ? report->InfoSafe.SortInfotbl : std::vector<SortInfoTbl>{};
}

std::size_t PeerSimulator::ReportCount() const {
    return dbdata_->ReportCount();
}

bool PeerSimulator::WaitForReports(std::size_t count, std::chrono::milliseconds timeout) const {
    return dbdata_->WaitForReports(count, timeout);
}

// Oldest first, and at most the latest kKeptBodies bodies; after more arrivals than that, the
// first element is no longer the first request.
std::vector<std::string> PeerSimulator::Received(const std::string& requestTopicName) const {
    std::lock_guard lock(receivedMutex_);
    const auto it = received_.find(requestTopicName);
    if (it == received_.end()) return {};
    return std::vector<std::string>(it->second.bodies.begin(), it->second.bodies.end());
}

// Counts arrivals, including undecodable, refused and unanswered ones, and can exceed the size of
// what Received returns.
std::size_t PeerSimulator::ReceivedCount(const std::string& requestTopicName) const {
    std::lock_guard lock(receivedMutex_);
    const auto it = received_.find(requestTopicName);
    return it == received_.end() ? 0 : it->second.count;
}

// `count` is a total since construction. To wait for one more request, read ReceivedCount before
// causing it: if that gives 3, wait for 4. The record is looked up on every wake-up because it may
// not exist until the first such request arrives.
bool PeerSimulator::WaitForRequests(const std::string& requestTopicName, std::size_t count,
                                    std::chrono::milliseconds timeout) const {
    std::unique_lock lock(receivedMutex_);
    return receivedCv_.wait_for(lock, timeout, [&] {
        const auto it = received_.find(requestTopicName);
        return it != received_.end() && it->second.count >= count;
    });
}

}  // namespace sim
