#pragma once

// "request_clear_cashinfo": an upper application starts a new accounting period. The cash on
// hand becomes the new initial replenishment, the trade, replenishment and sales figures
// and the collection counter are cleared, and the safe is reported to the data service,
// whose answer the client receives (and which becomes the request error of the cash
// status). The safe stays cleared whatever the data service answers.
//
// Threading: each request runs on its dispatch thread and blocks it for the data service's
// answer (at most the peer time-out); the data-service link calls SendResult from the
// thread of that answer. Each request's client is kept under the header of its own safe
// report (PendingClientRequests).

#include <cstdint>
#include <memory>
#include <string>

#include "domain/kordt_messages.h"
#include "domain/request_info.h"
#include "interfaces/links/data_service_link.h"
#include "interfaces/operation_callbacks.h"
#include "interfaces/operations/pending_client_requests.h"
#include "interfaces/request_handler.h"
#include "usecases/cash_engine.h"
#include "usecases/error_manager.h"
#include "usecases/safe_info_manager.h"

struct RequestClearCashInfo : RequestInfoOnly {};

// The envelope alone.
struct ResultClearCashInfo : ResultEnvelope {};

class ClearCashInfoOperation : public RequestHandler, public ClearCashInfoCallbacks {
  public:
    // The references must outlive the operation.
    ClearCashInfoOperation(MqttRepository& mqtt, LoggerRepository& logger,
                           SystemLogEvents& syslogMng, const ErrorTable& errorMng,
                           DataServiceLink& kordtSendRecv, CashEngine& kormyHandler,
                           SafeInventory& safeInfoMng);

    void SendResult(const KorContext& ctx, const ResultReportSafeInfo& answer) override;

  private:
    void Handle(const KorContext& ctx, const std::string& body) override;
    void clearSafe(const KorContext& ctx);

    const ErrorTable& errorMng_;
    DataServiceLink& kordtSendRecv_;
    CashEngine& kormyHandler_;
    SafeInventory& safeInfoMng_;
    PendingClientRequests temReqInfo_;
};

std::unique_ptr<ClearCashInfoOperation> NewRequestClearCashInfo(
    MqttRepository& mqtt, LoggerRepository& logger, SystemLogEvents& syslogMng,
    const ErrorTable& errorMng, DataServiceLink& kordtSendRecv, CashEngine& kormyHandler,
    SafeInventory& safeInfoMng);
