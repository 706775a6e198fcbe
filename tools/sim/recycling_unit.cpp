/*
 * Keeps the piece counts of a cash unit in one 26-entry table: ten main entries, six spare coin
 * entries and ten overflow entries. Planning and paying are separate steps: the plan functions
 * read the stock and return a table, and only a later Take subtracts it. The free functions at the
 * end bend a finished plan into a faulty or unusual payout and work on copies. Input is checked in
 * full before the stock changes, so a refused call leaves it as it was.
 */
#include "sim/recycling_unit.h"

#include <algorithm>

#include "pkg/calculation/money_calculation.h"

namespace sim {

namespace {

bool validPieces(int64_t count) {
    return count >= 0 && count <= kMaxPieces;
}

}  // namespace

RecyclingUnit::RecyclingUnit(const CountTbl26& counts, const CountTbl10& mainCapacity)
    : counts_(counts), mainCapacity_(mainCapacity) {}

int64_t RecyclingUnit::Total() const {
    return domain::Amount(counts_);
}

CountTbl10 RecyclingUnit::CountTbl() const {
    return domain::ToCountTbl10(counts_);
}

CountTbl10 RecyclingUnit::DepositRoom() const {
    CountTbl10 room{};
    for (int k = 0; k < domain::kDenominationCount; ++k) {
        // Set does not look at the capacity, so a main count can lie above it; the room is then
        // zero rather than negative.
        room[k] = std::max<int64_t>(0, mainCapacity_[k] - counts_[domain::MainIndex(k)]);
    }
    return room;
}

std::optional<CountTbl26> RecyclingUnit::Deposit(const CountTbl10& pieces) {
    if (!std::all_of(pieces.begin(), pieces.end(), validPieces)) return std::nullopt;
    const CountTbl10 room = DepositRoom();
    CountTbl26 placed{};
    for (int k = 0; k < domain::kDenominationCount; ++k) {
        // With a capacity of 100, 95 pieces in the main stock and 8 inserted, 5 go to main and 3
        // to overflow.
        const int64_t toMain = std::min(pieces[k], room[k]);
        placed[domain::MainIndex(k)] = toMain;
        placed[domain::OverflowIndex(k)] = pieces[k] - toMain;
    }
    for (size_t i = 0; i < counts_.size(); ++i) counts_[i] += placed[i];
    return placed;
}

std::optional<CountTbl26> RecyclingUnit::PlanAmount(int64_t amount) const {
    if (amount < 0) return std::nullopt;
    CountTbl26 payable{};
    // Only the 16 main and spare entries are copied; the overflow entries stay zero, so the
    // planner cannot spend what lies in that box.
    std::copy_n(counts_.begin(), 16, payable.begin());
    const auto out = calculation::MoneyCalculation(payable).GetOutCountTbl(amount);
    if (!out.Result) return std::nullopt;
    CountTbl26 plan{};
    for (int k = 0; k < domain::kDenominationCount; ++k) {
        const int64_t want = out.CountTbl[k];
        // The planner answers per denomination, so its count is split here: 7 wanted with 5 in
        // main gives 5 from main and 2 from spare. A note has no spare entry; a remainder there is
        // left out of the plan and makes the amount check below fail.
        const int64_t fromMain = std::min(want, counts_[domain::MainIndex(k)]);
        plan[domain::MainIndex(k)] = fromMain;
        if (k >= domain::kFirstCoinIndex) plan[domain::SpareIndex(k)] = want - fromMain;
    }
    // The planner's own guarantee, checked: a plan the stock cannot pay is no plan.
    if (domain::Amount(plan) != amount || !Holds(plan)) return std::nullopt;
    return plan;
}

std::optional<CountTbl26> RecyclingUnit::PlanCounts(const CountTbl16& counts) const {
    CountTbl26 plan{};
    std::copy(counts.begin(), counts.end(), plan.begin());
    // Negatives must go before the shift below, which could hide one: a spare count of -2 plus 3
    // moved coins would pass Holds as 1.
    if (std::any_of(plan.begin(), plan.end(), [](int64_t n) { return n < 0; })) return std::nullopt;
    // A coin count asked of the main entry is what the service's planner counts there: main
    // and spare together. The unit pays it from the main stock first, the rest from the spare.
    for (int k = domain::kFirstCoinIndex; k < domain::kDenominationCount; ++k) {
        int64_t& main = plan[domain::MainIndex(k)];
        // Asked for 12 from main and 1 from spare with 10 in main, the plan becomes 10 and 3.
        const int64_t beyondMain = main - counts_[domain::MainIndex(k)];
        if (beyondMain <= 0) continue;
        main -= beyondMain;
        plan[domain::SpareIndex(k)] += beyondMain;
    }
    if (!Holds(plan)) return std::nullopt;
    return plan;
}

bool RecyclingUnit::Holds(const CountTbl26& pieces) const {
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (pieces[i] < 0 || pieces[i] > counts_[i]) return false;
    }
    return true;
}

bool RecyclingUnit::Take(const CountTbl26& pieces) {
    if (!Holds(pieces)) return false;
    for (size_t i = 0; i < counts_.size(); ++i) counts_[i] -= pieces[i];
    return true;
}

CountTbl26 RecyclingUnit::EmptyOverflow() {
    CountTbl26 taken{};
    for (int k = 0; k < domain::kDenominationCount; ++k) {
        // The swap with a zeroed table empties each entry and hands over its count in one step.
        std::swap(taken[domain::OverflowIndex(k)], counts_[domain::OverflowIndex(k)]);
    }
    return taken;
}

bool RecyclingUnit::Set(const CountTbl26& counts) {
    if (!std::all_of(counts.begin(), counts.end(), validPieces)) return false;
    counts_ = counts;
    return true;
}

CountTbl26 Shorten(const CountTbl26& plan, int64_t yen) {
    if (yen <= 0) return plan;
    CountTbl26 kept = plan;
    for (auto& count : kept) count = std::max<int64_t>(0, count);
    // Tries first to find pieces of the plan worth the shortfall; a result below it sends the code
    // to the fallback.
    CountTbl26 dropped = calculation::MoneyCalculation(kept).Exchange(yen, calculation::kChangeAll);
    if (domain::Amount(dropped) < yen) {
        // No exact change in the plan: drop the smallest pieces until the shortfall is met.
        dropped = {};
        int64_t left = yen;
        for (int k = domain::kDenominationCount - 1; k >= 0 && left > 0; --k) {
            for (int index : {domain::MainIndex(k), domain::SpareIndex(k)}) {
                if (k < domain::kFirstCoinIndex && index == domain::SpareIndex(k)) continue;
                // May overshoot: a plan of one 1000 note and one 500 coin, short by 300, loses the
                // coin and pays 1000. If the shortfall exceeds the whole plan, everything is
                // dropped and nothing is paid.
                while (left > 0 && dropped[index] < kept[index]) {
                    ++dropped[index];
                    left -= domain::Cash[k];
                }
            }
        }
    }
    for (size_t i = 0; i < kept.size(); ++i) kept[i] -= dropped[i];
    return kept;
}

CountTbl26 OnePieceOver(const CountTbl26& plan, const CountTbl26& stock) {
    CountTbl26 paid = plan;
    for (int k = domain::kDenominationCount - 1; k >= 0; --k) {
        const int index = domain::MainIndex(k);
        // Compares with the stock as it was before the payout was taken, and looks at main entries
        // only. The search starts at the smallest denomination and stops at the first with a piece
        // left over.
        if (stock[index] > paid[index]) {
            ++paid[index];
            break;
        }
    }
    return paid;
}

CountTbl26 FromSpareStock(const CountTbl26& plan, const CountTbl26& stock) {
    CountTbl26 paid = plan;
    for (int k = domain::kFirstCoinIndex; k < domain::kDenominationCount; ++k) {
        int64_t& main = paid[domain::MainIndex(k)];
        int64_t& spare = paid[domain::SpareIndex(k)];
        // The limit is the spare coins the plan does not already use: with 5 from main, 1 from
        // spare and 4 spare in stock, 3 move, giving 2 and 4.
        const int64_t moved = std::min(main, stock[domain::SpareIndex(k)] - spare);
        if (moved <= 0) continue;
        main -= moved;
        spare += moved;
    }
    return paid;
}

}  // namespace sim
