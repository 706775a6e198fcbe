#pragma once

// "request_amount_cash": an upper application asks for the cash on hand as the data service
// keeps it. The data service is asked for the current terminal information; the first safe
// record of its answer goes to the client, and the outcome becomes the request error of the
// cash status.
//
// Threading: each request runs on its dispatch thread and blocks it for the data service's
// answer (at most the peer time-out); the data-service link calls SendResult from the
// thread of that answer. Each request's client is kept under the header of its own
// terminal-information request (PendingClientRequests), so nothing else is shared.

#include <cstdint>
#include <memory>
#include <string>

#include "domain/kordt_messages.h"
#include "domain/money.h"
#include "domain/request_info.h"
#include "interfaces/links/data_service_link.h"
#include "interfaces/operation_callbacks.h"
#include "interfaces/operations/pending_client_requests.h"
#include "interfaces/request_handler.h"
#include "usecases/cash_engine.h"
#include "usecases/error_manager.h"

struct RequestAmountCash : RequestInfoOnly {};

struct ResultAmountCash : ResultEnvelope {
    int64_t Amount = 0;
    CountTbl10 CountTbl{};
    CountTbl26 ExCountTbl{};

    template <class V>
    void Fields(V& v) {
        ResultEnvelope::Fields(v);
        v("amount", Amount);
        v("countTbl", CountTbl);
        v("exCountTbl", ExCountTbl);
    }
};

class AmountCashOperation : public RequestHandler, public AmountCashCallbacks {
  public:
    // The references must outlive the operation.
    AmountCashOperation(MqttRepository& mqtt, LoggerRepository& logger, SystemLogEvents& syslogMng,
                        const ErrorTable& errorMng, DataServiceLink& kordtSendRecv,
                        CashEngine& kormyHandler);

    bool SendResult(const KorContext& ctx, const ResultGetTermInfoNow& answer) override;

  private:
    void Handle(const KorContext& ctx, const std::string& body) override;
    // The result of an answer: the first safe record, or error 999 when there is none.
    ResultAmountCash resultOf(const KorContext& ctx, const ::RequestInfo& client,
                              const ResultGetTermInfoNow& answer);

    const ErrorTable& errorMng_;
    DataServiceLink& kordtSendRecv_;
    CashEngine& kormyHandler_;
    PendingClientRequests reqInfo_;
};

std::unique_ptr<AmountCashOperation> NewRequestAmountCash(
    MqttRepository& mqtt, LoggerRepository& logger, SystemLogEvents& syslogMng,
    const ErrorTable& errorMng, DataServiceLink& kordtSendRecv, CashEngine& kormyHandler);
