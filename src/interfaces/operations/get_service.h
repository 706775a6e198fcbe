#pragma once

// Answers whether the service runs. Upper applications poll it, so it writes no trace lines
// and raises no system-log event, and it stays subscribed while the service is stopped.
//
// Threading: requests run on the system connection's handler threads; Start and Stop are
// called by the start-up and the shutdown.

#include <memory>
#include <string>

#include "domain/handler/logger_repository.h"
#include "domain/handler/mqtt_repository.h"
#include "interfaces/service_component.h"
#include "usecases/status_store.h"

class GetServiceOperation : public ServiceComponent {
  public:
    GetServiceOperation(MqttRepository& mqtt, LoggerRepository& logger,
                        StatusStore& korMoneyNoticeManager);

    void Start() override;
    void Stop() override;
    // The service state can always be asked: a stop leaves this handler subscribed.
    void ControlService(bool) override {}

    void Handle(const std::string& body);

  private:
    MqttRepository& mqtt_;
    LoggerRepository& logger_;
    StatusStore& korMoneyNoticeManager_;
};

std::unique_ptr<GetServiceOperation> NewRequestGetService(MqttRepository& mqtt,
                                                          LoggerRepository& logger,
                                                          StatusStore& korMoneyNoticeManager);
