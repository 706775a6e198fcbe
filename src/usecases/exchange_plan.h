#pragma once

// The exchange's payout plan. In the single-piece exchange a customer deposits one note or
// coin and gets it back broken into smaller money by a fixed pattern. Every plan is paid as
// a cash-control table, spare coins in their own entries, and shown folded by denomination.
// Pure helpers the cash engine plans with.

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

// The counts per denomination of a payout plan: main and spare coins together. What the
// exchange notice shows the customer is paid.
CountTbl10 Folded(const CountTbl16& plan);

// A plan by denomination as a cash-control table: the counts in the main-stock entries,
// which the unit pays from the main stock first and from the spare stock after it.
CountTbl16 InMainEntries(const CountTbl10& counts);

}  // namespace exchange_plan
