#pragma once

#include <cstdint>

#include "domain/money.h"

namespace domain {

// The smaller money that replaces one note or coin, as a cash-control table (main-stock
// entries only).
struct ExchangeData {
    CountTbl16 CountTbl{};
    bool Found = false;
};

// exchangePattern 1 selects pattern 1, every other value pattern 2. The 5 and 1-yen coins
// and unknown face values have no pattern: all zeros and Found false.
ExchangeData GetExchangeData(int64_t moneyType, int64_t exchangePattern);

}  // namespace domain
