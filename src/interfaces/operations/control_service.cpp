#include "interfaces/operations/control_service.h"

#include <fmt/core.h>

#include "domain/json_mapping.h"
#include "domain/topics.h"

ControlServiceOperation::ControlServiceOperation(MqttRepository& mqtt, LoggerRepository& logger)
    : mqtt_(mqtt), logger_(logger) {}

void ControlServiceOperation::NoticeControlService(const StatusService& notice) {
    logger_.Trace("START:controlService noticeControlService");
    mqtt_.Publish(fmt::format("{}/notice_status_service", topics::kMoney), json::Encode(notice));
    logger_.Trace("END:controlService noticeControlService");
}

std::unique_ptr<ControlServiceOperation> NewRequestControlService(MqttRepository& mqtt,
                                                                  LoggerRepository& logger) {
    return std::make_unique<ControlServiceOperation>(mqtt, logger);
}
