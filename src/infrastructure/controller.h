#pragma once

#include <memory>

#include "config/config.h"
#include "domain/handler/logger_repository.h"
#include "infrastructure/component_list.h"
#include "infrastructure/mqtt.h"
#include "infrastructure/stop_latch.h"
#include "interfaces/cashctl_send_recv.h"
#include "interfaces/controller.h"
#include "interfaces/kordt_send_recv.h"
#include "interfaces/kormy_request_control_service.h"
#include "interfaces/kormy_request_get_service.h"
#include "interfaces/kormy_request_maintenance_mode.h"
#include "interfaces/kormy_request_out_cash.h"
#include "interfaces/kormy_request_pay_cash.h"
#include "interfaces/kormy_request_status_cash.h"
#include "interfaces/notice_send.h"
#include "interfaces/payment_send_recv.h"
#include "interfaces/print_send_recv.h"
#include "interfaces/statusTx_send_recv.h"
#include "interfaces/status_refund_reporter.h"
#include "usecases/aggregate_manager.h"
#include "usecases/error_manager.h"
#include "usecases/ini_service.h"
#include "usecases/kor_money.h"
#include "usecases/kormy_change_status.h"
#include "usecases/kormy_maintenance_mode_manager.h"
#include "usecases/kormy_notice_manager.h"
#include "usecases/kormy_syslog_manager.h"
#include "usecases/safe_info_manager.h"
#include "usecases/wait.h"

// Builds the components in their fixed order, runs the start-up, blocks until the stop
// request and runs the shutdown. Everything runs on the caller's thread; the components'
// own threads (connections, handlers) run beside it.
class Controller {
  public:
    Controller(const config::LoadedSettings& settings, LoggerRepository& logger, mqttHandler& mqtt,
               mqttHandler& sysMqtt, waitManager& waits, StopLatch& stop);
    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;

    // Start-up, the wait for the stop request, shutdown.
    void Run();

  private:
    void buildManagers();
    bool waitMqttConnected();
    void startUp();
    void buildLinks();
    void buildHandlers();
    // The exchanges with the data service (and the device) at start-up; false when the
    // service was told to stop meanwhile.
    bool initialExchanges();
    // Keeps `component` in the ordered list and starts it when the service runs.
    void addComponent(ServiceComponent& component);
    void storeServiceState();
    void announceVersion();
    void shutDown();

    const config::Configuration config_;
    const std::string settingsFolder_;
    LoggerRepository& logger_;
    mqttHandler& mqtt_;
    mqttHandler& sysMqtt_;
    waitManager& waits_;
    StopLatch& stop_;

    const bool running_;  // "StartupStatus" 0: links and handlers start with the service

    std::unique_ptr<KorMoneyNoticeManagerRepository> korMoneyNoticeManager_;
    std::unique_ptr<SyslogManager> syslogManager_;
    std::unique_ptr<ErrorManager> errorManager_;
    std::unique_ptr<IniServiceRepository> iniService_;
    std::unique_ptr<SafeInfoManager> safeInfoManager_;
    std::unique_ptr<AggregateManager> aggregateManager_;
    std::unique_ptr<MaintenanceModeManager> maintenanceModeManager_;
    std::unique_ptr<KorMoneyHandlerRepository> korMoneyHandler_;
    std::unique_ptr<getService> getService_;
    std::unique_ptr<noticeSend> sysNoticeSend_;
    std::unique_ptr<ChangeStatus> changeStatus_;
    std::unique_ptr<kordtSendRecv> kordtSendRecv_;
    std::unique_ptr<statusTxSendRecv> statusTxSendRecv_;
    std::unique_ptr<StatusRefundReporter> refundReporter_;
    std::unique_ptr<printSendRecv> printSendRecv_;
    std::unique_ptr<paymentSendRecv> paymentSendRecv_;
    std::unique_ptr<noticeSend> noticeSend_;
    std::unique_ptr<controller> noticeController_;
    std::unique_ptr<controlService> controlService_;
    std::unique_ptr<statusCash> statusCash_;
    std::unique_ptr<payCash> payCash_;
    std::unique_ptr<outCash> outCash_;
    std::unique_ptr<maintenanceMode> maintenanceMode_;
    // After the handlers it calls back: destroyed (its tasks finished) before them.
    std::unique_ptr<sendRecv> sendRecv_;

    ComponentList components_;
};
