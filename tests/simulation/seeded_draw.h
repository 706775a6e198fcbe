#pragma once

// Every random choice of one simulated run comes from here, so a seed replays its run: the
// same draws in the same order. Bounded draws are taken from the engine's raw output (the
// slight modulo bias does not matter here, a stable sequence per seed does).

#include <cstdint>
#include <random>

namespace books_sim {

class SeededDraw {
  public:
    explicit SeededDraw(uint64_t seed) : engine_(seed) {}

    // A number in [0, bound); 0 when bound is 0.
    uint64_t Below(uint64_t bound) { return bound == 0 ? 0 : engine_() % bound; }
    // A number in [low, high].
    int64_t Between(int64_t low, int64_t high) {
        return high <= low ? low : low + static_cast<int64_t>(Below(static_cast<uint64_t>(high - low) + 1));
    }
    bool Percent(int chance) { return Below(100) < static_cast<uint64_t>(chance); }

  private:
    std::mt19937_64 engine_;
};

}  // namespace books_sim
