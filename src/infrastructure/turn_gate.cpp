#include "infrastructure/turn_gate.h"

#include <utility>

struct TurnGate::Turn::State {
    mutable std::mutex mutex;
    uint64_t next = 0;     // the number the next Take hands out
    uint64_t current = 0;  // the turn whose work runs next
    // Work handed in ahead of its turn; an empty one marks a dropped turn.
    std::map<uint64_t, Work> waiting;
    bool running = false;  // a thread is running the turns' work
};

TurnGate::TurnGate() : state_(std::make_shared<Turn::State>()) {}

std::shared_ptr<TurnGate::Turn> TurnGate::Take() {
    std::lock_guard lock(state_->mutex);
    return std::shared_ptr<Turn>(new Turn(state_, state_->next++));
}

uint64_t TurnGate::Open() const {
    std::lock_guard lock(state_->mutex);
    uint64_t dropped = 0;
    for (const auto& entry : state_->waiting)
        if (!entry.second) ++dropped;
    return state_->next - state_->current - dropped;
}

// Dropped: the later turns may pass this one, but are not run from here (see the header).
TurnGate::Turn::~Turn() {
    if (handedIn_) return;
    std::lock_guard lock(state_->mutex);
    state_->waiting.emplace(number_, Work{});
}

void TurnGate::Run(Turn& turn, Work work) {
    Turn::State& s = *turn.state_;
    std::unique_lock lock(s.mutex);
    if (std::exchange(turn.handedIn_, true)) return;
    // Never empty in the table: that marks a dropped turn.
    s.waiting.emplace(turn.number_, work ? std::move(work) : Work([] {}));
    if (s.running) return;  // the running thread gets to it
    s.running = true;
    runFromLocked(s, lock);
}

void TurnGate::runFromLocked(Turn::State& s, std::unique_lock<std::mutex>& lock) {
    for (auto it = s.waiting.find(s.current); it != s.waiting.end();
         it = s.waiting.find(s.current)) {
        Work work = std::move(it->second);
        s.waiting.erase(it);
        ++s.current;
        if (!work) continue;
        lock.unlock();
        try {
            work();
        } catch (...) {
            // The work reports its own failures; one that escapes must not stop the turns.
        }
        work = nullptr;  // release what it captured outside the lock
        lock.lock();
    }
    s.running = false;
}
