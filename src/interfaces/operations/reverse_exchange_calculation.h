#pragma once

// "request_reverseexchange_calculation": an upper application asks which notes and coins
// the safe would hand out for the cash sales, a given amount, or the difference between the
// change reserve and the cash on hand. Only a calculation: no money moves, nothing changes.
// For the sales types the payment service is asked for the sales first.
//
// Threading: each request runs on its dispatch thread and is answered there; the sales
// fetch blocks it at most the payment link's wait. Nothing is kept between requests.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "domain/money.h"
#include "domain/request_info.h"
#include "interfaces/links/payment_service_link.h"
#include "interfaces/request_handler.h"
#include "usecases/cash_engine.h"
#include "usecases/error_manager.h"
#include "usecases/reverse_exchange_calculation_manager.h"

struct RequestReverseExchangeCalculation {
    ::RequestInfo RequestInfo;  // qualified: the member shares the type's name
    int64_t ExchangeType = 0;
    bool OverflowCashbox = false;  // sales types: the overflow box first
    int64_t Amount = 0;            // given-amount types

    template <class V>
    void Fields(V& v) {
        v("requestInfo", RequestInfo);
        v("exchangeType", ExchangeType);
        v("overflowCashbox", OverflowCashbox);
        v("amount", Amount);
    }
};

struct ResultReverseExchangeCalculation {
    ::RequestInfo RequestInfo;
    bool Result = false;
    std::string ErrorCode;
    std::string ErrorDetail;
    int64_t TargetAmount = 0;
    std::optional<CountTbl26> TargetExCountTbl;  // reserve types only
    CountTbl26 ExchangeExCountTbl{};

    template <class V>
    void Fields(V& v) {
        v("requestInfo", RequestInfo);
        v("result", Result);
        v("errorCode", ErrorCode, json::OmitEmpty);
        v("errorDetail", ErrorDetail, json::OmitEmpty);
        v("targetAmount", TargetAmount);
        v("targetExCountTbl", TargetExCountTbl, json::OmitEmpty);
        v("exchangeExCountTbl", ExchangeExCountTbl);
    }
};

class ReverseExchangeCalculationOperation : public RequestHandler {
  public:
    // The references must outlive the operation.
    ReverseExchangeCalculationOperation(MqttRepository& mqtt, LoggerRepository& logger,
                                        SystemLogEvents& syslogMng, const ErrorTable& errorMng,
                                        CashEngine& kormyHandler,
                                        PaymentServiceRequests& paymentSendRecv,
                                        ReverseExchangeCalculationRepository& calculation);

  private:
    // Why a request gets no plan: the error number of its result and the log text.
    struct Failure {
        int64_t errorNumber = 0;
        std::string message;
    };

    void Handle(const KorContext& ctx, const std::string& body) override;
    std::optional<ReverseExchangePlan> calculate(const KorContext& ctx,
                                                 const RequestReverseExchangeCalculation& request,
                                                 Failure& failure);
    std::optional<ReverseExchangePlan> salesExchange(
        const KorContext& ctx, const RequestReverseExchangeCalculation& request, Failure& failure);
    std::optional<int64_t> cashSales(const KorContext& ctx, Failure& failure);
    void handleError(const KorContext& ctx, const ::RequestInfo& header, const Failure& failure);

    const ErrorTable& errorMng_;
    CashEngine& kormyHandler_;
    PaymentServiceRequests& paymentSendRecv_;
    ReverseExchangeCalculationRepository& calculation_;
};

std::unique_ptr<ReverseExchangeCalculationOperation> NewRequestReverseExchangeCalculation(
    MqttRepository& mqtt, LoggerRepository& logger, SystemLogEvents& syslogMng,
    const ErrorTable& errorMng, CashEngine& kormyHandler, PaymentServiceRequests& paymentSendRecv,
    ReverseExchangeCalculationRepository& calculation);
