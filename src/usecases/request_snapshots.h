#pragma once

// What the cash engine notes down when it builds a set-amount or collection request, for
// the bookkeeping that follows the device's answer.

#include <cstdint>

#include "domain/json_mapping.h"
#include "domain/money.h"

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
