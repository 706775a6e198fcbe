#pragma once

// Arithmetic on one stock of 26 counts (main stock, spare coins, overflow box).
//
// Pure value code: no state beyond the stock, no locks, no allocation. Callers make a fresh
// instance for each computation. Counts may come from messages: a stock count below 0 (the
// logical cash can go negative) is treated as 0 by every breakdown and payout plan (except
// the bills-only exchange, which plans nothing when the 2000-yen count is negative), and
// totals that leave 64 bits are saturated; Overflows() and the `saturated` outputs tell
// the caller, who logs it.

#include <cstdint>

#include "domain/money.h"

namespace calculation {

// Exchange kinds.
inline constexpr int64_t kChangeAll = 0;
inline constexpr int64_t kChangeBillsOnly = 3;

struct OutCountResult {
    CountTbl16 CountTbl{};  // planned counts in entries 0-9; spare coins count under 4-9
    bool Result = false;    // the plan pays the whole amount
};

struct ChangeAvailable {
    int64_t Amount = 0;     // yen value of main and spare stock
    CountTbl26 CountTbl{};  // entries 0-15 of the stock, zeros in 16-25
};

class MoneyCalculation {
  public:
    explicit MoneyCalculation(const CountTbl26& moneyTbl) : stock_(moneyTbl) {}

    // Breakdown of |amount| bounded by the stock; what the stock cannot cover is left out,
    // so callers detect a shortage by comparing the total with the amount. A negative
    // amount negates the planned entries. changeType 0 uses every denomination (2000 yen
    // first, main before spare), 3 bills only (nothing at all when the main 2000-yen count
    // is negative); any other kind plans nothing.
    CountTbl26 Exchange(int64_t amount, int64_t changeType) const;
    // The overflow box first, then the steps of kind 0.
    CountTbl26 OverflowPriorityExchange(int64_t amount) const;
    // The overflow box alone.
    CountTbl26 OverflowOnlyExchange(int64_t amount) const;
    // Unlimited stock, never 2000 yen; counts truncate toward zero.
    CountTbl10 AmountToTenCountTbl(int64_t amount) const;
    // Payout plan from main and spare stock; 2000-yen notes only when the larger notes
    // cannot be paid without them.
    OutCountResult GetOutCountTbl(int64_t amount) const;

    // Entry by entry; the stock is not changed. A count beyond 64 bits is saturated.
    CountTbl26 Add(const CountTbl26& plus, bool* saturated = nullptr) const;
    CountTbl26 Subtract(const CountTbl26& minus, bool* saturated = nullptr) const;

    int64_t GetTotalAmount() const;
    // Yen value of main and spare stock (an amount, whatever the name says).
    int64_t GetPayableCurrencyCount() const;
    ChangeAvailable GetChangeAvailable() const;
    CountTbl10 ExCountTblToTenCountTbl() const;
    CountTbl16 ExCountTblToSixteenCountTbl() const;

    // True when a total or derived count of this stock left 64 bits and was saturated.
    bool Overflows() const;

  private:
    CountTbl26 stock_;
};

inline MoneyCalculation NewCassette(const CountTbl26& moneyTbl) {
    return MoneyCalculation(moneyTbl);
}

}  // namespace calculation
