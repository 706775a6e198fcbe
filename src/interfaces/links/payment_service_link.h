#pragma once

// The payment-service link: asks the payment service ("/kor/selvo/payment") for the
// current sales information and hands the answer straight to the caller: the caller passes
// a reply queue with the request and receives on it exactly one value, the decoded answer
// or an error text (the control id or the result topic followed by "連携時にエラーが発生").
//
// Threading: SendRequestGetSalesInfo runs on a task of the caller's and blocks it up to the
// peer time-out (5000 ms), plus the wait for an earlier request with the same header; the
// caller receives from its queue, which never blocks the link. RecvRequestGetSalesInfo runs
// on the bus adapter's handler threads. The control map guards itself and puts values on a
// queue only after its lock is released. Start, Stop and the start-up's own subscription
// come from the start-up, the shutdown and the control operation.

#include <cstdint>
#include <memory>
#include <string>

#include "domain/handler/logger_repository.h"
#include "domain/handler/mqtt_repository.h"
#include "domain/kor_context.h"
#include "domain/payment_messages.h"
#include "interfaces/links/reply_control_map.h"
#include "interfaces/service_component.h"
#include "usecases/wait_manager.h"

using SalesInfoReply = ControlReply<ResultGetSalesinfo>;
using SalesInfoReplyQueue = ReplyQueue<ResultGetSalesinfo>;

class PaymentServiceRequests : public ServiceComponent {
  public:
    // Sends the request; exactly one value arrives on `reply`.
    virtual void SendRequestGetSalesInfo(const KorContext& ctx,
                                         std::shared_ptr<SalesInfoReplyQueue> reply,
                                         const RequestGetSalesinfo& request) = 0;
};

class PaymentServiceLink : public PaymentServiceRequests {
  public:
    // The references must outlive the link. `timeoutMs` is the wait for an answer.
    PaymentServiceLink(MqttRepository& mqtt, LoggerRepository& logger, ReplyWaits& waitManager,
                       int64_t timeoutMs = WaitManager::kDefaultTimeoutMs);
    PaymentServiceLink(const PaymentServiceLink&) = delete;
    PaymentServiceLink& operator=(const PaymentServiceLink&) = delete;

    // Subscribes / unsubscribes the result topic.
    void Start() override;
    void Stop() override;
    static std::string ResultTopic();

    void SendRequestGetSalesInfo(const KorContext& ctx, std::shared_ptr<SalesInfoReplyQueue> reply,
                                 const RequestGetSalesinfo& request) override;
    void RecvRequestGetSalesInfo(const std::string& body);

    // Requests still waiting for their answer.
    std::size_t PendingCount() const { return recvControlMap_.Size(); }

  private:
    MqttRepository& mqtt_;
    LoggerRepository& logger_;
    ReplyWaits& waitManager_;
    const int64_t timeoutMs_;
    ControlMap<ResultGetSalesinfo> recvControlMap_;
};

std::unique_ptr<PaymentServiceLink> NewPaymentServiceLink(MqttRepository& mqtt,
                                                          LoggerRepository& logger,
                                                          ReplyWaits& waitManager);
