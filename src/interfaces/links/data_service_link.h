#pragma once

// The data-service link: asks the data service for the terminal information (at start-up, to
// restore the safe inventory, and for some client operations) and reports the safe
// inventory after every money operation that changed it. Each answer completes the waiting
// sender; the queries' and a clear's answers go to their client by the header they echo, and
// the start-up answer restores the safe.
//
// Threading: the Send... operations and the start-up exchange run on the callers' threads
// and block at most the peer time-out each; the result receivers run on the adapter's
// handler threads. Start, Stop and ControlService are called by the start-up, the shutdown
// and the control operation.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "domain/handler/logger_repository.h"
#include "domain/handler/mqtt_repository.h"
#include "domain/kor_context.h"
#include "domain/kordt_messages.h"
#include "interfaces/operation_registry.h"
#include "interfaces/service_component.h"
#include "usecases/cash_engine.h"
#include "usecases/wait_manager.h"

class DataServiceLink : public ServiceComponent {
  public:
    // True once the service is told to stop: the start-up exchange gives up.
    using StopRequested = std::function<bool()>;

    DataServiceLink(MqttRepository& mqtt, LoggerRepository& logger,
                    const OperationRegistry& operations, CashEngine& korMoneyHandler,
                    ReplyWaits& waitManager, int64_t timeoutMs = WaitManager::kDefaultTimeoutMs);

    void Start() override;
    void Stop() override;

    // Start-up: sends the terminal-information request, again with the same header after
    // every time-out, until an answer has been processed or `stopRequested`. A second caller
    // waits for the running exchange. True when the answer was processed.
    bool InitialDbData(const StopRequested& stopRequested);
    // Blocks until the start-up answer has been processed (logging once a second) or
    // `stopRequested`; true when processed.
    bool GetInitializeDbData(const StopRequested& stopRequested);

    // True when the data service answered in time (its answer goes to the query that asked).
    bool SendRequestGetTermInfoNow(const KorContext& ctx, const RequestGetTermInfoNow& request);
    // True when the data service answered in time.
    bool SendRequestReportSafeInfo(const KorContext& ctx, const RequestReportSafeInfo& request);

    void RecvResultGetTermInfoNow(const std::string& message);
    void RecvResultReportSafeInfo(const std::string& message);

    // Full topic names, in the order they are subscribed.
    std::vector<std::string> Topics() const;

  private:
    // Sends `body` on `topicName` and waits for the answer; false when none came in time.
    bool sendRequest(const KorContext& ctx, const RequestInfo& header, const std::string& body,
                     const char* topicName, const StopRequested& stopRequested);
    template <class Result, class Route>
    void receive(const std::string& message, const Route& route);
    void routeTermInfo(const KorContext& ctx, const ResultGetTermInfoNow& result);
    void finishStartUp(const KorContext& ctx, const ResultGetTermInfoNow& result);
    bool startUpDone() const;

    MqttRepository& mqtt_;
    LoggerRepository& logger_;
    const OperationRegistry& operations_;
    CashEngine& korMoneyHandler_;
    ReplyWaits& waitManager_;
    const int64_t timeoutMs_;

    // The start-up exchange: one at a time, and its waiters woken when it is done.
    std::mutex initialMutex_;
    mutable std::mutex startUpMutex_;
    std::condition_variable startUpCv_;
    bool startUpDone_ = false;  // the start-up answer was processed
};

std::unique_ptr<DataServiceLink> NewDataServiceLink(MqttRepository& mqtt, LoggerRepository& logger,
                                                    const OperationRegistry& operations,
                                                    CashEngine& korMoneyHandler,
                                                    ReplyWaits& waitManager);
