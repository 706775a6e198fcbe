#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>

// Lets messages that must be handled in arrival order (a device's progress and balance
// notices) run one after another although each runs on a thread of its own: every message
// takes a turn as it is received, and its handler starts once every earlier turn has
// finished. A turn ends when its handler returns, or when it is dropped without running.
// A wait is bounded: a turn that waited `maxWait` runs anyway and lets the later turns skip
// the ones it waited for, so one stuck handler never holds back the rest for good.
//
// Threading: Take and everything on a Turn may be called from any thread.
class TurnGate {
  public:
    class Turn {
      public:
        ~Turn() { Finish(); }
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        // Blocks until every earlier turn has finished; false when `maxWait` passed first.
        bool WaitForTurn(std::chrono::milliseconds maxWait);
        // Lets the next turn run. Idempotent.
        void Finish();

      private:
        friend class TurnGate;
        struct State;
        Turn(std::shared_ptr<State> state, uint64_t number)
            : state_(std::move(state)), number_(number) {}
        std::shared_ptr<State> state_;
        uint64_t number_;
        bool finished_ = false;
    };

    TurnGate();
    // The next turn, behind every turn taken before it.
    std::shared_ptr<Turn> Take();
    // For tests and progress: turns taken and not yet finished.
    uint64_t Open() const;

  private:
    std::shared_ptr<Turn::State> state_;
};
