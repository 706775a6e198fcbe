#pragma once

// Client requests under "/kor/selvo/money" that the cash engine turns into cash-control
// requests. The handlers decode them; the engine reads them.

#include <cstdint>
#include <string>

#include "domain/json_mapping.h"
#include "domain/money.h"
#include "domain/request_info.h"

// "request_money_collect".
struct RequestMoneyCollect {
    ::RequestInfo RequestInfo;  // qualified: the member shares the type's name
    std::string CashControlId;
    int64_t CollectMode = 0;  // 0 middle, 1 all, 2 sales, 3 all, 4 middle and sales
    int64_t OutType = 0;      // 0 payout phase, 1 collect phase
    int64_t StatusMode = 0;   // 1 start, 0 stop
    int64_t SalesAmount = 0;  // yen, modes 2 and 4
    CountTbl16 CashTbl{};     // negative entries count as 0

    template <class V>
    void Fields(V& v) {
        v("requestInfo", RequestInfo);
        v("cashControlId", CashControlId);
        v("collectMode", CollectMode);
        v("outType", OutType);
        v("statusMode", StatusMode);
        v("salesAmount", SalesAmount);
        v("cashTbl", CashTbl);
    }
};

// "request_out_cash".
struct RequestOutCash {
    ::RequestInfo RequestInfo;
    std::string CashControlId;
    int64_t StatusMode = 0;  // 0 stop, 1 start, 2 refund-balance payout
    int64_t OutData = 0;     // yen to pay out

    template <class V>
    void Fields(V& v) {
        v("requestInfo", RequestInfo);
        v("cashControlId", CashControlId);
        v("statusMode", StatusMode);
        v("outData", OutData);
    }
};
