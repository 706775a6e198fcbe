#pragma once

// "request_sales_info": an upper application asks for the sales totals of the safe
// inventory. The data service is asked for the current terminal information only as a
// trigger: once it has answered, the totals are read as they stand and sent to the client.
//
// Threading: each request runs on its dispatch thread and blocks it for the data service's
// answer (at most the peer time-out); the data-service link calls SenSorSendFinish from the
// thread of that answer. Each request's client is kept under the header of its own
// terminal-information request (PendingClientRequests).

#include <cstdint>
#include <memory>
#include <string>

#include "domain/request_info.h"
#include "interfaces/links/data_service_link.h"
#include "interfaces/operation_callbacks.h"
#include "interfaces/operations/pending_client_requests.h"
#include "interfaces/request_handler.h"
#include "usecases/cash_engine.h"
#include "usecases/error_manager.h"
#include "usecases/safe_info_manager.h"

struct RequestSalesInfo : RequestInfoOnly {};

struct ResultSalesInfo : ResultEnvelope {
    int64_t SalesAmount = 0;    // the trade balance (sort type 5)
    int64_t SalesComplete = 0;  // the sales collected (sort type 9)
    int64_t SalesCount = 0;     // completed sales collections

    template <class V>
    void Fields(V& v) {
        ResultEnvelope::Fields(v);
        v("salesAmount", SalesAmount);
        v("salesComplete", SalesComplete);
        v("salesCount", SalesCount);
    }
};

class SalesInfoOperation : public RequestHandler, public SalesInfoCallbacks {
  public:
    // The references must outlive the operation.
    SalesInfoOperation(MqttRepository& mqtt, LoggerRepository& logger, SystemLogEvents& syslogMng,
                       const ErrorTable& errorMng, DataServiceLink& kordtSendRecv,
                       CashEngine& kormyHandler, const SafeInventory& safeInfoManager);

    bool SenSorSendFinish(const KorContext& ctx, int64_t kind,
                          const ::RequestInfo& answered) override;

  private:
    void Handle(const KorContext& ctx, const std::string& body) override;

    const ErrorTable& errorMng_;
    DataServiceLink& kordtSendRecv_;
    CashEngine& kormyHandler_;
    const SafeInventory& safeInfoManager_;
    PendingClientRequests recvInfo_;
};

std::unique_ptr<SalesInfoOperation> NewRequestSalesInfo(
    MqttRepository& mqtt, LoggerRepository& logger, SystemLogEvents& syslogMng,
    const ErrorTable& errorMng, DataServiceLink& kordtSendRecv, CashEngine& kormyHandler,
    const SafeInventory& safeInfoManager);
