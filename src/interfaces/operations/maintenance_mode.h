#pragma once

// "request_maintenance_mode": staff announce the start or the end of a replenishment or a
// closing. The handler records the operation and its state and prepares the collection
// aggregates for it; unlike the other handlers it answers an undecodable body too, with a
// failure result.
//
// Threading: requests may arrive on several dispatch threads at once; they are handled one
// at a time, so one request's operation number is never paired with another's preparation.
// A request blocks for the settings-file writes of the aggregates and the state.

#include <memory>
#include <mutex>
#include <string>

#include "domain/maintenance_mode_request.h"
#include "interfaces/request_handler.h"
#include "usecases/aggregate_manager.h"
#include "usecases/error_manager.h"
#include "usecases/maintenance_mode_manager.h"
#include "usecases/safe_info_manager.h"

class MaintenanceModeOperation : public RequestHandler {
  public:
    MaintenanceModeOperation(MqttRepository& mqtt, LoggerRepository& logger,
                             SystemLogEvents& syslogMng, ErrorTable& errorMng,
                             CollectionAggregates& aggregateMng, SafeInventory& safeInfoMng,
                             MaintenanceModeStore& maintenanceModeMng);

  private:
    void Handle(const KorContext& ctx, const std::string& body) override;
    bool prepare(const KorContext& ctx, const RequestMaintenanceMode& request);
    // The failure result: the header as far as decoded, error 999, event 48.
    void handleError(const ::RequestInfo& requestInfo, const std::string& text);

    ErrorTable& errorMng_;
    CollectionAggregates& aggregateMng_;
    SafeInventory& safeInfoMng_;
    MaintenanceModeStore& maintenanceModeMng_;
    std::mutex requestMutex_;  // one request at a time
};

std::unique_ptr<MaintenanceModeOperation> NewRequestMaintenanceMode(
    MqttRepository& mqtt, LoggerRepository& logger, SystemLogEvents& syslogMng,
    ErrorTable& errorMng, CollectionAggregates& aggregateMng, SafeInventory& safeInfoMng,
    MaintenanceModeStore& maintenanceModeMng);
