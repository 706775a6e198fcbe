#pragma once

// Judges the device balance against the shortage and excess limits of the money settings:
// one level per denomination, and the single error the cash status reports.
//
// Threading: a plain value made for each judgement; it holds no shared state, so any thread
// may make and use its own.

#include <array>
#include <cstdint>

#include "config/config.h"
#include "domain/cash_tables.h"
#include "domain/money_setting.h"

// One level per denomination, 10000 to 1 yen.
using CurrentStatusTbl = std::array<int64_t, 10>;

// Levels of the table. A limit of 0 in the settings means no limit.
inline constexpr int64_t kLevelWithinLimits = 0;
inline constexpr int64_t kLevelShortageCaution = 1;
inline constexpr int64_t kLevelShortageError = 2;
inline constexpr int64_t kLevelExcessCaution = 3;
inline constexpr int64_t kLevelExcessError = 4;

// The error types the judgement can give, as ranges of first and last: the shortage and
// excess errors per denomination and of the overflow box (18-38), and the cautions (47-69).
struct ErrorTypeRange {
    int64_t first;
    int64_t last;
};
inline constexpr std::array<ErrorTypeRange, 2> kAmountLimitErrorTypes = {{{18, 38}, {47, 69}}};

class CurrentStatus {
  public:
    // With a box type true, the excess of that kind (bills or coins) is judged on the
    // overflow box, and the box's total limit applies.
    explicit CurrentStatus(const config::OverFlowBoxTypeConfig& overFlowBoxType)
        : overFlowBoxType_(overFlowBoxType) {}

    // Shortage caution, excess caution, shortage error, excess error, in that order: each
    // pass overwrites what an earlier one marked.
    CurrentStatusTbl makeCurrentStatusTbl(const MoneySetting& moneySetting,
                                          const MoneyList& moneyList) const;

    // Marks with setStatus every denomination below its limit; coins count main plus spare.
    void CheckShortage(CurrentStatusTbl& currentTbl, const MoneyList& moneyList, int64_t setStatus,
                       const RegisterDataTbl& errorTbl) const;

    // Marks with setStatus every denomination above its limit, and a whole kind when its
    // overflow-box total is above the box limit. Spare coins never count here.
    void CheckExcess(CurrentStatusTbl& currentTbl, const MoneyList& moneyList, int64_t setStatus,
                     const ExRegisterDataTbl& errorTbl) const;

    // The error type the cash status carries, or 0 when every level is within limits.
    int64_t ErrorCheckCurrentStatusTbl(const CurrentStatusTbl& currentStatusTbl) const;

  private:
    config::OverFlowBoxTypeConfig overFlowBoxType_;
};

inline CurrentStatus NewCurrentStatus(const config::OverFlowBoxTypeConfig& overFlowBoxType) {
    return CurrentStatus(overFlowBoxType);
}
