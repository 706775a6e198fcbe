#pragma once

// The reverse exchange calculations on the service's own books: the cash on hand of the
// safe inventory and the change reserve of the money settings, handed to the pure plans of
// pkg/calculation/reverse_exchange.h. Moves no money and changes nothing.
//
// Threading: any thread; every call reads copies (the safe inventory and the engine guard
// their own data) and keeps nothing between calls.

#include <cstdint>
#include <memory>
#include <optional>

#include "domain/handler/logger_repository.h"
#include "domain/kor_context.h"
#include "domain/kordt_messages.h"
#include "pkg/calculation/reverse_exchange.h"
#include "usecases/cash_engine.h"
#include "usecases/safe_info_manager.h"

using calculation::reverse::ReverseExchangePlan;

// Each returns no plan only when the cash on hand cannot be read.
class ReverseExchangeCalculationRepository {
  public:
    virtual ~ReverseExchangeCalculationRepository() = default;
    // Types 1 and 2: the cash sales (for type 2 less the sales already collected).
    virtual std::optional<ReverseExchangePlan> SalesMoneyExchange(const KorContext& ctx,
                                                                  int64_t exchangeType,
                                                                  int64_t salesMoney,
                                                                  bool overflowCashBox) = 0;
    // Types 10 to 16.
    virtual std::optional<ReverseExchangePlan> BaseExchange(const KorContext& ctx,
                                                            int64_t exchangeType) = 0;
    // Type 30.
    virtual std::optional<ReverseExchangePlan> SpecifyExchange(const KorContext& ctx,
                                                               int64_t amount) = 0;
    // Type 31.
    virtual std::optional<ReverseExchangePlan> SpecifyExchangeWithLowerDenominationLimit(
        const KorContext& ctx, int64_t amount) = 0;
};

class ReverseExchangeCalculationManager : public ReverseExchangeCalculationRepository {
  public:
    // The references must outlive the manager.
    ReverseExchangeCalculationManager(LoggerRepository& logger, const SafeInventory& safeInfo,
                                      const CashEngine& kormyHandler);
    ReverseExchangeCalculationManager(const ReverseExchangeCalculationManager&) = delete;
    ReverseExchangeCalculationManager& operator=(const ReverseExchangeCalculationManager&) = delete;

    std::optional<ReverseExchangePlan> SalesMoneyExchange(const KorContext& ctx,
                                                          int64_t exchangeType, int64_t salesMoney,
                                                          bool overflowCashBox) override;
    std::optional<ReverseExchangePlan> BaseExchange(const KorContext& ctx,
                                                    int64_t exchangeType) override;
    std::optional<ReverseExchangePlan> SpecifyExchange(const KorContext& ctx,
                                                       int64_t amount) override;
    std::optional<ReverseExchangePlan> SpecifyExchangeWithLowerDenominationLimit(
        const KorContext& ctx, int64_t amount) override;

  private:
    std::optional<CountTbl26> cashOnHand(const KorContext& ctx) const;

    LoggerRepository& logger_;
    const SafeInventory& safeInfo_;
    const CashEngine& kormyHandler_;
};

// The cash sales of the payment service's figures: cash payments (paymentType 0) of the
// sales types 0 to 3.
int64_t CashSalesAmount(const InfoSales& sales);

std::unique_ptr<ReverseExchangeCalculationRepository> NewReverseExchangeCalculationManager(
    LoggerRepository& logger, const SafeInventory& safeInfo, const CashEngine& kormyHandler);
