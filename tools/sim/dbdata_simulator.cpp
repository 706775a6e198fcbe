/*
 * Each request is decoded, its scripted answer is taken, and the result goes out through a
 * PeerReply without notices. A terminal-information answer is built from a copy of kept_, and a
 * report that is neither refused nor left silent overwrites the safe part of kept_, so the two
 * requests meet only in that record. mutex_ guards kept_, lastReport_ and reports_, and is never
 * held while a message is published.
 */
#include "sim/dbdata_simulator.h"

#include <fmt/core.h>

#include <algorithm>

#include "domain/topics.h"
#include "pkg/lib/log_text.h"

namespace sim {

namespace {

// Sort types run from 0 to 10, and TermInfoWithStock writes an entry for each, also for those
// without counts.
constexpr int64_t kSortTypes = 11;
constexpr int64_t kCashOnHand = 0;
constexpr int64_t kChangeAvailable = 1;

// Called before the script is asked, so an undecodable body uses up no scripted answer.
template <class Request>
bool decodeRequest(const std::string& body, Request& request, const Log& log,
                   const std::string& topicName) {
    if (json::Decode(body, request).Ok()) return true;
    log(fmt::format("dbdata: {} undecodable, not answered: {}", topicName, lib::LogBody(body)));
    return false;
}

}  // namespace

ResultGetTermInfoNow TermInfoWithStock(const CountTbl26& counts) {
    ResultGetTermInfoNow info;
    info.Result = true;
    for (int64_t type = 0; type < kSortTypes; ++type) {
        SortInfoTbl sort;
        sort.SortType = type;
        if (type == kCashOnHand || type == kChangeAvailable) {
            sort.ExCountTbl = counts;
            // Entries from index 16 on are not payable. They are cleared before the amount and the
            // short table are derived, so all three agree: a piece counted at index 20 adds to the
            // amount of type 0 but not to that of type 1.
            if (type == kChangeAvailable)
                std::fill(sort.ExCountTbl.begin() + 16, sort.ExCountTbl.end(), 0);
            sort.Amount = domain::Amount(sort.ExCountTbl);
            sort.CountTbl = domain::ToCountTbl10(sort.ExCountTbl);
        }
        info.InfoSafe.SortInfotbl.push_back(sort);
    }
    return info;
}

DbdataSimulator::DbdataSimulator(ResultGetTermInfoNow kept, AnswerScript& script, Publish publish,
                                 Log log)
    : script_(script), publish_(std::move(publish)), log_(std::move(log)), kept_(std::move(kept)) {}

void DbdataSimulator::Handle(const std::string& topicName, const std::string& body) {
    if (topicName == RequestGetTermInfoNow::kTopicName) return getTermInfo(body);
    if (topicName == RequestReportSafeInfo::kTopicName) return reportSafeInfo(body);
    log_(fmt::format("dbdata: no such request {}", lib::Escaped(topicName)));
}

void DbdataSimulator::getTermInfo(const std::string& body) {
    RequestGetTermInfoNow request;
    if (!decodeRequest(body, request, log_, RequestGetTermInfoNow::kTopicName)) return;
    const Answer answer = script_.Take(RequestGetTermInfoNow::kTopicName);
    log_(fmt::format("dbdata: {} {}", RequestGetTermInfoNow::kTopicName, lib::LogBody(body)));
    if (answer.kind == Answer::Kind::Silent) return log_("dbdata: left unanswered (scripted)");
    PeerReply reply(publish_, topics::kDbdata, answer, RequestGetTermInfoNow::kTopicName,
                    std::chrono::milliseconds(0));
    // TermInfo copies under the lock and releases it, so a report arriving later cannot change
    // this answer halfway.
    ResultGetTermInfoNow result = TermInfo();
    result.RequestInfo = request.RequestInfo;
    if (answer.kind == Answer::Kind::Refuse) {
        // A refusal must not carry the kept information, so the result starts afresh. That also
        // wipes the header copied above, which is why it is set again.
        result = ResultGetTermInfoNow{};
        result.RequestInfo = request.RequestInfo;
        result.ErrorCode = answer.errorCode;
        result.ErrorDetail = answer.errorDetail;
    }
    reply.Result(result);
}

void DbdataSimulator::reportSafeInfo(const std::string& body) {
    RequestReportSafeInfo request;
    if (!decodeRequest(body, request, log_, RequestReportSafeInfo::kTopicName)) return;
    const Answer answer = script_.Take(RequestReportSafeInfo::kTopicName);
    log_(fmt::format("dbdata: {} {}", RequestReportSafeInfo::kTopicName, lib::LogBody(body)));
    // A report left unanswered is neither kept nor counted: WaitForReports does not see it.
    if (answer.kind == Answer::Kind::Silent) return log_("dbdata: left unanswered (scripted)");
    ResultReportSafeInfo result;
    result.RequestInfo = request.RequestInfo;
    if (answer.kind == Answer::Kind::Refuse) {
        result.ErrorCode = answer.errorCode;
        result.ErrorDetail = answer.errorDetail;
    } else {
        result.Result = true;
        // The lock ends with this block, before the reply is made, so whoever has seen the
        // positive result also finds the report in LastReport and TermInfo. With a late answer the
        // report is still kept at once.
        std::lock_guard lock(mutex_);
        // Kept as reported: the data service has no way to check it.
        kept_.InfoSafe = request.InfoSafe;
        lastReport_ = request;
        ++reports_;
        cv_.notify_all();
    }
    PeerReply reply(publish_, topics::kDbdata, answer, RequestReportSafeInfo::kTopicName,
                    std::chrono::milliseconds(0));
    reply.Result(result);
}

// Replaces everything, including a safe taken from an earlier report; the last report and the
// count stay as they are.
void DbdataSimulator::SetTermInfo(const ResultGetTermInfoNow& info) {
    std::lock_guard lock(mutex_);
    kept_ = info;
}

ResultGetTermInfoNow DbdataSimulator::TermInfo() const {
    std::lock_guard lock(mutex_);
    return kept_;
}

std::optional<RequestReportSafeInfo> DbdataSimulator::LastReport() const {
    std::lock_guard lock(mutex_);
    return lastReport_;
}

std::size_t DbdataSimulator::ReportCount() const {
    std::lock_guard lock(mutex_);
    return reports_;
}

// `count` is a total since construction, not from this call: with 2 reports in, waiting for 2
// returns at once and waiting for 3 needs one more. False means the time ran out.
bool DbdataSimulator::WaitForReports(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return reports_ >= count; });
}

}  // namespace sim
