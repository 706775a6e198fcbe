#pragma once

// "request_control_service" on the system connection: an upper application runs or stops
// the service as a whole. The client is answered first; then every peer link and request
// handler is subscribed or unsubscribed in their fixed order, the discrepancy check switched,
// and on a start the cash-count exchange with the unit run again; the service-state notice
// goes out when the state changed (also once at the end of start-up).
//
// Threading: control requests run on the system connection's handler threads; their
// switching runs one at a time (`controlMutex_`), or two overlapping requests would switch
// the components against each other. A start then blocks its own thread, outside the lock,
// until the cash-count exchange ends or the service stops. NoticeControlService may be
// called from any thread.

#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

#include "domain/handler/logger_repository.h"
#include "domain/handler/mqtt_repository.h"
#include "domain/status_records.h"
#include "interfaces/links/cash_control_link.h"
#include "interfaces/service_component.h"
#include "usecases/cash_engine.h"
#include "usecases/status_store.h"

// What a control request switches; the service assembly knows the components.
class ServiceSwitch {
  public:
    virtual ~ServiceSwitch() = default;
    // Every controlled link and handler, in their fixed order.
    virtual void SwitchComponents(bool statusService) = 0;
    // The data-service exchange of the start-up when the start-up skipped it (the service
    // began stopped); false when the service is stopping meanwhile.
    virtual bool CatchUpStartUp() = 0;
    virtual std::stop_token StopToken() = 0;
};

class ControlServiceOperation : public ServiceComponent {
  public:
    // The references must outlive the operation.
    ControlServiceOperation(MqttRepository& sysMqtt, LoggerRepository& logger,
                            StatusStore& korMoneyNoticeManager, CashEngine& kormyHandler,
                            CashControlRequests& sendRecv, ServiceSwitch& services);

    void Start() override;
    void Stop() override;
    // Never switched: the service must always be startable.
    void ControlService(bool) override {}

    void NoticeControlService(const StatusService& notice);
    void Handle(const std::string& body);

  private:
    void answer(const KorContext& ctx, const ::RequestInfo& header);
    void switchOver(const KorContext& ctx, bool statusService);
    // Expects controlMutex_ held.
    void storeState(const KorContext& ctx, bool statusService);

    MqttRepository& mqtt_;
    LoggerRepository& logger_;
    StatusStore& korMoneyNoticeManager_;
    CashEngine& kormyHandler_;
    CashControlRequests& sendRecv_;
    ServiceSwitch& services_;
    std::mutex controlMutex_;
    uint64_t generation_ = 0;  // of the last control request, under controlMutex_
};

std::unique_ptr<ControlServiceOperation> NewRequestControlService(
    MqttRepository& sysMqtt, LoggerRepository& logger, StatusStore& korMoneyNoticeManager,
    CashEngine& kormyHandler, CashControlRequests& sendRecv, ServiceSwitch& services);
