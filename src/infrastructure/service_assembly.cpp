/*
 * Builds the parts of the service, wires them by reference, starts them, waits for the stop and
 * takes them down again. Run sets the path: the managers come first, then, once the main
 * connection is open, the links, the handlers, the notice publisher and the control service;
 * shutDown follows even when the broker was never reached. Two lists steer the parts: components_
 * is what the final stop covers, switched_ the part of it that SwitchComponents starts and stops
 * in a fixed order. running_ decides whether a part starts as soon as it is built.
 */
#include "infrastructure/service_assembly.h"

#include <thread>

#include "domain/kor_context.h"
#include "infrastructure/connection_shutdown.h"
#include "pkg/pc/pc.h"

namespace {

constexpr int64_t kEventServiceStart = 1;
constexpr int64_t kEventServiceStop = 3;
constexpr const char* kVersionUnknown = "アプリ情報取得失敗";
constexpr auto kConnectPoll = std::chrono::milliseconds(100);
constexpr auto kStopPause = std::chrono::seconds(1);
// Within the 10 s grace after the stop signal: the pause, running handlers (a peer wait is
// 5 s at most), the unsubscribing and the drain of the send queues.
constexpr auto kHandlerBudget = std::chrono::milliseconds(5500);
// With the pause, the handlers and the drain this makes 1 + 5.5 + 0.5 + 1.5 = 8.5 s, but shutDown
// hands this value to three of its steps, so raising it can cost more than once.
constexpr auto kUnsubscribeBudget = std::chrono::milliseconds(500);
constexpr auto kDrainBudget = std::chrono::milliseconds(1500);

}  // namespace

ServiceAssembly::ServiceAssembly(const config::LoadedSettings& settings, LoggerRepository& logger,
                                 MqttAdapter& mqtt, MqttAdapter& sysMqtt, WaitManager& waits,
                                 StopLatch& stop)
    : config_(settings.Config),
      settingsFolder_(settings.SettingsFolder),
      logger_(logger),
      mqtt_(mqtt),
      sysMqtt_(sysMqtt),
      waits_(waits),
      stop_(stop),
      endSubscribeWaitsOnStop_(stop.Token(),
                               [&mqtt, &sysMqtt] {
                                   // Keeps a stop from being held up by startUp, which subscribes
                                   // on the same thread that would otherwise be waiting for the
                                   // latch. The callback uses the adapters themselves and no
                                   // member, so it does not depend on how far this object is
                                   // constructed.
                                   mqtt.EndSubscribeWaits();
                                   sysMqtt.EndSubscribeWaits();
                               }),
      watchdog_(notify_, {&mqtt, &sysMqtt}),
      running_(settings.Config.SystemConf.StartUpStatus == 0) {}

void ServiceAssembly::Run() {
    logger_.Info("statusService = {}", running_);
    buildManagers();
    // Started before the wait for the broker, so that keep-alives cover that wait too.
    watchdog_.Start();
    notify_.Status("waiting for the broker");
    // A stop request during the wait for the broker still runs the shutdown.
    if (waitMqttConnected()) {
        startUp();
        stop_.Wait();
    }
    shutDown();
}

// The order follows the references: the engine, for instance, takes five managers made before it.
// Nothing here goes through addComponent, so nothing made here is started yet; getService_ waits
// for the end of startUp.
void ServiceAssembly::buildManagers() {
    korMoneyNoticeManager_ = NewStatusStore(logger_);
    syslogManager_ = NewSyslogManager(mqtt_);
    errorManager_ = NewErrorManager();
    iniService_ = NewIniService(logger_, settingsFolder_);
    safeInfoManager_ = NewSafeInfoManager(logger_, *iniService_, config_);
    // Done before the aggregate manager, the maintenance manager and the engine are constructed on
    // it.
    safeInfoManager_->InitSafeInfo();
    aggregateManager_ = NewAggregateManager(logger_, config_, *safeInfoManager_, *iniService_);
    maintenanceModeManager_ = NewMaintenanceModeManager(logger_, config_, *aggregateManager_,
                                                        *safeInfoManager_, *iniService_);
    korMoneyHandler_ =
        NewCashEngine(logger_, config_, *errorManager_, *safeInfoManager_, *aggregateManager_,
                      *korMoneyNoticeManager_, *maintenanceModeManager_);
    getService_ = NewRequestGetService(sysMqtt_, logger_, *korMoneyNoticeManager_);
    sysNoticeSend_ = std::make_unique<NoticeSender>(sysMqtt_, logger_);
    changeStatus_ =
        NewChangeStatus(logger_, *safeInfoManager_, *korMoneyNoticeManager_, *korMoneyHandler_);
}

bool ServiceAssembly::waitMqttConnected() {
    // Only the main connection is waited for. Each round lasts at most about 100 ms, which bounds
    // how late a stop request is noticed; false means the stop came before the connection.
    while (!mqtt_.WaitConnectionOpen(kConnectPoll)) {
        if (stop_.IsReleased()) return false;
    }
    return true;
}

void ServiceAssembly::startUp() {
    // A money request's late answer still comes in: the unit did the work, and its notices
    // are booked only once the answer has named the operation.
    auto lookup = [this](const std::string& processId, const std::string& requestId) {
        // The registry is asked first, the engine only when no waiter is registered for the pair.
        // The engine already exists, since buildManagers ran before.
        return waits_.GetWaitInfoMqttRecv(processId, requestId) ||
               korMoneyHandler_->DeviceRequestAwaitsAnswer(processId, requestId);
    };
    // Set on both connections before a link is built and started, so that no answer can come in
    // ahead of the lookup.
    mqtt_.SetWaitLookup(lookup);
    sysMqtt_.SetWaitLookup(lookup);

    // Links before handlers: the handlers' constructors take the links by reference.
    buildLinks();
    buildHandlers();
    noticeSend_ = std::make_unique<NoticeSender>(mqtt_, logger_);
    // Registers the engine's notice callbacks and starts the engine: the initial cash status
    // goes out.
    noticeController_ =
        NewNoticePublisher(logger_, *syslogManager_, *noticeSend_, korMoneyHandler_.get());
    noticeController_->Start();
    // Made after the handlers, when the switched list it can act on through this object is
    // complete, and before storeServiceState, which sends its notice through it.
    controlService_ = NewRequestControlService(sysMqtt_, logger_, *korMoneyNoticeManager_,
                                               *korMoneyHandler_, *sendRecv_, *this);
    // Stopped links cannot receive the peers' answers: with the service stopped the initial
    // exchanges wait for the first start instead.
    notify_.Status("waiting for the data service and the cash-control service");
    // With running_ false the exchanges are skipped and the start goes on. With it true, a false
    // result leaves before Ready is reported and before the two services below start; Run then
    // waits for the stop and shuts down as usual.
    if (running_ && !initialExchanges()) return;
    announceVersion();
    storeServiceState();
    notify_.Ready(running_ ? "running" : "stopped until a control request starts it");
    // The service state can be asked whatever the start-up switch says.
    components_.Add(*getService_);
    // Started directly, because addComponent would leave it unstarted while running_ is false.
    // Like the control service it is not in switched_, so stopping the service by a control
    // request leaves both listening.
    getService_->Start();
    // ... and the service can always be started.
    components_.Add(*controlService_);
    controlService_->Start();
}

bool ServiceAssembly::initialExchanges() {
    // A false result here leaves the discrepancy check off and the cash-control exchange unsent.
    if (!CatchUpStartUp()) return false;
    logger_.Debug(
        "不一致チェック開始(以降の処理で有高通知を受信した場合不一致チェックが実行される) "
        "shouldChangeCheck={}",
        true);
    // Switched on between the two exchanges: the start-up data is in by now, and a cash-balance
    // notice received from here on, during the cash-control exchange included, is checked against
    // it.
    korMoneyHandler_->InitialDiscrepantOn(true);
    return sendRecv_->InitializeCashctl(stop_.Token());
}

// Links and handlers need one another. operations_ breaks the circle: the links receive it here,
// and buildHandlers stores each handler in it afterwards.
void ServiceAssembly::buildLinks() {
    kordtSendRecv_ = NewDataServiceLink(mqtt_, logger_, operations_, *korMoneyHandler_, waits_);
    addComponent(*kordtSendRecv_);
    sendRecv_ = NewCashControlLink(mqtt_, logger_, operations_, *errorManager_, *korMoneyHandler_,
                                   waits_, *safeInfoManager_, *korMoneyNoticeManager_);
    // Set before addComponent, which starts the link when running_ is true, so the flag is in
    // place before the first message can arrive.
    if (running_) sendRecv_->InitializeCashCtrlFlagOn(true);
    addComponent(*sendRecv_);
    statusTxSendRecv_ =
        NewStatusServiceLink(mqtt_, logger_, waits_);
    addComponent(*statusTxSendRecv_);
    printSendRecv_ = NewPrintServiceLink(mqtt_, logger_, operations_, *korMoneyHandler_, waits_);
    addComponent(*printSendRecv_);
    // Its Start is the subscription of the payment answers; the control operation switches
    // it like the others.
    paymentSendRecv_ = NewPaymentServiceLink(mqtt_, logger_, waits_);
    addComponent(*paymentSendRecv_);
}

// Each handler is built, entered in operations_ where it has a place there, and only then added,
// because adding may start it at once. Eight handlers share the one unitAdmission_, so that an
// operation admitted through one of them is seen by the others; giving one its own object would
// break that.
void ServiceAssembly::buildHandlers() {
    operationFinish_ = std::make_unique<OperationFinish>(*kordtSendRecv_, *statusTxSendRecv_,
                                                         *changeStatus_, *korMoneyHandler_);
    statusCash_ = NewRequestStatusCash(mqtt_, logger_, *syslogManager_, *korMoneyNoticeManager_);
    addComponent(*statusCash_);
    payCash_ = NewRequestPayCash(mqtt_, logger_, *syslogManager_, *errorManager_, *sendRecv_,
                                 *operationFinish_, *korMoneyHandler_, unitAdmission_);
    operations_.payCash = payCash_.get();
    addComponent(*payCash_);
    // Must exist before the handler below, which gets only a raw pointer; this object keeps the
    // ownership.
    refundReporter_ =
        std::make_unique<RefundChangeSupplyReporter>(*changeStatus_, *statusTxSendRecv_);
    outCash_ = NewRequestOutCash(mqtt_, logger_, *syslogManager_, *errorManager_, *sendRecv_,
                                 *operationFinish_, *korMoneyHandler_, unitAdmission_,
                                 refundReporter_.get());
    operations_.outCash = outCash_.get();
    addComponent(*outCash_);
    moneyExchange_ = NewRequestMoneyExchange(
        mqtt_, logger_, *syslogManager_, *errorManager_,
        {*sendRecv_, *operationFinish_, *statusTxSendRecv_, *paymentSendRecv_},
        {*korMoneyHandler_, *korMoneyNoticeManager_, *aggregateManager_, *maintenanceModeManager_,
         *changeStatus_, unitAdmission_});
    operations_.moneyExchange = moneyExchange_.get();
    addComponent(*moneyExchange_);
    setAmount_ = NewRequestSetAmount(
        mqtt_, logger_, *syslogManager_, *errorManager_,
        {*sendRecv_, *operationFinish_},
        {*korMoneyHandler_, *korMoneyNoticeManager_, *safeInfoManager_, unitAdmission_});
    operations_.setAmount = setAmount_.get();
    addComponent(*setAmount_);
    // Has to follow setAmount_, which it takes by reference.
    coinCassetteControl_ =
        NewCoinCassetteControl(mqtt_, logger_, *syslogManager_, *errorManager_, *korMoneyHandler_,
                               unitAdmission_, *safeInfoManager_, *setAmount_);
    addComponent(*coinCassetteControl_);
    moneyCollect_ = NewRequestMoneyCollect(
        mqtt_, logger_, *syslogManager_, *errorManager_,
        {*sendRecv_, *operationFinish_}, *korMoneyHandler_, unitAdmission_, *safeInfoManager_);
    operations_.moneyCollect = moneyCollect_.get();
    addComponent(*moneyCollect_);
    printData_ = std::make_unique<PrintDataManager>(logger_, *aggregateManager_, *safeInfoManager_,
                                                    *maintenanceModeManager_, *korMoneyHandler_);
    printReport_ = NewRequestPrintReport(mqtt_, logger_, *syslogManager_, *errorManager_,
                                         *printSendRecv_, *paymentSendRecv_, *korMoneyHandler_,
                                         *printData_, config_.TermNo);
    operations_.printReport = printReport_.get();
    addComponent(*printReport_);
    maintenanceMode_ =
        NewRequestMaintenanceMode(mqtt_, logger_, *syslogManager_, *errorManager_,
                                  *aggregateManager_, *safeInfoManager_, *maintenanceModeManager_);
    addComponent(*maintenanceMode_);
    // Unlike its neighbours this handler works on the system connection, with the sender
    // buildManagers made for it.
    changeSystemOperation_ = NewRequestChangeSystemOperation(
        sysMqtt_, logger_, *syslogManager_, *korMoneyNoticeManager_, *sysNoticeSend_);
    addComponent(*changeSystemOperation_);
    scrutiny_ = NewScrutiny(mqtt_, logger_, *syslogManager_, *errorManager_, *korMoneyHandler_,
                            *sendRecv_, *statusTxSendRecv_);
    addComponent(*scrutiny_);
    moneyAddReplenish_ =
        NewRequestMoneyAddReplenish(mqtt_, logger_, *syslogManager_, *errorManager_, *sendRecv_,
                                    *korMoneyHandler_, unitAdmission_, *operationFinish_);
    operations_.moneyAddReplenish = moneyAddReplenish_.get();
    addComponent(*moneyAddReplenish_);
    moneyInit_ = NewRequestMoneyInit(mqtt_, logger_, *syslogManager_, *errorManager_, *sendRecv_,
                                     *korMoneyHandler_, unitAdmission_, *safeInfoManager_,
                                     *operationFinish_);
    operations_.moneyInit = moneyInit_.get();
    addComponent(*moneyInit_);
    buildQueryHandlers();
    // Must stay last: it reads the member pointers, and a handler built after it would still be
    // null there and silently left out of the switching.
    orderSwitched();
}

// The handlers built here take no unitAdmission_, so they neither hold the unit nor wait for it.
void ServiceAssembly::buildQueryHandlers() {
    getSafeInfo_ = NewRequestGetSafeInfo(mqtt_, logger_, *syslogManager_, *safeInfoManager_,
                                         *korMoneyHandler_);
    addComponent(*getSafeInfo_);
    registerMoneySetting_ = NewRequestRegisterMoneySetting(mqtt_, logger_, *syslogManager_,
                                                           *korMoneyHandler_, *iniService_);
    addComponent(*registerMoneySetting_);
    getMoneySetting_ =
        NewRequestGetMoneySetting(mqtt_, logger_, *syslogManager_, *korMoneyHandler_);
    addComponent(*getMoneySetting_);
    amountCash_ = NewRequestAmountCash(mqtt_, logger_, *syslogManager_, *errorManager_,
                                       *kordtSendRecv_, *korMoneyHandler_);
    operations_.amountCash = amountCash_.get();
    addComponent(*amountCash_);
    salesInfo_ = NewRequestSalesInfo(mqtt_, logger_, *syslogManager_, *errorManager_,
                                     *kordtSendRecv_, *korMoneyHandler_, *safeInfoManager_);
    operations_.salesInfo = salesInfo_.get();
    addComponent(*salesInfo_);
    clearCashInfo_ = NewRequestClearCashInfo(mqtt_, logger_, *syslogManager_, *errorManager_,
                                             *kordtSendRecv_, *korMoneyHandler_,
                                             *safeInfoManager_);
    operations_.clearCashInfo = clearCashInfo_.get();
    addComponent(*clearCashInfo_);
    reverseExchangeCalculationManager_ =
        NewReverseExchangeCalculationManager(logger_, *safeInfoManager_, *korMoneyHandler_);
    reverseExchangeCalculation_ = NewRequestReverseExchangeCalculation(
        mqtt_, logger_, *syslogManager_, *errorManager_, *korMoneyHandler_, *paymentSendRecv_,
        *reverseExchangeCalculationManager_);
    addComponent(*reverseExchangeCalculation_);
}

void ServiceAssembly::orderSwitched() {
    // This is not the build order: sendRecv_ leads although it is built second, and the payment
    // link comes near the end although it is built with the other links. A component missing here
    // still starts with the service and stops at shutdown through components_, but a control
    // request does not reach it, so a new one needs an entry in both places.
    ServiceComponent* const inOrder[] = {
        sendRecv_.get(),
        kordtSendRecv_.get(),
        statusTxSendRecv_.get(),
        printSendRecv_.get(),
        moneyInit_.get(),
        moneyExchange_.get(),
        moneyAddReplenish_.get(),
        moneyCollect_.get(),
        setAmount_.get(),
        statusCash_.get(),
        payCash_.get(),
        outCash_.get(),
        amountCash_.get(),
        printReport_.get(),
        salesInfo_.get(),
        clearCashInfo_.get(),
        changeSystemOperation_.get(),
        maintenanceMode_.get(),
        getSafeInfo_.get(),
        registerMoneySetting_.get(),
        getMoneySetting_.get(),
        coinCassetteControl_.get(),
        paymentSendRecv_.get(),
        reverseExchangeCalculation_.get(),
        scrutiny_.get(),
    };
    for (ServiceComponent* component : inOrder)
        if (component != nullptr) switched_.Add(*component);
}

void ServiceAssembly::SwitchComponents(bool statusService) {
    // Comes before the release below: the other way round, a handler still listening could take
    // the unit again after it was freed.
    switched_.ControlAll(statusService);
    // Stopped, the service hears no device notice: no operation's end would ever free the
    // unit, and after the start the client begins anew.
    if (!statusService) unitAdmission_.ReleaseAll(KorContext("control_service"));
}

bool ServiceAssembly::CatchUpStartUp() {
    // Two starts at once run it once.
    const std::lock_guard lock(initialDataMutex_);
    // The lock is held through the whole exchange, so a second caller waits. It then returns true
    // at once if the first succeeded; otherwise it makes an attempt of its own, because the flag
    // keeps the result and a failed or interrupted run leaves it false.
    if (initialDataDone_) return true;
    const auto stopRequested = [this] { return stop_.IsReleased(); };
    initialDataDone_ = kordtSendRecv_->InitialDbData(stopRequested);
    return initialDataDone_;
}

std::stop_token ServiceAssembly::StopToken() {
    return stop_.Token();
}

void ServiceAssembly::addComponent(ServiceComponent& component) {
    // Registered before it is started, so whatever runs is also covered by StopAll. With running_
    // false it is only registered, and its start is left to SwitchComponents.
    components_.Add(component);
    if (running_) component.Start();
}

void ServiceAssembly::storeServiceState() {
    const KorContext ctx;
    StatusService state;
    state.StatusService = running_;
    korMoneyNoticeManager_->UpdateStatusServiceData(ctx, state);
    // Sends what the store now holds, not the local copy. controlService_ must exist by now.
    controlService_->NoticeControlService(korMoneyNoticeManager_->GetStatusServiceData(ctx));
}

void ServiceAssembly::announceVersion() {
    const pc::AppVersion version = pc::GetAppVersion();
    // An unreadable version does not hold back the start event; it goes out with the fallback
    // text.
    const std::string text = version.Ok ? version.Text : kVersionUnknown;
    logger_.Debug("appVersion {}", text);
    syslogManager_->NoticeSystemLog(kEventServiceStart, "", text);
}

// Also runs when startUp was never entered or left early, so members made there are tested before
// use, while those from buildManagers can be relied on.
void ServiceAssembly::shutDown() {
    notify_.Stopping();
    // Sent while the connection is still fully in use; whatever remains queued is left to the
    // drain further down.
    syslogManager_->NoticeSystemLog(kEventServiceStop, "", kSyslogLogData);
    std::this_thread::sleep_for(kStopPause);
    const std::vector<MqttAdapter*> connections{&mqtt_, &sysMqtt_};
    // The budget becomes a fixed point in time, now + 5.5 s. Running past it is only logged and
    // the stop goes on; the waits for handlers at the end are what protects the objects they use.
    if (!QuiesceConnections(connections, kUnsubscribeBudget, ShutdownClock::now() + kHandlerBudget))
        logger_.Warn("shutdown: handlers still running after {} ms", kHandlerBudget.count());
    // Every topic still subscribed, the peer topics first, in one packet with one short wait:
    // a component that unsubscribed its own at its stop (the payment result) would wait up to
    // the 10 s acknowledgement time-out for a broker that holds the connection but answers
    // nothing, and the stop would overrun its budget.
    std::vector<std::string> topics;
    // One test covers the four links, since buildLinks makes them in one pass; without them only
    // the adapter's own topics are left to collect.
    if (sendRecv_) {
        topics = sendRecv_->Topics();
        for (const auto& topic : kordtSendRecv_->Topics()) topics.push_back(topic);
        for (const auto& topic : statusTxSendRecv_->Topics()) topics.push_back(topic);
        for (const auto& topic : printSendRecv_->Topics()) topics.push_back(topic);
    }
    for (const auto& topic : mqtt_.Topics()) topics.push_back(topic);  // repeats are skipped
    mqtt_.UnsubscribeTopics(topics, ShutdownClock::now() + kUnsubscribeBudget);
    // Covers getService_ and controlService_ too, which SwitchComponents leaves alone.
    components_.StopAll();
    // Clears the callbacks before the engine stops: the stopped cash status is stored only.
    if (noticeController_) noticeController_->Stop();
    // Sends what is still queued (the stop event, last results) before disconnecting.
    CloseConnections(connections, kUnsubscribeBudget, kDrainBudget);
    // The handlers belong to this controller: none may still run when it is destroyed.
    mqtt_.WaitForHandlers();
    // These two waits take no deadline, unlike the quiescing above: returning early would let the
    // members be destroyed under a running handler.
    sysMqtt_.WaitForHandlers();
    // Last, so that keep-alives can go on through the shutdown as long as the connections make
    // progress.
    watchdog_.Stop();
}
