#pragma once

// The simulated data service under "/kor/helper/dbdata": answers the terminal-information
// request with what it keeps, and keeps the safe information of every report it receives,
// so that the next terminal-information answer carries the safe it was last told.
//
// Threading: Handle runs on the simulator's worker thread; the other operations may be
// called from any thread.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "domain/kordt_messages.h"
#include "sim/answer_script.h"
#include "sim/peer_reply.h"

namespace sim {

// A terminal-information answer whose safe holds `counts` as cash on hand (sort type 0) and
// its payable part as change available (sort type 1); the other sort types are empty.
ResultGetTermInfoNow TermInfoWithStock(const CountTbl26& counts);

class DbdataSimulator {
  public:
    DbdataSimulator(ResultGetTermInfoNow kept, AnswerScript& script, Publish publish, Log log);

    // A request on "/kor/helper/dbdata/" + topicName.
    void Handle(const std::string& topicName, const std::string& body);

    // What the terminal-information answer carries from now on (its header is replaced by
    // the request's).
    void SetTermInfo(const ResultGetTermInfoNow& info);
    ResultGetTermInfoNow TermInfo() const;

    // The last safe-information report received, if any, and how many have come.
    std::optional<RequestReportSafeInfo> LastReport() const;
    std::size_t ReportCount() const;
    // Waits until at least `count` reports have come.
    bool WaitForReports(std::size_t count, std::chrono::milliseconds timeout) const;

  private:
    void getTermInfo(const std::string& body);
    void reportSafeInfo(const std::string& body);

    AnswerScript& script_;
    Publish publish_;
    Log log_;

    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    ResultGetTermInfoNow kept_;
    std::optional<RequestReportSafeInfo> lastReport_;
    std::size_t reports_ = 0;
};

}  // namespace sim
