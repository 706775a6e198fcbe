#pragma once

// The single-piece exchange: a customer deposits one note or coin and gets it back broken
// into smaller money by a fixed pattern. Pure helpers the cash engine plans it with.

#include <optional>

#include "domain/money.h"

namespace exchange_plan {

// Counts that can be paid out per denomination: bills from the main stock, coins from the
// main and spare stock; the overflow box never pays.
CountTbl10 PayableCounts(const CountTbl26& stock);

// The largest denomination the deposit holds at least one piece of.
std::optional<int> ExchangedDenomination(const CountTbl10& deposit);

// Whether `payable` holds the replacement (main-stock entries of a cash-control table) in
// every denomination.
bool Covers(const CountTbl10& payable, const CountTbl16& replacement);

// The replacement plus the rest of the deposit (one piece of `denomination` taken out).
CountTbl10 ReplacementPlan(const CountTbl10& deposit, int denomination,
                           const CountTbl16& replacement);

// A plan of money to hand back never holds a negative count, whatever a notice carried.
CountTbl10 WithoutNegatives(const CountTbl10& counts);

}  // namespace exchange_plan
