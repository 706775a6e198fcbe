#include "infrastructure/dispatch_pool.h"

#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

struct DispatchPool::State {
    LoggerRepository& logger;
    std::size_t maxBusy;
    const std::size_t maxParked;
    const std::chrono::milliseconds idleLifetime;
    Receive receive;

    mutable std::mutex mutex;
    std::condition_variable followCv;  // idle threads wait here to be given the lead
    std::condition_variable changeCv;  // WaitIdle and Close wait here
    std::deque<Job> parked;            // waiting for a free place
    std::size_t busy = 0;              // handlers running
    std::size_t idle = 0;              // threads waiting to lead
    std::size_t promotions = 0;        // leads handed to idle threads, not yet taken
    bool leading = false;              // a thread is inside `receive`
    bool closed = false;
    uint64_t dropped = 0;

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
    return startThread(state_);
}

bool DispatchPool::startThread(const std::shared_ptr<State>& state) {
    try {
        std::thread(&DispatchPool::lead, state).detach();
        return true;
    } catch (const std::system_error& e) {
        state->logger.Error("(MQTT) handler thread not started:{}", e.what());
        return false;
    }
}

void DispatchPool::run(State& state, const Job& job) {
    try {
        job();
    } catch (const std::exception& e) {
        state.logger.Error("(MQTT) handler failed:{}", e.what());
    } catch (...) {
        state.logger.Error("(MQTT) handler failed:unknown error");
    }
}

// Gives the lead to an idle thread or a new one; false when no thread could be had.
bool DispatchPool::handOver(const std::shared_ptr<State>& state,
                            std::unique_lock<std::mutex>& lock) {
    State& s = *state;
    auto promoteIdle = [&s] {
        if (s.idle == 0) return false;
        --s.idle;
        ++s.promotions;
        s.followCv.notify_one();
        return true;
    };
    if (promoteIdle()) return true;
    lock.unlock();
    const bool started = startThread(state);
    lock.lock();
    // A thread may have become idle meanwhile.
    return started || promoteIdle();
}

void DispatchPool::lead(std::shared_ptr<State> state) {
    State& s = *state;
    std::unique_lock lock(s.mutex);
    while (true) {
        if (s.closed) return;
        s.leading = true;
        lock.unlock();
        std::optional<Work> work = s.receive();
        lock.lock();
        s.leading = false;
        if (!work || s.closed) {
            s.changeCv.notify_all();
            return;
        }
        if (!work->job) continue;
        if (!work->urgent && (s.busy >= s.maxBusy || !s.parked.empty())) {
            if (s.parked.size() < s.maxParked) {
                s.parked.push_back(std::move(work->job));
            } else {
                ++s.dropped;
            }
            continue;  // still leading
        }

        // Run the handler here, the lead going on in another thread.
        ++s.busy;
        const bool handedOver = handOver(state, lock);
        Job job = std::move(work->job);
        while (job) {
            lock.unlock();
            run(s, job);
            job = nullptr;  // release what the handler captured before waiting
            lock.lock();
            --s.busy;
            // This thread takes the oldest parked message itself.
            if (!s.parked.empty() && s.busy < s.maxBusy && !s.closed) {
                job = std::move(s.parked.front());
                s.parked.pop_front();
                ++s.busy;
            }
        }
        s.changeCv.notify_all();
        if (!handedOver) continue;  // no other thread: this one leads on

        ++s.idle;
        s.followCv.wait_for(lock, s.idleLifetime, [&s] { return s.promotions > 0 || s.closed; });
        if (s.promotions > 0) {
            --s.promotions;  // the promoter counted this thread out of `idle`
            continue;
        }
        --s.idle;
        return;
    }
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
    s.followCv.notify_all();
    s.changeCv.notify_all();
    s.changeCv.wait(lock, [&s] { return !s.leading; });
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
