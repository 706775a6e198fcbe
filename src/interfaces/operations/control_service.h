#pragma once

// The service-state side of the control operation: publishes the service-state notice, at
// the end of start-up and whenever the control operation changes the state.
//
// Threading: any thread; it only encodes and publishes.

#include <memory>

#include "domain/handler/logger_repository.h"
#include "domain/handler/mqtt_repository.h"
#include "domain/status_records.h"

class ControlServiceOperation {
  public:
    ControlServiceOperation(MqttRepository& mqtt, LoggerRepository& logger);

    void NoticeControlService(const StatusService& notice);

  private:
    MqttRepository& mqtt_;
    LoggerRepository& logger_;
};

std::unique_ptr<ControlServiceOperation> NewRequestControlService(MqttRepository& mqtt,
                                                                  LoggerRepository& logger);
