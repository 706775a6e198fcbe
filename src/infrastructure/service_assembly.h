#pragma once

#include <functional>
#include <mutex>
#include <memory>
#include <stop_token>

#include "config/config.h"
#include "domain/handler/logger_repository.h"
#include "infrastructure/component_list.h"
#include "infrastructure/mqtt_adapter.h"
#include "infrastructure/progress_watchdog.h"
#include "infrastructure/stop_latch.h"
#include "infrastructure/systemd_notify.h"
#include "interfaces/links/cash_control_link.h"
#include "interfaces/links/data_service_link.h"
#include "interfaces/links/payment_service_link.h"
#include "interfaces/links/print_service_link.h"
#include "interfaces/links/status_service_link.h"
#include "interfaces/notice_publisher.h"
#include "interfaces/notice_sender.h"
#include "interfaces/operation_registry.h"
#include "interfaces/operations/amount_cash.h"
#include "interfaces/operations/change_system_operation.h"
#include "interfaces/operations/clear_cash_info.h"
#include "interfaces/operations/coin_cassette_control.h"
#include "interfaces/operations/control_service.h"
#include "interfaces/operations/get_money_setting.h"
#include "interfaces/operations/get_safe_info.h"
#include "interfaces/operations/get_service.h"
#include "interfaces/operations/maintenance_mode.h"
#include "interfaces/operations/money_collect.h"
#include "interfaces/operations/money_exchange.h"
#include "interfaces/operations/money_add_replenish.h"
#include "interfaces/operations/money_init.h"
#include "interfaces/operations/out_cash.h"
#include "interfaces/operations/print_report.h"
#include "interfaces/operations/pay_cash.h"
#include "interfaces/operations/refund_change_supply_reporter.h"
#include "interfaces/operations/register_money_setting.h"
#include "interfaces/operations/reverse_exchange_calculation.h"
#include "interfaces/operations/sales_info.h"
#include "interfaces/operations/scrutiny.h"
#include "interfaces/operations/set_amount.h"
#include "interfaces/operations/status_cash.h"
#include "interfaces/operations/operation_finish.h"
#include "usecases/aggregate_manager.h"
#include "usecases/cash_engine.h"
#include "usecases/change_status.h"
#include "usecases/error_manager.h"
#include "usecases/ini_service.h"
#include "usecases/maintenance_mode_manager.h"
#include "usecases/reverse_exchange_calculation_manager.h"
#include "usecases/safe_info_manager.h"
#include "usecases/status_store.h"
#include "usecases/unit_admission.h"
#include "usecases/syslog_manager.h"
#include "usecases/wait_manager.h"

// Builds the components in their fixed order, runs the start-up, blocks until the stop
// request and runs the shutdown. Everything runs on the caller's thread; the components'
// own threads (connections, handlers) run beside it.
class ServiceAssembly : private ServiceSwitch {
  public:
    ServiceAssembly(const config::LoadedSettings& settings, LoggerRepository& logger,
                    MqttAdapter& mqtt, MqttAdapter& sysMqtt, WaitManager& waits, StopLatch& stop);
    ServiceAssembly(const ServiceAssembly&) = delete;
    ServiceAssembly& operator=(const ServiceAssembly&) = delete;

    // Start-up, the wait for the stop request, shutdown.
    void Run();

  private:
    void buildManagers();
    bool waitMqttConnected();
    void startUp();
    void buildLinks();
    void buildHandlers();
    // The amount, sales, clear and reverse exchange queries.
    void buildQueryHandlers();
    // The exchanges with the data service (and the device) at start-up; false when the
    // service was told to stop meanwhile.
    bool initialExchanges();
    // Keeps `component` in the ordered list and starts it when the service runs.
    void addComponent(ServiceComponent& component);
    // The links and handlers a control request switches, in their fixed order.
    void orderSwitched();
    // ServiceSwitch.
    void SwitchComponents(bool statusService) override;
    bool CatchUpStartUp() override;
    std::stop_token StopToken() override;
    void storeServiceState();
    void announceVersion();
    void shutDown();

    const config::Configuration config_;
    const std::string settingsFolder_;
    LoggerRepository& logger_;
    MqttAdapter& mqtt_;
    MqttAdapter& sysMqtt_;
    WaitManager& waits_;
    StopLatch& stop_;
    // Runs on the thread that releases the latch.
    std::stop_callback<std::function<void()>> endSubscribeWaitsOnStop_;
    SystemdNotify notify_;
    ProgressWatchdog watchdog_;

    const bool running_;  // "StartupStatus" 0: links and handlers start with the service

    std::unique_ptr<StatusStore> korMoneyNoticeManager_;
    std::unique_ptr<SystemLogEvents> syslogManager_;
    std::unique_ptr<ErrorTable> errorManager_;
    std::unique_ptr<SettingsWriter> iniService_;
    std::unique_ptr<SafeInventory> safeInfoManager_;
    std::unique_ptr<CollectionAggregates> aggregateManager_;
    std::unique_ptr<MaintenanceModeStore> maintenanceModeManager_;
    std::unique_ptr<CashEngine> korMoneyHandler_;
    // Before the operations that hold the unit through it: destroyed after them.
    UnitAdmission unitAdmission_{logger_};
    // Before the links that read it and the operations it names: destroyed after both.
    OperationRegistry operations_;
    std::unique_ptr<GetServiceOperation> getService_;
    std::unique_ptr<NoticeSender> sysNoticeSend_;
    std::unique_ptr<ChangeStatus> changeStatus_;
    std::unique_ptr<DataServiceLink> kordtSendRecv_;
    std::unique_ptr<StatusServiceLink> statusTxSendRecv_;
    std::unique_ptr<RefundChangeSupplyReporter> refundReporter_;
    // After the links it reports through: its tasks end before they go.
    std::unique_ptr<OperationFinish> operationFinish_;
    std::unique_ptr<PrintServiceLink> printSendRecv_;
    std::unique_ptr<PaymentServiceLink> paymentSendRecv_;
    std::unique_ptr<NoticeSender> noticeSend_;
    std::unique_ptr<NoticePublisher> noticeController_;
    std::unique_ptr<ControlServiceOperation> controlService_;
    std::unique_ptr<StatusCashOperation> statusCash_;
    std::unique_ptr<PayCashOperation> payCash_;
    std::unique_ptr<OutCashOperation> outCash_;
    std::unique_ptr<MoneyExchangeOperation> moneyExchange_;
    std::unique_ptr<MoneyCollectOperation> moneyCollect_;
    std::unique_ptr<PrintDataManager> printData_;
    std::unique_ptr<PrintReportOperation> printReport_;
    std::unique_ptr<SetAmountOperation> setAmount_;
    // After the set amount it drives: destroyed (its runs finished) before it.
    std::unique_ptr<CoinCassetteOperation> coinCassetteControl_;
    std::unique_ptr<MaintenanceModeOperation> maintenanceMode_;
    std::unique_ptr<ChangeSystemOperation> changeSystemOperation_;
    std::unique_ptr<GetSafeInfoOperation> getSafeInfo_;
    std::unique_ptr<RegisterMoneySettingOperation> registerMoneySetting_;
    std::unique_ptr<GetMoneySettingOperation> getMoneySetting_;
    std::unique_ptr<ScrutinyOperation> scrutiny_;
    std::unique_ptr<MoneyAddReplenishOperation> moneyAddReplenish_;
    std::unique_ptr<MoneyInitOperation> moneyInit_;
    std::unique_ptr<AmountCashOperation> amountCash_;
    std::unique_ptr<SalesInfoOperation> salesInfo_;
    std::unique_ptr<ClearCashInfoOperation> clearCashInfo_;
    std::unique_ptr<ReverseExchangeCalculationRepository> reverseExchangeCalculationManager_;
    std::unique_ptr<ReverseExchangeCalculationOperation> reverseExchangeCalculation_;
    // After the handlers it calls back: destroyed (its tasks finished) before them.
    std::unique_ptr<CashControlLink> sendRecv_;
    ComponentList switched_;
    // The start-up's exchange with the data service has run (once, whenever the service
    // first runs).
    std::mutex initialDataMutex_;
    bool initialDataDone_ = false;  // under initialDataMutex_

    ComponentList components_;
};
