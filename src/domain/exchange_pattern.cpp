/*
 * Looks up in a fixed table which smaller pieces replace one note or coin, and adds them to a
 * zeroed cash-control table.
 */
#include "domain/exchange_pattern.h"

namespace domain {
namespace {

struct Piece {
    int index;  // denomination index of the main stock
    int64_t count;
};

struct Pattern {
    int64_t moneyType;
    Piece first[2];   // pattern 1; a count of 0 ends the list
    Piece second[2];  // pattern 2
};

// In each row both patterns add up to moneyType: for 10000, pattern 2 is one 5000 (index 1) plus
// five 1000 (index 3).
constexpr Pattern kPatterns[] = {
    {10000, {{3, 10}, {0, 0}}, {{1, 1}, {3, 5}}}, {5000, {{3, 5}, {0, 0}}, {{3, 5}, {0, 0}}},
    {2000, {{3, 2}, {0, 0}}, {{3, 2}, {0, 0}}},   {1000, {{5, 10}, {0, 0}}, {{4, 1}, {5, 5}}},
    {500, {{5, 5}, {0, 0}}, {{5, 5}, {0, 0}}},    {100, {{7, 10}, {0, 0}}, {{6, 1}, {7, 5}}},
    {50, {{7, 5}, {0, 0}}, {{7, 5}, {0, 0}}},     {10, {{9, 10}, {0, 0}}, {{8, 1}, {9, 5}}},
};

}  // namespace

ExchangeData GetExchangeData(int64_t moneyType, int64_t exchangePattern) {
    ExchangeData data;
    for (const Pattern& pattern : kPatterns) {
        if (pattern.moneyType != moneyType) continue;
        const Piece* pieces = exchangePattern == 1 ? pattern.first : pattern.second;
        // Needs no early stop: the filler {0, 0} adds nothing to index 0's entry.
        for (int i = 0; i < 2; ++i) data.CountTbl[MainIndex(pieces[i].index)] += pieces[i].count;
        data.Found = true;
        return data;
    }
    return data;
}

}  // namespace domain
