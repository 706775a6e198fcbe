#include "infrastructure/turn_gate.h"

#include <utility>

struct TurnGate::Turn::State {
    mutable std::mutex mutex;
    std::condition_variable changed;
    uint64_t next = 0;     // the number the next Take hands out
    uint64_t current = 0;  // the lowest number not yet finished or skipped
    std::set<uint64_t> finishedAhead;  // finished while an earlier turn was still open
};

TurnGate::TurnGate() : state_(std::make_shared<Turn::State>()) {}

std::shared_ptr<TurnGate::Turn> TurnGate::Take() {
    std::lock_guard lock(state_->mutex);
    return std::shared_ptr<Turn>(new Turn(state_, state_->next++));
}

uint64_t TurnGate::Open() const {
    std::lock_guard lock(state_->mutex);
    return state_->next - state_->current - state_->finishedAhead.size();
}

bool TurnGate::Turn::WaitForTurn(std::chrono::milliseconds maxWait) {
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    if (s.changed.wait_for(lock, maxWait, [&] { return s.current >= number_; })) return true;
    // Skip the turns still open before this one: they finish out of order, uncounted.
    s.finishedAhead.erase(s.finishedAhead.begin(), s.finishedAhead.lower_bound(number_));
    s.current = number_;
    return false;
}

void TurnGate::Turn::Finish() {
    if (std::exchange(finished_, true)) return;
    State& s = *state_;
    {
        std::lock_guard lock(s.mutex);
        if (number_ < s.current) return;  // skipped by a later turn
        s.finishedAhead.insert(number_);
        while (!s.finishedAhead.empty() && *s.finishedAhead.begin() == s.current) {
            s.finishedAhead.erase(s.finishedAhead.begin());
            ++s.current;
        }
    }
    s.changed.notify_all();
}
