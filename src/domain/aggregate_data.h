#pragma once

#include <array>
#include <cstdint>

#include "domain/json_mapping.h"

// What one maintenance mode (1 replenishment, 100 closing) keeps for its reports: seven
// tables in exCountTbl layout.
struct AggregateSafeInfo {
    std::array<int64_t, 26> BeforeAmountCountTbl{};     // 1: cash on hand at the start
    std::array<int64_t, 26> BeforeReplenishCountTbl{};  // 2: replenishment deposits at the start
    std::array<int64_t, 26> ReplenishCountTbl{};        // 3: replenished during the mode
    std::array<int64_t, 26> BeforeCollectCountTbl{};    // 4: withdrawals at the start
    std::array<int64_t, 26> CollectCountTbl{};          // 5: withdrawn during the mode
    std::array<int64_t, 26> AfterAmountCountTbl{};      // 6: cash on hand afterwards
    std::array<int64_t, 26> SalesCollectCountTbl{};     // 7: sales money collected

    template <class V>
    void Fields(V& v) {
        v("beforeAmountCountTbl", BeforeAmountCountTbl);
        v("beforeReplenishCountTbl", BeforeReplenishCountTbl);
        v("replenishCountTbl", ReplenishCountTbl);
        v("beforeCollectCountTbl", BeforeCollectCountTbl);
        v("collectCountTbl", CollectCountTbl);
        v("afterAmountCountTbl", AfterAmountCountTbl);
        v("salesCollectCountTbl", SalesCollectCountTbl);
    }
    bool operator==(const AggregateSafeInfo&) const = default;
};
