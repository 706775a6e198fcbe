#include "sim/peer_simulator.h"

#include <unistd.h>

#include <atomic>

#include "domain/topics.h"

namespace sim {

namespace {

const std::vector<std::string> kCashctlRequests = {
    RequestInStart::kTopicName,          RequestInEnd::kTopicName,
    RequestOutStart::kTopicName,         RequestOutStop::kTopicName,
    RequestCollectStart::kTopicName,     RequestCollectStop::kTopicName,
    RequestCashctlSetAmount::kTopicName, RequestScrutinyStart::kTopicName,
    RequestAmountStatus::kTopicName,     RequestStatus::kTopicName};
const std::vector<std::string> kDbdataRequests = {RequestGetTermInfoNow::kTopicName,
                                                  RequestReportSafeInfo::kTopicName};

std::string uniqueClientId() {
    static std::atomic<int> counter{0};
    return "kormy_sim-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

std::vector<std::string> subscribedTopics() {
    std::vector<std::string> topics;
    for (const auto& name : kCashctlRequests)
        topics.push_back(std::string(topics::kCashctl) + "/" + name);
    for (const auto& name : kDbdataRequests)
        topics.push_back(std::string(topics::kDbdata) + "/" + name);
    return topics;
}

// The topic name after `prefix` + "/", or empty when the topic is not under it.
std::string nameUnder(const std::string& topic, const char* prefix) {
    const std::string head = std::string(prefix) + "/";
    return topic.rfind(head, 0) == 0 ? topic.substr(head.size()) : std::string();
}

}  // namespace

PeerSimulator::PeerSimulator(SimOptions options) : options_(std::move(options)) {
    publish_ = [this](std::chrono::milliseconds delay, std::string topic, std::string body) {
        bus_->PublishAt(SimBus::Clock::now() + delay, std::move(topic), std::move(body));
    };
    Log logLine = [this](const std::string& line) { log(line); };
    cashctl_ = std::make_unique<CashctlSimulator>(options_.Stock, script_, publish_, logLine,
                                                  options_.Step);
    dbdata_ = std::make_unique<DbdataSimulator>(TermInfoWithStock(options_.Stock.Counts), script_,
                                                publish_, logLine);
    bus_ = std::make_unique<SimBus>(
        options_.ClientId.empty() ? uniqueClientId() : options_.ClientId, subscribedTopics(),
        [this](const std::string& topic, const std::string& body) { handle(topic, body); });
}

PeerSimulator::~PeerSimulator() {
    Stop();
}

bool PeerSimulator::Start(const std::string& host, int port, std::chrono::milliseconds timeout) {
    return bus_->Connect(host, port) && bus_->WaitSubscribed(timeout);
}

bool PeerSimulator::Connect(const std::string& host, int port) {
    return bus_->Connect(host, port);
}

bool PeerSimulator::WaitSubscribed(std::chrono::milliseconds timeout) {
    return bus_->WaitSubscribed(timeout);
}

void PeerSimulator::Stop() {
    bus_->Stop();
}

void PeerSimulator::handle(const std::string& topic, const std::string& body) {
    std::string name = nameUnder(topic, topics::kCashctl);
    const bool cashctl = !name.empty();
    if (!cashctl) name = nameUnder(topic, topics::kDbdata);
    {
        std::lock_guard lock(receivedMutex_);
        Arrivals& arrivals = received_[name];
        ++arrivals.count;
        arrivals.bodies.push_back(body);
        if (arrivals.bodies.size() > kKeptBodies) arrivals.bodies.pop_front();
    }
    receivedCv_.notify_all();
    if (cashctl) {
        cashctl_->Handle(name, body);
    } else {
        dbdata_->Handle(name, body);
    }
}

void PeerSimulator::log(const std::string& line) const {
    if (options_.LogLine) options_.LogLine(line);
}

void PeerSimulator::StaySilent(const std::string& requestTopicName, int times) {
    Answer answer;
    answer.kind = Answer::Kind::Silent;
    script_.Set(requestTopicName, answer, times);
}

void PeerSimulator::AnswerLate(const std::string& requestTopicName, std::chrono::milliseconds delay,
                               int times) {
    Answer answer;
    answer.kind = Answer::Kind::Late;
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

void PeerSimulator::AnswerOn(const std::string& requestTopicName,
                             const std::string& resultTopicName, int times) {
    Answer answer;
    answer.kind = Answer::Kind::OtherTopic;
    answer.resultTopicName = resultTopicName;
    script_.Set(requestTopicName, answer, times);
}

void PeerSimulator::AnswerNormally(const std::string& requestTopicName) {
    script_.Reset(requestTopicName);
}

void PeerSimulator::AnswerAllNormally() {
    script_.ResetAll();
}

void PeerSimulator::InjectRaw(const std::string& topicName, const std::string& body) {
    cashctl_->Inject(topicName, body);
}

bool PeerSimulator::InsertMoney(const CountTbl10& pieces) {
    return cashctl_->InsertMoney(pieces);
}

void PeerSimulator::PayShort(int64_t yen) {
    cashctl_->PayShort(yen);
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

void PeerSimulator::SetTermInfo(const ResultGetTermInfoNow& info) {
    dbdata_->SetTermInfo(info);
}

std::optional<RequestReportSafeInfo> PeerSimulator::LastReport() const {
    return dbdata_->LastReport();
}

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

std::vector<std::string> PeerSimulator::Received(const std::string& requestTopicName) const {
    std::lock_guard lock(receivedMutex_);
    const auto it = received_.find(requestTopicName);
    if (it == received_.end()) return {};
    return std::vector<std::string>(it->second.bodies.begin(), it->second.bodies.end());
}

std::size_t PeerSimulator::ReceivedCount(const std::string& requestTopicName) const {
    std::lock_guard lock(receivedMutex_);
    const auto it = received_.find(requestTopicName);
    return it == received_.end() ? 0 : it->second.count;
}

bool PeerSimulator::WaitForRequests(const std::string& requestTopicName, std::size_t count,
                                    std::chrono::milliseconds timeout) const {
    std::unique_lock lock(receivedMutex_);
    return receivedCv_.wait_for(lock, timeout, [&] {
        const auto it = received_.find(requestTopicName);
        return it != received_.end() && it->second.count >= count;
    });
}

}  // namespace sim
