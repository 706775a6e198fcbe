#pragma once

// "request_scrutiny": staff have the unit check its contents (coin unit, bill unit or both).
// One scrutiny start goes to the cash-control service; the client is answered with the
// device's acknowledgement (a refusal included) and the staff operation is reported to the
// status service. The device's later balance notice ends the mode (the link has the amount
// notice published).
//
// Threading: each request runs on its dispatch thread and blocks it for the device's answer
// and then the status service's (each at most the peer time-out). The identifier of the last
// acknowledged scrutiny is kept under its own lock.

#include <memory>
#include <mutex>
#include <string>

#include "interfaces/links/cash_control_link.h"
#include "interfaces/links/status_service_link.h"
#include "interfaces/request_handler.h"
#include "usecases/cash_engine.h"
#include "usecases/error_manager.h"

struct RequestScrutiny {
    ::RequestInfo RequestInfo;  // qualified: the member shares the type's name
    std::string CashControlId;  // accepted, not used
    int64_t TargetDevice = 0;   // passed to the device unchanged

    template <class V>
    void Fields(V& v) {
        v("requestInfo", RequestInfo);
        v("cashControlId", CashControlId);
        v("targetDevice", TargetDevice);
    }
};

struct ResultScrutiny : ResultEnvelope {
    std::string CashControlId;

    template <class V>
    void Fields(V& v) {
        ResultEnvelope::Fields(v);
        v("cashControlId", CashControlId);
    }
};

class ScrutinyOperation : public RequestHandler {
  public:
    // The references must outlive the operation.
    ScrutinyOperation(MqttRepository& mqtt, LoggerRepository& logger, SystemLogEvents& syslogMng,
                      const ErrorTable& errorMng, CashEngine& korMoneyHandler,
                      CashControlRequests& cashControlSendRecv,
                      StatusServiceRequests& korStatusSendRecv);

  private:
    void Handle(const KorContext& ctx, const std::string& body) override;
    void sendRequestScrutinyStart(const KorContext& ctx, const RequestScrutiny& request);
    void handleError(const KorContext& ctx, const ::RequestInfo& header, int64_t errorNumber,
                     const std::string& message);
    void reportStaffOperation(const KorContext& ctx);

    const ErrorTable& errorMng_;
    CashEngine& korMoneyHandler_;
    CashControlRequests& cashControlSendRecv_;
    StatusServiceRequests& korStatusSendRecv_;
    std::mutex idMutex_;
    std::string cashControlId_;  // of the last acknowledged scrutiny
};

std::unique_ptr<ScrutinyOperation> NewScrutiny(MqttRepository& mqtt, LoggerRepository& logger,
                                               SystemLogEvents& syslogMng,
                                               const ErrorTable& errorMng,
                                               CashEngine& korMoneyHandler,
                                               CashControlRequests& cashControlSendRecv,
                                               StatusServiceRequests& korStatusSendRecv);
