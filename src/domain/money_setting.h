#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "domain/json_mapping.h"

// The sixteen counts every money-settings part carries: main stock of the ten
// denominations (10000 .. 1 yen), then the spare stock of the six coins (500 .. 1 yen).
struct MoneySettingCounts {
    int64_t M10000Count = 0;
    int64_t M5000Count = 0;
    int64_t M2000Count = 0;
    int64_t M1000Count = 0;
    int64_t M500Count = 0;
    int64_t M100Count = 0;
    int64_t M50Count = 0;
    int64_t M10Count = 0;
    int64_t M5Count = 0;
    int64_t M1Count = 0;
    int64_t S500Count = 0;
    int64_t S100Count = 0;
    int64_t S50Count = 0;
    int64_t S10Count = 0;
    int64_t S5Count = 0;
    int64_t S1Count = 0;

    template <class V>
    void CountFields(V& v) {
        v("m10000Count", M10000Count);
        v("m5000Count", M5000Count);
        v("m2000Count", M2000Count);
        v("m1000Count", M1000Count);
        v("m500Count", M500Count);
        v("m100Count", M100Count);
        v("m50Count", M50Count);
        v("m10Count", M10Count);
        v("m5Count", M5Count);
        v("m1Count", M1Count);
        v("s500Count", S500Count);
        v("s100Count", S100Count);
        v("s50Count", S50Count);
        v("s10Count", S10Count);
        v("s5Count", S5Count);
        v("s1Count", S1Count);
    }

    // The counts as entries 0-15 of an exCountTbl-layout table; the overflow box stays 0.
    std::array<int64_t, 26> ExCountTbl() const {
        return {M10000Count, M5000Count, M2000Count, M1000Count, M500Count, M100Count,
                M50Count,    M10Count,   M5Count,    M1Count,    S500Count, S100Count,
                S50Count,    S10Count,   S5Count,    S1Count};
    }

    bool operator==(const MoneySettingCounts&) const = default;
};

// The counts the terminal should hold.
struct ChangeReserveCount : MoneySettingCounts {
    std::string LastRegistDate;  // yyyymmdd
    std::string LastRegistTime;  // hhmmss followed by "070"

    template <class V>
    void Fields(V& v) {
        v("lastRegistDate", LastRegistDate);
        v("lastRegistTime", LastRegistTime);
        CountFields(v);
    }
    bool operator==(const ChangeReserveCount&) const = default;
};

// One shortage alert level.
struct RegisterDataTbl : MoneySettingCounts {
    int64_t AlertLevel = 0;

    template <class V>
    void Fields(V& v) {
        v("alertLevel", AlertLevel);
        CountFields(v);
    }
    bool operator==(const RegisterDataTbl&) const = default;
};

// One excess alert level, with the limits for the overflow box.
struct ExRegisterDataTbl : MoneySettingCounts {
    int64_t AlertLevel = 0;
    int64_t BillOverBox = 0;
    int64_t CoinOverBox = 0;

    template <class V>
    void Fields(V& v) {
        v("alertLevel", AlertLevel);
        CountFields(v);
        v("billOverBox", BillOverBox);
        v("coinOverBox", CoinOverBox);
    }
    bool operator==(const ExRegisterDataTbl&) const = default;
};

// Exactly two alert levels: extra entries of a stored or received table are dropped,
// missing ones stay zero.
struct ChangeShortageCount {
    std::string LastRegistDate;
    std::string LastRegistTime;
    std::array<::RegisterDataTbl, 2> RegisterDataTbl{};

    template <class V>
    void Fields(V& v) {
        v("lastRegistDate", LastRegistDate);
        v("lastRegistTime", LastRegistTime);
        v("registerDataTbl", RegisterDataTbl);
    }
    bool operator==(const ChangeShortageCount&) const = default;
};

struct ExcessChangeCount {
    std::string LastRegistDate;
    std::string LastRegistTime;
    std::array<ExRegisterDataTbl, 2> RegisterDataTbl{};

    template <class V>
    void Fields(V& v) {
        v("lastRegistDate", LastRegistDate);
        v("lastRegistTime", LastRegistTime);
        v("registerDataTbl", RegisterDataTbl);
    }
    bool operator==(const ExcessChangeCount&) const = default;
};

// The change reserve and the shortage and excess alert tables.
struct MoneySetting {
    ::ChangeReserveCount ChangeReserveCount;
    ::ChangeShortageCount ChangeShortageCount;
    ::ExcessChangeCount ExcessChangeCount;

    template <class V>
    void Fields(V& v) {
        v("changeReserveCount", ChangeReserveCount);
        v("changeShortageCount", ChangeShortageCount);
        v("excessChangeCount", ExcessChangeCount);
    }
    bool operator==(const MoneySetting&) const = default;
};

// The alert tables used when nothing is stored: levels 1 and 2, every count 0.
inline ChangeShortageCount DefaultChangeShortageCount() {
    ChangeShortageCount shortage;
    shortage.RegisterDataTbl[0].AlertLevel = 1;
    shortage.RegisterDataTbl[1].AlertLevel = 2;
    return shortage;
}

inline ExcessChangeCount DefaultExcessChangeCount() {
    ExcessChangeCount excess;
    excess.RegisterDataTbl[0].AlertLevel = 1;
    excess.RegisterDataTbl[1].AlertLevel = 2;
    return excess;
}
