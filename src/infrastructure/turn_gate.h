#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

// Runs the work of messages that must be handled in arrival order (a device's progress and
// balance notices) one after another, in that order, although each message comes in on a
// thread of its own: every message takes a turn as it is received; its work runs once every
// earlier turn's work has run or been dropped. The thread whose work ends runs the next
// turn's work itself when it is already there, so a flood of notices costs no thread
// wake-up per notice, and a notice waiting for its turn holds no thread.
//
// A turn dropped without work (its message was dropped) lets the later ones pass; it never
// runs them itself, as it may be dropped under a lock of the dispatch, so they run with the
// next work handed in (only a dispatch so full that it drops messages gets there).
//
// Threading: every operation may be called from any thread.
class TurnGate {
  public:
    using Work = std::function<void()>;
    class Turn {
      public:
        ~Turn();
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

      private:
        friend class TurnGate;
        struct State;
        Turn(std::shared_ptr<State> state, uint64_t number)
            : state_(std::move(state)), number_(number) {}
        std::shared_ptr<State> state_;
        uint64_t number_;
        bool handedIn_ = false;
    };

    TurnGate();
    // The next turn, behind every turn taken before it.
    std::shared_ptr<Turn> Take();
    // Hands in `turn`'s work: runs it (and whatever later turns' work is waiting) on this
    // thread when its turn has come, else leaves it for the thread that gets there. Once per
    // turn; a second call is ignored.
    static void Run(Turn& turn, Work work);
    // Turns taken whose work has not run yet (dropped ones excepted).
    uint64_t Open() const;

  private:
    static void runFromLocked(Turn::State& s, std::unique_lock<std::mutex>& lock);
    std::shared_ptr<Turn::State> state_;
};
