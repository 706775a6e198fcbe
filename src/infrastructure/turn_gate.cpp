#include "infrastructure/turn_gate.h"

#include <map>
#include <utility>

struct TurnGate::Turn::State {
    mutable std::mutex mutex;
    uint64_t next = 0;     // the number the next Take hands out
    uint64_t current = 0;  // the lowest number not yet finished or skipped
    std::set<uint64_t> finishedAhead;  // finished while an earlier turn was still open
    // Each waiter is woken alone when its turn comes: with hundreds of notices waiting, one
    // shared wake-up for all would cost a pass over all of them per notice.
    std::map<uint64_t, std::condition_variable*> waiting;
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
    if (s.current >= number_) return true;
    std::condition_variable mine;
    s.waiting[number_] = &mine;
    const bool came = mine.wait_for(lock, maxWait, [&] { return s.current >= number_; });
    s.waiting.erase(number_);
    if (came) return true;
    // Skip the turns still open before this one: they finish out of order, uncounted.
    s.finishedAhead.erase(s.finishedAhead.begin(), s.finishedAhead.lower_bound(number_));
    s.current = number_;
    return false;
}

void TurnGate::Turn::Finish() {
    if (std::exchange(finished_, true)) return;
    State& s = *state_;
    std::lock_guard lock(s.mutex);
    if (number_ < s.current) return;  // skipped by a later turn
    s.finishedAhead.insert(number_);
    while (!s.finishedAhead.empty() && *s.finishedAhead.begin() == s.current) {
        s.finishedAhead.erase(s.finishedAhead.begin());
        ++s.current;
    }
    // Under the lock: the waiter's condition variable lives only while it is registered.
    if (const auto next = s.waiting.find(s.current); next != s.waiting.end())
        next->second->notify_one();
}
