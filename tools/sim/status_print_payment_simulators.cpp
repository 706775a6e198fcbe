/*
 * Stands in for three peer services, with one path in each Handle: match the topic name, decode
 * the header, take an Answer from the script, stop if it is Silent, then fill a result envelope
 * and send it through a PeerReply made for that one request. Unknown topics and unreadable bodies
 * are logged and end before the script is asked. An accepted print job goes on to two progress
 * notices. The print id and the sales information each sit behind a mutex, because threads other
 * than the handling one may read or set them.
 */
#include "sim/status_print_payment_simulators.h"

#include <fmt/core.h>

#include "domain/payment_messages.h"
#include "domain/status_tx_messages.h"
#include "domain/topics.h"
#include "pkg/lib/log_text.h"

namespace sim {

namespace {

constexpr int64_t kPrinting = 1;
constexpr int64_t kPrintFinished = 5;

// The request's header, or false (logged) when the request is unreadable: not answered.
bool readHeader(const std::string& peer, const std::string& topicName, const std::string& body,
                const Log& log, RequestInfo& header) {
    // Only the header is decoded, so one reader serves the requests of all three services; no
    // other field of the body affects an answer. `header` is written only on success, so callers
    // must return on false.
    RequestInfoOnly request;
    if (!json::Decode(body, request).Ok()) {
        log(fmt::format("{}: {} undecodable, not answered: {}", peer, lib::Escaped(topicName),
                        lib::LogBody(body)));
        return false;
    }
    log(fmt::format("{}: {} {}", peer, lib::Escaped(topicName), lib::LogBody(body)));
    header = request.RequestInfo;
    return true;
}

// Works for any result type with the common envelope fields. Every kind except Refuse counts as
// success here; Silent never gets this far, since each Handle returns on it first. The error
// fields are filled only for a refusal.
template <class Result>
Result envelope(const RequestInfo& header, const Answer& answer) {
    Result result;
    result.RequestInfo = header;
    result.Result = answer.kind != Answer::Kind::Refuse;
    if (!result.Result) {
        result.ErrorCode = answer.errorCode;
        result.ErrorDetail = answer.errorDetail;
    }
    return result;
}

}  // namespace

// The script is held by reference and must outlive the simulator.
StatusSimulator::StatusSimulator(AnswerScript& script, Publish publish, Log log)
    : script_(script), publish_(std::move(publish)), log_(std::move(log)) {}

void StatusSimulator::Handle(const std::string& topicName, const std::string& body) {
    const bool supply = topicName == RequestChangeSupply::kTopicName;
    const bool payment = topicName == RequestChangePayment::kTopicName;
    const bool staff = topicName == RequestChangeStaffOperation::kTopicName;
    if (!supply && !payment && !staff)
        return log_(fmt::format("status: no such request {}", lib::Escaped(topicName)));
    RequestInfo header;
    if (!readHeader("status", topicName, body, log_, header)) return;
    const Answer answer = script_.Take(topicName);
    if (answer.kind == Answer::Kind::Silent) return log_("status: left unanswered (scripted)");
    // The step is zero because this service sends a single result and no notices after it.
    PeerReply reply(publish_, topics::kStatus, answer, topicName, std::chrono::milliseconds(0));
    if (supply) {
        reply.Result(envelope<ResultStatusStatusTx>(header, answer));
    } else if (payment) {
        reply.Result(envelope<ResultChangePayment>(header, answer));
    } else {
        reply.Result(envelope<ResultChangeStaffOperation>(header, answer));
    }
}

PrintSimulator::PrintSimulator(AnswerScript& script, Publish publish, Log log,
                               std::chrono::milliseconds step)
    : script_(script), publish_(std::move(publish)), log_(std::move(log)), step_(step) {}

void PrintSimulator::Handle(const std::string& topicName, const std::string& body) {
    if (topicName != RequestSupply::kTopicName)
        return log_(fmt::format("print: no such request {}", lib::Escaped(topicName)));
    RequestInfo header;
    if (!readHeader("print", topicName, body, log_, header)) return;
    const Answer answer = script_.Take(topicName);
    if (answer.kind == Answer::Kind::Silent) return log_("print: left unanswered (scripted)");
    PeerReply reply(publish_, topics::kPrint, answer, topicName, step_);
    ResultSupply result = envelope<ResultSupply>(header, answer);
    // A refusal ends here, so it uses up no print id, leaves LastPrintId unchanged and sends no
    // notices.
    if (!result.Result) return reply.Result(result);
    {
        // The counter and the last id change together under the lock, which is released before
        // anything is published. The counter is raised first, so the first accepted job is
        // "PRINT-1".
        std::lock_guard lock(mutex_);
        lastPrintId_ = fmt::format("PRINT-{}", ++jobs_);
        result.PrintId = lastPrintId_;
    }
    // The result goes out before the notices, so the requester has the print id before a status
    // refers to it.
    reply.Result(result);

    PrintStatus status;
    status.Result = true;
    status.PrintId = result.PrintId;
    status.CountPlan = 1;
    status.StatusPrint = kPrinting;
    reply.Notice(status);
    // The same status object is reused, so the second notice keeps the print id and the planned
    // count of 1 from the first.
    status.CountEnd = 1;
    status.StatusPrint = kPrintFinished;
    status.StatusResult = true;
    reply.Notice(status);
}

std::string PrintSimulator::LastPrintId() const {
    std::lock_guard lock(mutex_);
    return lastPrintId_;
}

PaymentSimulator::PaymentSimulator(AnswerScript& script, Publish publish, Log log)
    : script_(script), publish_(std::move(publish)), log_(std::move(log)) {}

void PaymentSimulator::Handle(const std::string& topicName, const std::string& body) {
    if (topicName != RequestGetSalesinfo::kTopicName)
        return log_(fmt::format("payment: no such request {}", lib::Escaped(topicName)));
    RequestInfo header;
    if (!readHeader("payment", topicName, body, log_, header)) return;
    const Answer answer = script_.Take(topicName);
    if (answer.kind == Answer::Kind::Silent) return log_("payment: left unanswered (scripted)");
    PeerReply reply(publish_, topics::kPayment, answer, topicName, std::chrono::milliseconds(0));
    ResultGetSalesinfo result = envelope<ResultGetSalesinfo>(header, answer);
    if (result.Result) {
        // The sales information is copied under the lock and sent after it is released; a refused
        // result leaves InfoSales at its default.
        std::lock_guard lock(mutex_);
        result.InfoSales = sales_;
    }
    reply.Result(result);
}

void PaymentSimulator::SetSalesInfo(const InfoSales& sales) {
    // Replaces the whole record, so a request sees either the old or the new one, never a mixture.
    std::lock_guard lock(mutex_);
    sales_ = sales;
}

}  // namespace sim
