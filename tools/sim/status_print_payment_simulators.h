#pragma once

// The simulated status, print and payment services: each answers its requests at once on
// the request's own result topic, as the answer script says (silent, late, refused, on
// another topic). The status service accepts every report; the print service accepts every
// job with a new print id and reports it printing, then finished, one step apart; the
// payment service answers with the sales information it keeps.
//
// Threading: Handle runs on the simulator's worker thread; the other operations may be
// called from any thread.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "domain/kordt_messages.h"
#include "domain/print_messages.h"
#include "sim/answer_script.h"
#include "sim/peer_reply.h"

namespace sim {

// "/kor/selvo/status": request_change_supply, request_change_payment,
// request_change_staffoperation.
class StatusSimulator {
  public:
    StatusSimulator(AnswerScript& script, Publish publish, Log log);
    void Handle(const std::string& topicName, const std::string& body);

  private:
    AnswerScript& script_;
    Publish publish_;
    Log log_;
};

// "/norva/helper/print": request_supply.
class PrintSimulator {
  public:
    PrintSimulator(AnswerScript& script, Publish publish, Log log, std::chrono::milliseconds step);
    void Handle(const std::string& topicName, const std::string& body);
    // The print id of the last accepted job (empty before the first).
    std::string LastPrintId() const;

  private:
    AnswerScript& script_;
    Publish publish_;
    Log log_;
    const std::chrono::milliseconds step_;
    mutable std::mutex mutex_;
    int64_t jobs_ = 0;
    std::string lastPrintId_;
};

// "/kor/selvo/payment": request_get_salesinfo.
class PaymentSimulator {
  public:
    PaymentSimulator(AnswerScript& script, Publish publish, Log log);
    void Handle(const std::string& topicName, const std::string& body);
    void SetSalesInfo(const InfoSales& sales);

  private:
    AnswerScript& script_;
    Publish publish_;
    Log log_;
    mutable std::mutex mutex_;
    InfoSales sales_;
};

}  // namespace sim
