#pragma once

// The print-service link: sends a report's data to the print service
// ("/norva/helper/print") and waits for its answer, hands the answer to the report request
// handler, keeps the print id of the job the print service last accepted, and passes the
// status notices of that job, and only of that job, to the cash engine, which publishes the
// report status.
//
// Threading: SendRequestSupply runs on the caller's task and blocks it up to the peer
// time-out (5000 ms); the wait entry is removed on every way out. The receivers run on the
// bus adapter's handler threads, one per message: the answer task writes the saved print id
// and the notice tasks read it, under `printIdMutex_`, held only to copy it. Start and Stop
// come from the start-up, the shutdown and the control operation.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "domain/handler/logger_repository.h"
#include "domain/handler/mqtt_repository.h"
#include "domain/kor_context.h"
#include "domain/print_messages.h"
#include "interfaces/operation_registry.h"
#include "interfaces/service_component.h"
#include "usecases/cash_engine.h"
#include "usecases/wait_manager.h"

class PrintServiceRequests : public ServiceComponent {
  public:
    // Sends the request and waits for the answer: true when it came in time. The answer
    // itself goes to the report request handler from the task that received it.
    virtual bool SendRequestSupply(const KorContext& ctx, const RequestSupply& r) = 0;
};

class PrintServiceLink : public PrintServiceRequests {
  public:
    // The three subscribed topic names, in subscription order.
    static const std::vector<std::string> kTopicNamePrint;

    // The references must outlive the link. `timeoutMs` is the wait for an answer.
    PrintServiceLink(MqttRepository& mqtt, LoggerRepository& logger,
                     const OperationRegistry& operations, CashEngine& korMoneyHandler,
                     ReplyWaits& waitManager, int64_t timeoutMs = WaitManager::kDefaultTimeoutMs);
    PrintServiceLink(const PrintServiceLink&) = delete;
    PrintServiceLink& operator=(const PrintServiceLink&) = delete;

    void Start() override;
    void Stop() override;
    // The full topics, in subscription order.
    std::vector<std::string> Topics() const;

    bool SendRequestSupply(const KorContext& ctx, const RequestSupply& r) override;

    void RecvResultStatus(const std::string& body);
    void RecvRequestSupply(const std::string& body);
    void RecvNoticeStatus(const std::string& body);

    // The print id of the last accepted supply answer (empty before the first).
    std::string SavePrintId() const;

  private:
    MqttRepository& mqtt_;
    LoggerRepository& logger_;
    const OperationRegistry& operations_;
    CashEngine& korMoneyHandler_;
    ReplyWaits& waitManager_;
    const int64_t timeoutMs_;

    mutable std::mutex printIdMutex_;
    std::string savePrintId_;
};

std::unique_ptr<PrintServiceLink> NewPrintServiceLink(MqttRepository& mqtt,
                                                      LoggerRepository& logger,
                                                      const OperationRegistry& operations,
                                                      CashEngine& korMoneyHandler,
                                                      ReplyWaits& waitManager);
