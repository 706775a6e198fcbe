#pragma once

// The status-service link: reports to the status service (terminal status management,
// "/kor/selvo/status") what a money operation supplied or took, an exchange booked as a
// sale and staff operations, and waits for each answer. An answer only wakes its sender:
// the operation that sent the report goes on from there.
//
// Threading: the Send... operations run on the callers' tasks and block them up to the
// peer time-out (5000 ms); the wait entry is removed on every way out. The Recv...
// receivers run on the bus adapter's handler threads, one per message. Start and Stop come
// from the start-up, the shutdown and the control operation.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "domain/handler/logger_repository.h"
#include "domain/handler/mqtt_repository.h"
#include "domain/kor_context.h"
#include "domain/status_tx_messages.h"
#include "interfaces/service_component.h"
#include "usecases/wait_manager.h"

class StatusServiceRequests : public ServiceComponent {
  public:
    // Each sends the report and waits for its answer: true when it came in time.
    virtual bool SendRequestChangeSupply(const KorContext& ctx, const RequestChangeSupply& r) = 0;
    virtual bool SendRequestChangePayment(const KorContext& ctx, const RequestChangePayment& r) = 0;
    virtual bool SendRequestChangeStaffOperation(const KorContext& ctx,
                                                 const RequestChangeStaffOperation& r) = 0;
};

class StatusServiceLink : public StatusServiceRequests {
  public:
    // The references must outlive the link. `timeoutMs` is the wait for an answer.
    StatusServiceLink(MqttRepository& mqtt, LoggerRepository& logger, ReplyWaits& waitManager,
                      int64_t timeoutMs = WaitManager::kDefaultTimeoutMs);
    StatusServiceLink(const StatusServiceLink&) = delete;
    StatusServiceLink& operator=(const StatusServiceLink&) = delete;

    // Subscribes / unsubscribes the four result topics.
    void Start() override;
    void Stop() override;
    // The full result topics, in subscription order.
    std::vector<std::string> Topics() const;

    bool SendRequestChangeSupply(const KorContext& ctx, const RequestChangeSupply& r) override;
    bool SendRequestChangePayment(const KorContext& ctx, const RequestChangePayment& r) override;
    bool SendRequestChangeStaffOperation(const KorContext& ctx,
                                         const RequestChangeStaffOperation& r) override;

    void RecvResultChangeSupply(const std::string& body);
    void RecvResultChangePayment(const std::string& body);
    void RecvResultStatus(const std::string& body);
    void RecvResultChangeStaffOperation(const std::string& body);

  private:
    template <class Request>
    bool sendRequest(const KorContext& ctx, const Request& r);
    // Decodes the answer and wakes its sender; false (logged) when it is undecodable or
    // nobody waits for it.
    template <class Result>
    bool handOver(const KorContext& ctx, const std::string& body);

    MqttRepository& mqtt_;
    LoggerRepository& logger_;
    ReplyWaits& waitManager_;
    const int64_t timeoutMs_;
};

std::unique_ptr<StatusServiceLink> NewStatusServiceLink(MqttRepository& mqtt,
                                                        LoggerRepository& logger,
                                                        ReplyWaits& waitManager);
