#pragma once

// Denominations, places and count-table layouts of the recycling unit.
//
// Denominations are always listed from the largest to the smallest. Money lies in three
// places: the main stock (every denomination, payable), the spare stock (coins only,
// payable) and the overflow box (every denomination, counted but never payable).

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

// Count per denomination, all places together.
using CountTbl10 = std::array<int64_t, 10>;
// The cash-control service's table: main stock of the ten denominations, then the spare
// 500, 100, 50, 10, 5 and 1-yen coins.
using CountTbl16 = std::array<int64_t, 16>;
// The full per-place table: main stock (0-9), spare coins (10-15), overflow box (16-25).
using CountTbl26 = std::array<int64_t, 26>;

namespace domain {

inline constexpr CountTbl10 Cash = {10000, 5000, 2000, 1000, 500, 100, 50, 10, 5, 1};
inline constexpr CountTbl16 KorHelperCash = {10000, 5000, 2000, 1000, 500, 100, 50, 10,
                                             5,     1,    500,  100,  50,  10,  5,  1};
inline constexpr CountTbl26 AllCashInMachineTwentySix = {
    10000, 5000, 2000, 1000,  500,  100,  50,   10,  5,   1,  500, 100, 50,
    10,    5,    1,    10000, 5000, 2000, 1000, 500, 100, 50, 10,  5,   1};
inline constexpr std::array<int64_t, 6> Safe = {500, 100, 50, 10, 5, 1};
inline constexpr std::array<int64_t, 13> AllCashInMachine = {10000, 5000, 2000, 1000, 500, 100, 50,
                                                             10,    5,    1,    100,  10,  1};
inline constexpr std::array<int64_t, 9> AllCashInMachineNine = {500, 100, 50, 10, 5, 1, 100, 10, 1};
inline constexpr std::array<int64_t, 11> SortType = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
inline constexpr std::array<int64_t, 6> InfoType = {0, 1, 2, 3, 4, 5};

// Denomination indices (positions in Cash).
inline constexpr int kIndex10000 = 0;
inline constexpr int kIndex5000 = 1;
inline constexpr int kIndex2000 = 2;
inline constexpr int kIndex1000 = 3;
inline constexpr int kIndex500 = 4;
inline constexpr int kFirstCoinIndex = kIndex500;
inline constexpr int kDenominationCount = 10;

// Where denomination k of each place stands in a 26-entry table. Only coins have a spare
// place.
constexpr int MainIndex(int k) {
    return k;
}
constexpr int SpareIndex(int k) {
    return k + 6;
}
constexpr int OverflowIndex(int k) {
    return 16 + k;
}

// Yen value of a table: the sum of count times face value. Counts may come from a
// message; a value beyond 64 bits is saturated and reported through *saturated.
int64_t Amount(const CountTbl10& counts, bool* saturated = nullptr);
int64_t Amount(const CountTbl16& counts, bool* saturated = nullptr);
int64_t Amount(const CountTbl26& counts, bool* saturated = nullptr);

// countTbl of a 26-entry table: bills main plus overflow, coins main plus spare plus
// overflow (saturated like Amount).
CountTbl10 ToCountTbl10(const CountTbl26& exCountTbl, bool* saturated = nullptr);
// The cash-control table of a 26-entry table: its first 16 entries.
CountTbl16 ToCountTbl16(const CountTbl26& exCountTbl);
// A 26-entry table from a variable array; none unless it holds exactly 26 entries. For
// tables a client must send whole: padded, a short one would read as zeros.
std::optional<CountTbl26> ToCountTbl26(const std::vector<int64_t>& entries);

}  // namespace domain
