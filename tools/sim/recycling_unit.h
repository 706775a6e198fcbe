#pragma once

// The money model of the simulated recycling unit: main stock (every denomination, up to a
// capacity each), spare coins and the overflow box, as one 26-entry table. Every operation
// keeps the books honest: money only enters by a deposit or a set amount, only leaves by a
// payout or a collection, and no count ever goes below zero.
//
// Not thread-safe: the simulator calls it from its single worker thread.

#include <cstdint>
#include <optional>

#include "domain/money.h"

namespace sim {

// Most pieces one insertion or one hand count may name; keeps every total far inside 64 bits.
inline constexpr int64_t kMaxPieces = 1'000'000;

class RecyclingUnit {
  public:
    // `mainCapacity[k]`: how many pieces of denomination k the main stock holds before
    // deposits go to the overflow box.
    RecyclingUnit(const CountTbl26& counts, const CountTbl10& mainCapacity);

    const CountTbl26& Counts() const { return counts_; }
    const CountTbl10& MainCapacity() const { return mainCapacity_; }
    int64_t Total() const;
    CountTbl10 CountTbl() const;
    // Room left in the main stock per denomination (the device's deposit table).
    CountTbl10 DepositRoom() const;

    // Stores deposited pieces: main stock up to its capacity, the rest in the overflow box.
    // Returns where they went; nothing is stored for a negative or oversized count.
    std::optional<CountTbl26> Deposit(const CountTbl10& pieces);

    // The pieces of the main and spare stock (main first) that pay `amount` exactly, the
    // larger notes first; none when the payable stock cannot make the amount.
    std::optional<CountTbl26> PlanAmount(int64_t amount) const;
    // The pieces a cash-control table names (main 0-9, spare 10-15), a coin's main entry
    // paid from the spare stock where the main stock runs out; none when a count is
    // negative or more than the stock holds.
    std::optional<CountTbl26> PlanCounts(const CountTbl16& counts) const;

    // Whether every entry is between zero and what the stock holds.
    bool Holds(const CountTbl26& pieces) const;
    // Takes the pieces out; false, and nothing taken, when an entry is negative or more
    // than the stock holds.
    bool Take(const CountTbl26& pieces);
    // Empties the overflow box and returns what was in it (entries 16-25).
    CountTbl26 EmptyOverflow();
    // Replaces the stock with hand-counted counts; false, and nothing changed, for a
    // negative or oversized count.
    bool Set(const CountTbl26& counts);

  private:
    CountTbl26 counts_;
    CountTbl10 mainCapacity_;
};

// The plan less pieces worth `yen` (larger pieces first), or, when the plan's pieces cannot
// make `yen` exactly, less its smallest pieces until at least `yen` is dropped: what the
// device pays when it falls short. Never below zero.
CountTbl26 Shorten(const CountTbl26& plan, int64_t yen);

// The plan with the coins it takes from the main stock taken from the spare stock of the
// same coin instead, as far as `stock` holds them: what a unit pays when it empties its
// spare tubes first. Same amount, same coins, other places.
CountTbl26 FromSpareStock(const CountTbl26& plan, const CountTbl26& stock);
// The plan and one piece more: the smallest the stock holds beyond it (the plan as it is when
// the stock holds nothing more).
CountTbl26 OnePieceOver(const CountTbl26& plan, const CountTbl26& stock);

}  // namespace sim
