#include "infrastructure/dispatch_pool.h"

#include <malloc.h>

#include <atomic>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace {

// Threads kept receiving: one to take the next message and run its handler, one more to go
// on receiving meanwhile, without a thread to be woken or started on the message's path.
// Threads beyond them wait in reserve.
constexpr std::size_t kReadyThreads = 2;

}  // namespace

struct DispatchPool::State {
    LoggerRepository& logger;
    std::size_t maxBusy;
    const std::size_t maxParked;
    const std::chrono::milliseconds idleLifetime;
    Receive receive;

    mutable std::mutex mutex;
    std::condition_variable reserveCv;  // reserve threads wait here to be called in
    std::condition_variable changeCv;   // WaitIdle and Close wait here
    std::deque<Job> parked;             // waiting for a free place
    std::size_t busy = 0;               // handlers running
    std::size_t receiving = 0;          // threads inside `receive`
    std::size_t joining = 0;            // threads started or called in, not receiving yet
    std::size_t reserve = 0;            // threads waiting in reserveCv
    std::size_t calls = 0;              // reserve threads called in, not awake yet
    bool closed = false;
    uint64_t dropped = 0;
    std::atomic<uint64_t> finished{0};

    State(LoggerRepository& l, std::size_t b, std::size_t p, std::chrono::milliseconds life)
        : logger(l), maxBusy(b), maxParked(p), idleLifetime(life) {}
};

DispatchPool::DispatchPool(LoggerRepository& logger, std::size_t maxBusy, std::size_t maxParked,
                           std::chrono::milliseconds idleLifetime)
    : state_(std::make_shared<State>(logger, maxBusy, maxParked, idleLifetime)) {}

DispatchPool::~DispatchPool() {
    Close();
}

bool DispatchPool::Start(Receive receive) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->closed || state_->receive) return false;
        state_->receive = std::move(receive);
    }
    bool started = false;
    for (std::size_t i = 0; i < kReadyThreads; ++i) started = startThread(state_) || started;
    return started;
}

// Called without the lock.
bool DispatchPool::startThread(const std::shared_ptr<State>& state) {
    {
        std::lock_guard lock(state->mutex);
        ++state->joining;
    }
    try {
        std::thread(&DispatchPool::serve, state).detach();
        return true;
    } catch (const std::system_error& e) {
        state->logger.Error("(MQTT) handler thread not started:{}", e.what());
        std::lock_guard lock(state->mutex);
        --state->joining;
        return false;
    }
}

// Makes sure somebody receives: calls a reserve thread in, or starts one.
void DispatchPool::addReceiver(const std::shared_ptr<State>& state,
                               std::unique_lock<std::mutex>& lock) {
    State& s = *state;
    if (s.reserve > 0) {
        --s.reserve;
        ++s.calls;
        ++s.joining;
        s.reserveCv.notify_one();
        return;
    }
    lock.unlock();
    startThread(state);
    lock.lock();
}

// After a handler: true when the thread is to receive again, false when it is to end.
bool DispatchPool::standBy(State& s, std::unique_lock<std::mutex>& lock) {
    if (s.receiving + s.joining < kReadyThreads) return !s.closed;
    ++s.reserve;
    s.reserveCv.wait_for(lock, s.idleLifetime, [&s] { return s.calls > 0 || s.closed; });
    if (s.calls > 0) {
        --s.calls;  // the caller counted this thread out of `reserve` and into `joining`
        --s.joining;
        return !s.closed;
    }
    --s.reserve;
    return false;
}

void DispatchPool::run(State& state, const Job& job) {
    try {
        job();
    } catch (const std::exception& e) {
        state.logger.Error("(MQTT) handler failed:{}", e.what());
    } catch (...) {
        state.logger.Error("(MQTT) handler failed:unknown error");
    }
    state.finished.fetch_add(1, std::memory_order_relaxed);
}

uint64_t DispatchPool::Finished() const {
    return state_->finished.load(std::memory_order_relaxed);
}

std::size_t DispatchPool::Parked() const {
    std::lock_guard lock(state_->mutex);
    return state_->parked.size();
}

// Runs `job`, then the oldest parked ones while there is a free place. Counted in `busy`.
void DispatchPool::runWithParked(State& s, std::unique_lock<std::mutex>& lock, Job job) {
    while (job) {
        lock.unlock();
        run(s, job);
        job = nullptr;  // release what the handler captured before waiting
        lock.lock();
        --s.busy;
        if (!s.parked.empty() && s.busy < s.maxBusy && !s.closed) {
            job = std::move(s.parked.front());
            s.parked.pop_front();
            ++s.busy;
        }
    }
    s.changeCv.notify_all();
}

void DispatchPool::serve(std::shared_ptr<State> state) {
    State& s = *state;
    std::unique_lock lock(s.mutex);
    --s.joining;
    auto lastWork = std::chrono::steady_clock::now();
    while (!s.closed) {
        ++s.receiving;
        lock.unlock();
        std::optional<Work> work = s.receive();
        lock.lock();
        --s.receiving;
        if (!work || s.closed) break;
        if (!work->job) {
            // Nothing came: a thread beyond the ready ones ends after a while.
            const auto idle = std::chrono::steady_clock::now() - lastWork;
            if (s.receiving >= kReadyThreads && idle >= s.idleLifetime) break;
            continue;
        }
        if (!work->urgent && (s.busy >= s.maxBusy || !s.parked.empty())) {
            if (s.parked.size() < s.maxParked) {
                s.parked.push_back(std::move(work->job));
            } else {
                ++s.dropped;
            }
            continue;
        }
        ++s.busy;
        // Somebody must go on receiving while this thread runs the handler.
        if (s.receiving + s.joining == 0) addReceiver(state, lock);
        runWithParked(s, lock, std::move(work->job));
        if (!standBy(s, lock)) {
            // The last of the reserve gives back what a busy time left in the threads' heaps:
            // a burst must not keep its memory for years.
            const bool shrunk = s.reserve == 0 && !s.closed;
            s.changeCv.notify_all();
            lock.unlock();
            if (shrunk) malloc_trim(0);
            return;
        }
        lastWork = std::chrono::steady_clock::now();
    }
    s.changeCv.notify_all();
}

bool DispatchPool::WaitIdle(std::chrono::steady_clock::time_point deadline) {
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    return s.changeCv.wait_until(lock, deadline, [&s] { return s.busy == 0 && s.parked.empty(); });
}

void DispatchPool::Close() {
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    s.closed = true;
    s.parked.clear();
    s.reserveCv.notify_all();
    s.changeCv.notify_all();
    s.changeCv.wait(lock, [&s] { return s.receiving == 0; });
}

std::size_t DispatchPool::Busy() const {
    std::lock_guard lock(state_->mutex);
    return state_->busy;
}

void DispatchPool::SetMaxBusy(std::size_t count) {
    std::lock_guard lock(state_->mutex);
    state_->maxBusy = count;
}

uint64_t DispatchPool::TakeDropped() {
    std::lock_guard lock(state_->mutex);
    return std::exchange(state_->dropped, 0);
}
