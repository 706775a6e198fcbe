#pragma once

// The cash engine: knows which money operation is in progress (the sequence value and the
// operation flags), builds the requests to the cash-control service and the safe report to
// the data service, keeps the money settings, and keeps and publishes the cash status with
// its shortage and excess judgement. It turns the device's notices and the peers' results
// into the stored and published status records (cash_engine_notices.cpp) and books the money
// they report into the safe inventory (SafeBookkeeping).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "config/config.h"
#include "domain/cash_tables.h"
#include "domain/cashctl_messages.h"
#include "domain/client_requests.h"
#include "domain/handler/logger_repository.h"
#include "domain/json_mapping.h"
#include "domain/kor_context.h"
#include "domain/kordt_messages.h"
#include "domain/money.h"
#include "domain/money_setting.h"
#include "domain/print_messages.h"
#include "domain/status_records.h"
#include "usecases/aggregate_manager.h"
#include "usecases/current_status.h"
#include "usecases/device_operations.h"
#include "usecases/error_manager.h"
#include "usecases/maintenance_mode_manager.h"
#include "usecases/notice_source.h"
#include "usecases/request_snapshots.h"
#include "usecases/safe_bookkeeping.h"
#include "usecases/safe_info_manager.h"
#include "usecases/status_store.h"

// How long a payout notice of a collection waits for the bills to be taken from the outlet
// before it stores the collection record anyway: a lost unit-status notice must not stop the
// device notices that queue behind it for ever.
inline constexpr std::chrono::milliseconds kOutletWaitBound = std::chrono::seconds(120);

// What a collection request turns into: exactly one of the four is filled, the others stay
// empty (all zero); all four empty when the request names no known step.
struct CollectRequests {
    RequestCollectStart CollectStart;
    RequestCollectStop CollectStop;
    RequestOutStart OutStart;
    RequestOutStop OutStop;
};

// A middle collection with sales: a payout start or a payout stop, or neither.
struct MiddleAndSalesRequests {
    RequestOutStart OutStart;
    RequestOutStop OutStop;
};

// The error a failed request left in the cash status.
struct RequestError {
    bool StatusError = true;  // true: no error
    std::string ErrorCode;
    std::string ErrorDetail;
};

// The history sort code of a safe report, from the step that changed the safe.
int64_t HistorySortCode(int64_t sequence, int64_t exchangePattern);

// The engine's operations for the handlers and the peer links. Operations that work for a
// request take its context first.
class CashEngine : public NoticeSource {
  public:
    virtual int64_t GetSequence(const KorContext& ctx) const = 0;

    // The unit's money operations (DeviceOperations): the link reports each money request
    // with the step in progress and the unit's answer to it, and asks whose a progress
    // notice is (nullopt: none of the service's).
    // `cashControlId` nullopt: the request starts an operation.
    virtual void DeviceRequestSent(const KorContext& ctx, const RequestInfo& header,
                                   const std::optional<std::string>& cashControlId) = 0;
    virtual void DeviceRequestAnswered(const KorContext& ctx, const RequestInfo& header,
                                       const std::string& cashControlId, bool accepted) = 0;
    // Whether a money request with this header still waits for the unit's answer.
    virtual bool DeviceRequestAwaitsAnswer(const std::string& processId,
                                           const std::string& requestId) const = 0;
    virtual std::optional<DeviceOperations::NoticeOwner> DeviceNoticeOwner(
        const KorContext& ctx, const std::string& cashControlId) = 0;
    // See DeviceOperations::WaitForStartAnswer.
    virtual bool DeviceWaitForStartAnswer(std::chrono::steady_clock::duration bound) = 0;
    // The step a known operation of the unit was last asked for (nothing is taken).
    virtual std::optional<int64_t> DeviceStepOf(const std::string& cashControlId) const = 0;
    // The step the service's request with `header` was sent at, while it is remembered.
    virtual std::optional<int64_t> DeviceRequestStep(const RequestInfo& header) const = 0;
    virtual void SetSequence(const KorContext& ctx, int64_t value) = 0;
    // Ends the step `own`: the sequence goes back to none, unless another operation has set
    // its own step since (then it is left alone, and false is returned).
    virtual bool EndSequenceStep(const KorContext& ctx, int64_t own) = 0;
    // A header for a request of the service's own: the settings' ids and a new request id.
    virtual RequestInfo NewRequestInfo(const KorContext& ctx) = 0;
    virtual std::string RequestIdCalculation(const KorContext& ctx) = 0;

    virtual void SetFlagCollect(const KorContext& ctx, bool flag) = 0;
    virtual int64_t GetFlagCollect(const KorContext& ctx) const = 0;
    // Clearing the exchange flag also forgets the exchange's cash-control id.
    virtual void SetFlagExchange(const KorContext& ctx, bool flag) = 0;
    virtual int64_t GetFlagExchange(const KorContext& ctx) const = 0;
    virtual void SetExchangeCashControlId(const KorContext& ctx, const std::string& id) = 0;
    // Values outside 0 to 2 are stored as 0.
    virtual void SetExchangeTargetDevice(const KorContext& ctx, int64_t value) = 0;
    virtual void SetExchangePattern(const KorContext& ctx, int64_t value) = 0;

    // The whole record is replaced at once; GetMoneySetting returns a copy.
    virtual void SetMoneySetting(const MoneySetting& moneySetting) = 0;
    virtual MoneySetting GetMoneySetting() const = 0;
    // Runs `change` on the live money settings under their lock: a check sees the settings
    // from before or after the whole change, and two changes run one after the other.
    // `change` may write the settings file (whose lock is inner to this one); it must not
    // call the engine.
    virtual void ChangeMoneySetting(const std::function<void(MoneySetting&)>& change) = 0;

    // Puts a request's error (statusError false) or its absence into the cash status and
    // publishes it when that changed it.
    virtual void SetErrorFromRequest(const KorContext& ctx, bool statusError,
                                     const std::string& errorCode,
                                     const std::string& errorDetail) = 0;
    virtual RequestError GetErrorFromRequest(const KorContext& ctx) = 0;

    // Request builders. Each filled request has a fresh header of the service's own.
    virtual CollectRequests Collect(const KorContext& ctx, const RequestMoneyCollect& request) = 0;
    virtual MiddleAndSalesRequests MiddleAndSalesCollect(const KorContext& ctx,
                                                         const RequestMoneyCollect& request) = 0;
    // An empty request (empty header, all zero) when the stock cannot pay the amount: the
    // caller must not send it.
    virtual RequestOutStart OutCashStart(const KorContext& ctx, const RequestOutCash& request) = 0;
    // A set amount to `counts`, the 26 counts the unit is to hold (checked by the caller).
    virtual RequestCashctlSetAmount SetAmountRequestCreate(const KorContext& ctx,
                                                           int64_t operationMode,
                                                           const CountTbl26& counts) = 0;
    // The same for the non-recycling boxes, the sales money split off what leaves them.
    virtual RequestCashctlSetAmount UnreturnedAndSalesCollect(const KorContext& ctx,
                                                              const CountTbl26& counts) = 0;
    // The safe report of the step `sequence` (its history code) with the safe as it is now.
    virtual ::RequestReportSafeInfo RequestReportSafeInfo(const KorContext& ctx,
                                                          int64_t sequence) = 0;

    // Restores the safe inventory from the data service's answer at start-up.
    virtual void KordtInfoSave(const KorContext& ctx, const ResultGetTermInfoNow& result) = 0;

    // Shortage and excess level per denomination of the last device balance.
    virtual CurrentStatusTbl MakeCurrentStatusTbl(const KorContext& ctx) = 0;
    // `status` with the limit judgement applied: unit levels and the limit error, if any.
    virtual StatusCash CheckAmountLimit(const KorContext& ctx, const StatusCash& status) = 0;
    // Judges the stored cash status again against the current money settings and publishes
    // it when that changed it. A limit error gives way to the new verdict; an error the
    // device or a request left stays.
    virtual void RecheckAmountLimit(const KorContext& ctx) = 0;

    // Stores the cash status and publishes it when it changed. A status without a device
    // error first gets the limit judgement; during an exchange it carries the exchange's id;
    // a pending cash-discrepancy check runs and its outcome is published.
    virtual void SetKormyNoticeStatus(const KorContext& ctx, StatusCash status) = 0;

    // Device notices and results: each updates its stored record, books the money and
    // updates the cash status. The notices themselves are published by the callers through
    // the SetKormyNotice... operations unless said otherwise.
    virtual bool SensorCashctlNoticeInStatus(const KorContext& ctx, const InStatus& notice) = 0;
    // `ofRunningCollection` false: a payout of another operation, or of one the client has
    // moved on from (a late refund, say): booked, but never taken for the collection now
    // running. True when the notice is also the running collection's: the caller hands it on
    // to SensorCashctlNoticeCollectStatus, outside any lock of its own (that step waits).
    virtual bool SensorCashctlNoticeOutStatus(const KorContext& ctx, const OutStatus& notice,
                                              bool ofRunningCollection) = 0;
    // A payout notice of a collection: waits (bounded, holding no engine lock) until the
    // bills are taken from the outlet, then stores the collection record.
    virtual void SensorCashctlNoticeCollectStatus(const KorContext& ctx,
                                                  const OutStatus& notice) = 0;
    // A collection notice: 302/302 and 304/304 update, book and publish the collection record.
    virtual void SensorCashctlNoticeCollectStatus(const KorContext& ctx,
                                                  const CollectStatus& notice) = 0;
    virtual void SensorCashctlNoticeAmountStatus(const KorContext& ctx,
                                                 const AmountStatus& notice) = 0;
    virtual void SensorCashctlNoticeExchangeStatus(const KorContext& ctx,
                                                   const InStatus& notice) = 0;
    virtual void SensorCashctlNoticeExchangeStatus(const KorContext& ctx,
                                                   const OutStatus& notice) = 0;
    virtual void SensorCashctlNoticeStatus(const KorContext& ctx, const NoticeStatus& notice) = 0;
    virtual void RecvCashctlALLRequest(const KorContext& ctx, const CashctlResult& result) = 0;
    virtual void RecvRequestReportSafeInfo(const KorContext& ctx,
                                           const ResultReportSafeInfo& result) = 0;
    // Updates the report status and publishes it when it changed.
    virtual void RecvPrintALLRequest(const KorContext& ctx, const PrintStatus& status) = 0;

    // Records made without a device notice; each is published here.
    virtual void SensorFailedNoticeOutData(const KorContext& ctx) = 0;
    virtual void SensorZeroNoticeCollect(const KorContext& ctx) = 0;
    // Published only, not stored.
    virtual void SensorOverflowOnlyNoticeCollect(const KorContext& ctx, int64_t amount,
                                                 const CountTbl10& countTbl,
                                                 const CountTbl26& exCountTbl) = 0;
    // The end of a set-amount: the change against the snapshot taken with the request is
    // processed as a deposit and a payout, then the balance itself.
    virtual bool RecvSetAmountNoticeAmountStatus(const KorContext& ctx, const AmountStatus& status,
                                                 int64_t requestType) = 0;

    // Publish the stored record (when `send`).
    virtual void SetKormyNoticeIndata(const KorContext& ctx, bool send) = 0;
    virtual void SetKormyNoticeOutdata(const KorContext& ctx, bool send) = 0;
    virtual void SetKormyNoticeCollectdata(const KorContext& ctx, bool send) = 0;
    virtual void SetKormyNoticeExchangedata(const KorContext& ctx, bool send) = 0;
    virtual void SetKormyNoticeAmountData(const KorContext& ctx) = 0;
    // Ends the deposit side of an exchange: action flag false, stored and published.
    virtual void InStatusExchange(const KorContext& ctx) = 0;
    // The exchange's payout never happened (the unit refused it or did not answer): the
    // payout side ends unsuccessfully with `error`, in the exchange and out-data notices, so
    // the client knows the customer is still owed the money.
    virtual void ExchangePayoutFailed(const KorContext& ctx, const ErrorCodeDetail& error) = 0;
    // What the exchange planned to pay for the deposit the unit last counted, as the payout's
    // cash-control table: spare coins in their own entries. Money inserted after that count
    // changes it only when it is counted too. All zero once its payout began.
    virtual CountTbl16 ExchangePayoutPlan(const KorContext& ctx) = 0;

    // Safe bookkeeping and the cash-discrepancy check.
    virtual void SetCollectSales(const KorContext& ctx, int64_t amount, const CountTbl10& countTbl,
                                 const CountTbl26& exCountTbl) = 0;
    virtual void SetOverflowCollectSales(const KorContext& ctx, bool update, int64_t amount,
                                         const CountTbl10& countTbl,
                                         const CountTbl26& exCountTbl) = 0;
    virtual void InitialDiscrepantOn(bool shouldChangeCheck) = 0;
    virtual void InitialDiscrepanctStartOne() = 0;
};

// Threading: the handlers, the links' result tasks and the notice tasks call any operation
// from their own threads at any time; start-up and shutdown register the callbacks and call
// Start and Stop.
// - The sequence value, the flags, the exchange target and pattern and the request counter
//   are atomics.
// - `inStatusMutex_` serialises the deposit notices, `noticeOutMutex_` the payout-record step
//   of the payout notices; both are taken outside the status lock.
// - `statusMutex_` (the engine status lock, outermost of the service's locks) is held for
//   every read-modify-store of a stored record (cash status, deposit, payout, collection,
//   balance, exchange and report records), with the bookkeeping and the publication, so two
//   tasks never lose each other's change (a result cannot undo a unit status notice) and
//   notices go out in the order the records were stored. Under it the engine reads the
//   money settings and calls the bookkeeping (maintenance mode, aggregates, safe inventory),
//   the status store and the callbacks. `beforeExchangeSafe_` and the exchange plans are
//   guarded by it.
// - `moneySettingMutex_` guards the money settings (whole record in, copy out, or one
//   change of the money-settings operations, which may write the settings file under it).
// - `exchangeIdMutex_` guards the exchange's cash-control id together with clearing the
//   exchange flag; `tempMutex_` guards the snapshots of the set-amount and collection
//   requests; `callbackMutex_` the seven callbacks. These three are taken only to copy a
//   value in or out; nothing is called under them.
// Nothing here waits for a peer. The only sleep is the outlet wait of a payout notice during
// a collection (1 s polls, at most `outletWaitBound`, cut short by Stop); no engine lock is
// held across it, and the link runs it outside its notice lock.
class CashEngineCore : public CashEngine, private BookkeepingEngineState {
  public:
    // The references must outlive the engine.
    CashEngineCore(LoggerRepository& logger, const config::Configuration& config,
                   ErrorTable& errorMng, SafeInventory& safeInfoManager,
                   CollectionAggregates& aggregateManager, StatusStore& korMoneyNoticeManager,
                   MaintenanceModeStore& maintenanceModeMng,
                   std::chrono::milliseconds outletWaitBound = kOutletWaitBound);
    CashEngineCore(const CashEngineCore&) = delete;
    CashEngineCore& operator=(const CashEngineCore&) = delete;

    void Start() override;
    void Stop() override;

    void RegisterCallbackNoticeIndata(NoticeIndataCallback callback) override;
    void RegisterCallbackNoticeOutdata(NoticeOutdataCallback callback) override;
    void RegisterCallbackNoticeCollectdata(NoticeCollectdataCallback callback) override;
    void RegisterCallbackNoticeAmountData(NoticeAmountDataCallback callback) override;
    void RegisterCallbackNoticeStatusdata(NoticeStatusdataCallback callback) override;
    void RegisterCallbackNoticeReportStatusdata(NoticeReportStatusdataCallback callback) override;
    void RegisterCallbackNoticeExchangeStatusdata(
        NoticeExchangeStatusdataCallback callback) override;

    int64_t GetSequence(const KorContext& ctx) const override;
    void DeviceRequestSent(const KorContext& ctx, const RequestInfo& header,
                           const std::optional<std::string>& cashControlId) override;
    void DeviceRequestAnswered(const KorContext& ctx, const RequestInfo& header,
                               const std::string& cashControlId, bool accepted) override;
    bool DeviceRequestAwaitsAnswer(const std::string& processId,
                                   const std::string& requestId) const override;
    std::optional<DeviceOperations::NoticeOwner> DeviceNoticeOwner(
        const KorContext& ctx, const std::string& cashControlId) override;
    bool DeviceWaitForStartAnswer(std::chrono::steady_clock::duration bound) override;
    std::optional<int64_t> DeviceStepOf(const std::string& cashControlId) const override;
    std::optional<int64_t> DeviceRequestStep(const RequestInfo& header) const override;
    void SetSequence(const KorContext& ctx, int64_t value) override;
    bool EndSequenceStep(const KorContext& ctx, int64_t own) override;
    RequestInfo NewRequestInfo(const KorContext& ctx) override;
    std::string RequestIdCalculation(const KorContext& ctx) override;

    void SetFlagCollect(const KorContext& ctx, bool flag) override;
    int64_t GetFlagCollect(const KorContext& ctx) const override;
    void SetFlagExchange(const KorContext& ctx, bool flag) override;
    int64_t GetFlagExchange(const KorContext& ctx) const override;
    void SetExchangeCashControlId(const KorContext& ctx, const std::string& id) override;
    void SetExchangeTargetDevice(const KorContext& ctx, int64_t value) override;
    void SetExchangePattern(const KorContext& ctx, int64_t value) override;

    void SetMoneySetting(const MoneySetting& moneySetting) override;
    MoneySetting GetMoneySetting() const override;
    void ChangeMoneySetting(const std::function<void(MoneySetting&)>& change) override;

    void SetErrorFromRequest(const KorContext& ctx, bool statusError, const std::string& errorCode,
                             const std::string& errorDetail) override;
    RequestError GetErrorFromRequest(const KorContext& ctx) override;

    CollectRequests Collect(const KorContext& ctx, const RequestMoneyCollect& request) override;
    MiddleAndSalesRequests MiddleAndSalesCollect(const KorContext& ctx,
                                                 const RequestMoneyCollect& request) override;
    RequestOutStart OutCashStart(const KorContext& ctx, const RequestOutCash& request) override;
    RequestCashctlSetAmount SetAmountRequestCreate(const KorContext& ctx, int64_t operationMode,
                                                   const CountTbl26& counts) override;
    RequestCashctlSetAmount UnreturnedAndSalesCollect(const KorContext& ctx,
                                                      const CountTbl26& counts) override;
    ::RequestReportSafeInfo RequestReportSafeInfo(const KorContext& ctx, int64_t sequence) override;

    void KordtInfoSave(const KorContext& ctx, const ResultGetTermInfoNow& result) override;

    CurrentStatusTbl MakeCurrentStatusTbl(const KorContext& ctx) override;
    StatusCash CheckAmountLimit(const KorContext& ctx, const StatusCash& status) override;
    void RecheckAmountLimit(const KorContext& ctx) override;
    void SetKormyNoticeStatus(const KorContext& ctx, StatusCash status) override;

    bool SensorCashctlNoticeInStatus(const KorContext& ctx, const InStatus& notice) override;
    bool SensorCashctlNoticeOutStatus(const KorContext& ctx, const OutStatus& notice,
                                      bool ofRunningCollection) override;
    void SensorCashctlNoticeCollectStatus(const KorContext& ctx, const OutStatus& notice) override;
    void SensorCashctlNoticeCollectStatus(const KorContext& ctx,
                                          const CollectStatus& notice) override;
    void SensorCashctlNoticeAmountStatus(const KorContext& ctx,
                                         const AmountStatus& notice) override;
    void SensorCashctlNoticeExchangeStatus(const KorContext& ctx, const InStatus& notice) override;
    void SensorCashctlNoticeExchangeStatus(const KorContext& ctx, const OutStatus& notice) override;
    void SensorCashctlNoticeStatus(const KorContext& ctx, const NoticeStatus& notice) override;
    void RecvCashctlALLRequest(const KorContext& ctx, const CashctlResult& result) override;
    void RecvRequestReportSafeInfo(const KorContext& ctx,
                                   const ResultReportSafeInfo& result) override;
    void RecvPrintALLRequest(const KorContext& ctx, const PrintStatus& status) override;
    void SensorFailedNoticeOutData(const KorContext& ctx) override;
    void SensorZeroNoticeCollect(const KorContext& ctx) override;
    void SensorOverflowOnlyNoticeCollect(const KorContext& ctx, int64_t amount,
                                         const CountTbl10& countTbl,
                                         const CountTbl26& exCountTbl) override;
    bool RecvSetAmountNoticeAmountStatus(const KorContext& ctx, const AmountStatus& status,
                                         int64_t requestType) override;
    void SetKormyNoticeIndata(const KorContext& ctx, bool send) override;
    void SetKormyNoticeOutdata(const KorContext& ctx, bool send) override;
    void SetKormyNoticeCollectdata(const KorContext& ctx, bool send) override;
    void SetKormyNoticeExchangedata(const KorContext& ctx, bool send) override;
    void SetKormyNoticeAmountData(const KorContext& ctx) override;
    void InStatusExchange(const KorContext& ctx) override;
    void ExchangePayoutFailed(const KorContext& ctx, const ErrorCodeDetail& error) override;
    // A counted deposit notice that repeats the exchange's stored count.
    static bool sameCountedDeposit(const StatusExchange& stored, const InStatus& notice);
    CountTbl16 ExchangePayoutPlan(const KorContext& ctx) override;

    void SetCollectSales(const KorContext& ctx, int64_t amount, const CountTbl10& countTbl,
                         const CountTbl26& exCountTbl) override;
    void SetOverflowCollectSales(const KorContext& ctx, bool update, int64_t amount,
                                 const CountTbl10& countTbl, const CountTbl26& exCountTbl) override;
    void InitialDiscrepantOn(bool shouldChangeCheck) override;
    void InitialDiscrepanctStartOne() override;

    // Copies of the request snapshots, for the bookkeeping that follows a request.
    TempAmountData GetTempAmountData() const;
    TempCollectAndSales GetTempCollectAndSales() const;

  private:
    // BookkeepingEngineState.
    int64_t BookingSequence(const std::string& cashControlId) const override;
    int64_t BookingExchangePattern() const override;
    std::optional<TempCollectAndSales> TakeSalesSplit(int64_t mark) override;

    // A deposit notice; `bookUnchanged` books a finished one even when the stored record
    // already held the same (a set amount's deposit, whose id never changes).
    bool depositNotice(const KorContext& ctx, const InStatus& notice, bool bookUnchanged);
    // The helpers named ...Locked expect statusMutex_ held.
    void setKormyNoticeStatusLocked(const KorContext& ctx, StatusCash status);
    void runDiscrepancyCheckLocked(const KorContext& ctx, StatusCash& status);
    bool isAmountLimitError(const std::string& errorCode) const;
    // The error rule: the record's error, or none, into the cash status; the id when given.
    void updateCashStatusLocked(const KorContext& ctx, const std::string& errorCode,
                                const std::string& errorDetail, const std::string* cashControlId);
    void exchangeFromDepositLocked(const KorContext& ctx, const InStatus& notice);
    void exchangeFromPayoutLocked(const KorContext& ctx, const OutStatus& notice);
    CountTbl16 plannedExchangeLocked(const KorContext& ctx, const InStatus& notice);
    CountTbl10 singlePieceExchangeLocked(const KorContext& ctx);
    void setKormyNoticeReportStatusdataLocked(const KorContext& ctx, const StatusReport& report);
    void payoutRecordStep(const KorContext& ctx, const OutStatus& notice);
    // False when the bound ran out or the engine stopped first.
    bool waitOutletCleared(const KorContext& ctx);

    // Calls the registered callback, if any, with `record`.
    template <class Callback, class Record>
    void publish(const Callback& registered, const KorContext& ctx, const Record& record) {
        Callback callback;
        {
            std::lock_guard lock(callbackMutex_);
            callback = registered;
        }
        if (callback) callback(ctx, record);
    }
    bool collectCallbackRegistered() const;

    RequestCashctlSetAmount setAmountRequest(const KorContext& ctx, int64_t operationMode,
                                             const CountTbl26& counts);
    void takeLogicalBalanceSnapshot(const KorContext& ctx);
    void storeTempAmountData(const TempAmountData& data);
    void storeTempCollectAndSales(const TempCollectAndSales& data);
    std::string exchangeCashControlId() const;

    LoggerRepository& logger_;
    const config::Configuration config_;  // MoneySetting is read through moneySetting_
    ErrorTable& errorMng_;
    SafeInventory& safeInfoManager_;
    CollectionAggregates& aggregateManager_;
    StatusStore& korMoneyNoticeManager_;
    MaintenanceModeStore& maintenanceModeMng_;
    const std::chrono::milliseconds outletWaitBound_;

    std::atomic<int64_t> reqCollectFlag_{0};
    std::atomic<int64_t> reqExchangeFlag_{0};
    std::atomic<int64_t> reqIdValueCounter_{0};
    std::atomic<int64_t> sequence_{0};
    std::atomic<int64_t> exchangeTargetDevice_{0};
    std::atomic<int64_t> exchangePattern_{0};

    mutable std::mutex exchangeIdMutex_;
    std::string reqExchangeCashControlId_;

    mutable std::mutex moneySettingMutex_;
    MoneySetting moneySetting_;

    mutable std::mutex tempMutex_;
    TempAmountData tempAmountData_;
    TempCollectAndSales tempCollectAndSales_;

    std::mutex inStatusMutex_;
    std::mutex noticeOutMutex_;
    std::mutex statusMutex_;
    CountTbl10 beforeExchangeSafe_{};
    CountTbl16 exchangePayoutPlan_{};   // of the last deposit notice, shown to the client
    CountTbl16 countedExchangePlan_{};  // of the last counted deposit, paid out

    DeviceOperations deviceOperations_;
    SafeBookkeeping bookkeeping_;

    std::mutex outletWaitMutex_;
    std::condition_variable outletWaitCv_;
    bool stopping_ = false;

    mutable std::mutex callbackMutex_;
    NoticeIndataCallback callbackNoticeIndata_;
    NoticeOutdataCallback callbackNoticeOutdata_;
    NoticeCollectdataCallback callbackNoticeCollectdata_;
    NoticeAmountDataCallback callbackNoticeAmountData_;
    NoticeStatusdataCallback callbackNoticeStatusdata_;
    NoticeReportStatusdataCallback callbackNoticeReportStatusdata_;
    NoticeExchangeStatusdataCallback callbackNoticeExchangeStatusdata_;
};

std::unique_ptr<CashEngineCore> NewCashEngine(LoggerRepository& logger,
                                              const config::Configuration& config,
                                              ErrorTable& errorMng, SafeInventory& safeInfoManager,
                                              CollectionAggregates& aggregateManager,
                                              StatusStore& korMoneyNoticeManager,
                                              MaintenanceModeStore& maintenanceModeMng);
