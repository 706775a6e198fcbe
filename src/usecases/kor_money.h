#pragma once

// The cash engine: knows which money operation is in progress (the sequence value and the
// operation flags), builds the requests to the cash-control service and the safe report to
// the data service, keeps the money settings, and keeps and publishes the cash status with
// its shortage and excess judgement.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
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
#include "domain/status_records.h"
#include "usecases/current_status.h"
#include "usecases/error_manager.h"
#include "usecases/kormy_notice_manager.h"
#include "usecases/notice_engine_repository.h"
#include "usecases/safe_info_manager.h"

// The logical balance taken before a set-amount request; the balance after it is compared
// with this one.
struct TempAmountData {
    int64_t Amount = 0;
    CountTbl10 CountTbl{};
    CountTbl26 ExCountTbl{};

    template <class V>
    void Fields(V& v) {
        v("Amount", Amount);
        v("CountTbl", CountTbl);
        v("ExCountTbl", ExCountTbl);
    }
    bool operator==(const TempAmountData&) const = default;
};

// A combined collection split into the money collected and the sales part, kept from the
// building of the request until the sales part is booked.
struct TempCollectAndSales {
    int64_t SpecialSequence = 0;  // 0 none, 48 middle and sales, 49 unreturned and sales
    int64_t CollectTotalAmount = 0;
    CountTbl26 CollectTotalExCollectTbl{};
    int64_t SalesAmount = 0;
    CountTbl26 SalesExCountTbl{};
    int64_t CollectAmount = 0;
    CountTbl26 CollectExCountTbl{};

    template <class V>
    void Fields(V& v) {
        v("specialSequence", SpecialSequence);
        v("collectTotalAmount", CollectTotalAmount);
        v("collectTotalExCollectTbl", CollectTotalExCollectTbl);
        v("salesAmount", SalesAmount);
        v("salesExCountTbl", SalesExCountTbl);
        v("collectAmount", CollectAmount);
        v("collectExCountTbl", CollectExCountTbl);
    }
    bool operator==(const TempCollectAndSales&) const = default;
};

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
class KorMoneyHandlerRepository : public NoticeEngineRepository {
  public:
    virtual int64_t GetSequence(const KorContext& ctx) const = 0;
    virtual void SetSequence(const KorContext& ctx, int64_t value) = 0;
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
    virtual RequestCashctlSetAmount SetAmountRequestCreate(const KorContext& ctx,
                                                           const RequestSetAmount& request) = 0;
    virtual RequestCashctlSetAmount UnreturnedAndSalesCollect(const KorContext& ctx,
                                                              const RequestSetAmount& request) = 0;
    virtual ::RequestReportSafeInfo RequestReportSafeInfo(const KorContext& ctx) = 0;

    // Restores the safe inventory from the data service's answer at start-up.
    virtual void KordtInfoSave(const KorContext& ctx, const ResultGetTermInfoNow& result) = 0;

    // Shortage and excess level per denomination of the last device balance.
    virtual CurrentStatusTbl MakeCurrentStatusTbl(const KorContext& ctx) = 0;
    // `status` with the limit judgement applied: unit levels and the limit error, if any.
    virtual StatusCash CheckAmountLimit(const KorContext& ctx, const StatusCash& status) = 0;

    // Stores the cash status and publishes it when it changed. A status without a device
    // error first gets the limit judgement; during an exchange it carries the exchange's id.
    virtual void SetKormyNoticeStatus(const KorContext& ctx, StatusCash status) = 0;
};

// Threading: the handlers, the links' result tasks and the notice tasks call any operation
// from their own threads at any time; start-up and shutdown register the callbacks and call
// Start and Stop.
// - The sequence value, the flags, the exchange target and pattern and the request counter
//   are atomics.
// - `cashStatusMutex_` (the engine status lock, outermost of the service's locks) is held
//   for every read-modify-store of the cash status, publication included, so two tasks never
//   lose each other's change and notices go out in the order the statuses were stored. Under
//   it the engine reads the money settings, the status store and the callbacks.
// - `moneySettingMutex_` guards the money settings (whole record in, copy out).
// - `exchangeIdMutex_` guards the exchange's cash-control id together with clearing the
//   exchange flag; `tempMutex_` guards the snapshots of the set-amount and collection
//   requests; `callbackMutex_` the seven callbacks. These three are taken only to copy a
//   value in or out; nothing is called under them.
// Nothing here waits for a peer or sleeps.
class korMoneyHandler : public KorMoneyHandlerRepository {
  public:
    // The references must outlive the engine.
    korMoneyHandler(LoggerRepository& logger, const config::Configuration& config,
                    ErrorManager& errorMng, SafeInfoManager& safeInfoManager,
                    KorMoneyNoticeManagerRepository& korMoneyNoticeManager);
    korMoneyHandler(const korMoneyHandler&) = delete;
    korMoneyHandler& operator=(const korMoneyHandler&) = delete;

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
    void SetSequence(const KorContext& ctx, int64_t value) override;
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

    void SetErrorFromRequest(const KorContext& ctx, bool statusError, const std::string& errorCode,
                             const std::string& errorDetail) override;
    RequestError GetErrorFromRequest(const KorContext& ctx) override;

    CollectRequests Collect(const KorContext& ctx, const RequestMoneyCollect& request) override;
    MiddleAndSalesRequests MiddleAndSalesCollect(const KorContext& ctx,
                                                 const RequestMoneyCollect& request) override;
    RequestOutStart OutCashStart(const KorContext& ctx, const RequestOutCash& request) override;
    RequestCashctlSetAmount SetAmountRequestCreate(const KorContext& ctx,
                                                   const RequestSetAmount& request) override;
    RequestCashctlSetAmount UnreturnedAndSalesCollect(const KorContext& ctx,
                                                      const RequestSetAmount& request) override;
    ::RequestReportSafeInfo RequestReportSafeInfo(const KorContext& ctx) override;

    void KordtInfoSave(const KorContext& ctx, const ResultGetTermInfoNow& result) override;

    CurrentStatusTbl MakeCurrentStatusTbl(const KorContext& ctx) override;
    StatusCash CheckAmountLimit(const KorContext& ctx, const StatusCash& status) override;
    void SetKormyNoticeStatus(const KorContext& ctx, StatusCash status) override;

    // Copies of the request snapshots, for the bookkeeping that follows a request.
    TempAmountData GetTempAmountData() const;
    TempCollectAndSales GetTempCollectAndSales() const;

  private:
    // Expects cashStatusMutex_ held.
    void setKormyNoticeStatusLocked(const KorContext& ctx, StatusCash status);
    void publishStatusCash(const KorContext& ctx, const StatusCash& status);

    void takeLogicalBalanceSnapshot(const KorContext& ctx);
    void storeTempAmountData(const TempAmountData& data);
    void storeTempCollectAndSales(const TempCollectAndSales& data);
    std::string exchangeCashControlId() const;

    LoggerRepository& logger_;
    const config::Configuration config_;  // MoneySetting is read through moneySetting_
    ErrorManager& errorMng_;
    SafeInfoManager& safeInfoManager_;
    KorMoneyNoticeManagerRepository& korMoneyNoticeManager_;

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

    std::mutex cashStatusMutex_;

    mutable std::mutex callbackMutex_;
    NoticeIndataCallback callbackNoticeIndata_;
    NoticeOutdataCallback callbackNoticeOutdata_;
    NoticeCollectdataCallback callbackNoticeCollectdata_;
    NoticeAmountDataCallback callbackNoticeAmountData_;
    NoticeStatusdataCallback callbackNoticeStatusdata_;
    NoticeReportStatusdataCallback callbackNoticeReportStatusdata_;
    NoticeExchangeStatusdataCallback callbackNoticeExchangeStatusdata_;
};

std::unique_ptr<korMoneyHandler> NewKorMoneyHandler(
    LoggerRepository& logger, const config::Configuration& config, ErrorManager& errorMng,
    SafeInfoManager& safeInfoManager, KorMoneyNoticeManagerRepository& korMoneyNoticeManager);
