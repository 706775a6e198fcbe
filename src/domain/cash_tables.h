#pragma once

// Records that pair an amount with its count tables.

#include <cstdint>

#include "domain/json_mapping.h"
#include "domain/money.h"

// One sort type of the safe inventory.
struct SortInfoTbl {
    int64_t SortType = 0;
    int64_t Amount = 0;
    CountTbl10 CountTbl{};
    CountTbl26 ExCountTbl{};

    template <class V>
    void Fields(V& v) {
        v("sortType", SortType);
        v("amount", Amount);
        v("countTbl", CountTbl);
        v("exCountTbl", ExCountTbl);
    }
    bool operator==(const SortInfoTbl&) const = default;
};

// One entry of the trade information (print request, status-service messages).
struct CashInfoTbl {
    int64_t InfoType = 0;
    int64_t Amount = 0;
    CountTbl10 CountTbl{};
    CountTbl26 ExCountTbl{};

    template <class V>
    void Fields(V& v) {
        v("infoType", InfoType);
        v("amount", Amount);
        v("countTbl", CountTbl);
        v("exCountTbl", ExCountTbl);
    }
    bool operator==(const CashInfoTbl&) const = default;
};

// The status service's messages carry the same shape under their own names.
using CashInfoTblInfo = CashInfoTbl;
using CashInfoTblGetTemNow = CashInfoTbl;

// The payout plan of a payout-start request. The request embeds it: its Fields are called
// from the request's own Fields, so both keys stand at the request's level.
struct OutStatusCashInfoTbl {
    int64_t Amount = 0;
    CountTbl16 CountTbl{};

    template <class V>
    void Fields(V& v) {
        v("amount", Amount);
        v("countTbl", CountTbl);
    }
    bool operator==(const OutStatusCashInfoTbl&) const = default;
};

// A 26-entry table as named fields, for the change shortage and excess checks. Not sent on
// the wire; Fields serves the log printer.
struct MoneyList {
    int64_t M10000 = 0, M5000 = 0, M2000 = 0, M1000 = 0, M500 = 0, M100 = 0, M50 = 0, M10 = 0,
            M5 = 0, M1 = 0;
    int64_t S500 = 0, S100 = 0, S50 = 0, S10 = 0, S5 = 0, S1 = 0;
    int64_t A10000 = 0, A5000 = 0, A2000 = 0, A1000 = 0, A500 = 0, A100 = 0, A50 = 0, A10 = 0,
            A5 = 0, A1 = 0;

    template <class V>
    void Fields(V& v) {
        v("M10000", M10000);
        v("M5000", M5000);
        v("M2000", M2000);
        v("M1000", M1000);
        v("M500", M500);
        v("M100", M100);
        v("M50", M50);
        v("M10", M10);
        v("M5", M5);
        v("M1", M1);
        v("S500", S500);
        v("S100", S100);
        v("S50", S50);
        v("S10", S10);
        v("S5", S5);
        v("S1", S1);
        v("A10000", A10000);
        v("A5000", A5000);
        v("A2000", A2000);
        v("A1000", A1000);
        v("A500", A500);
        v("A100", A100);
        v("A50", A50);
        v("A10", A10);
        v("A5", A5);
        v("A1", A1);
    }
    bool operator==(const MoneyList&) const = default;
};

namespace domain {

MoneyList NewMoneyList(const CountTbl26& before);

}  // namespace domain
