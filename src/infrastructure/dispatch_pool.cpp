#include "infrastructure/dispatch_pool.h"

#include <exception>
#include <system_error>
#include <thread>
#include <utility>

struct DispatchPool::State {
    LoggerRepository& logger;
    std::size_t maxBusy;
    const std::size_t maxParked;
    const std::chrono::milliseconds idleLifetime;

    std::mutex mutex;
    std::condition_variable workCv;  // idle workers wait here for ready jobs
    std::condition_variable idleCv;  // WaitIdle waits here
    std::deque<Job> ready;           // admitted, each promised to one idle worker
    std::deque<Job> parked;          // waiting for a free place
    std::size_t busy = 0;            // admitted and not finished
    std::size_t idle = 0;            // workers waiting without a promised job
    bool closed = false;

    State(LoggerRepository& l, std::size_t b, std::size_t p, std::chrono::milliseconds life)
        : logger(l), maxBusy(b), maxParked(p), idleLifetime(life) {}
};

DispatchPool::DispatchPool(LoggerRepository& logger, std::size_t maxBusy, std::size_t maxParked,
                           std::chrono::milliseconds idleLifetime)
    : state_(std::make_shared<State>(logger, maxBusy, maxParked, idleLifetime)) {}

DispatchPool::~DispatchPool() {
    Close();
}

DispatchPool::Outcome DispatchPool::Submit(Job job, bool urgent) {
    State& s = *state_;
    {
        std::lock_guard lock(s.mutex);
        if (s.closed) return Outcome::Dropped;
        if (!urgent && (s.busy >= s.maxBusy || !s.parked.empty())) {
            if (s.parked.size() >= s.maxParked) return Outcome::Dropped;
            s.parked.push_back(std::move(job));
            return Outcome::Parked;
        }
        ++s.busy;
        if (s.idle > 0) {
            --s.idle;
            s.ready.push_back(std::move(job));
            s.workCv.notify_one();
            return Outcome::Running;
        }
    }
    if (startWorker(state_, job)) return Outcome::Running;
    std::lock_guard lock(s.mutex);
    --s.busy;
    s.idleCv.notify_all();
    return Outcome::Dropped;
}

bool DispatchPool::startWorker(const std::shared_ptr<State>& state, Job& job) {
    try {
        std::thread(&DispatchPool::work, state, std::move(job)).detach();
        return true;
    } catch (const std::system_error& e) {
        state->logger.Error("(MQTT) handler thread not started:{}", e.what());
        return false;
    }
}

void DispatchPool::work(std::shared_ptr<State> state, Job job) {
    State& s = *state;
    while (true) {
        try {
            job();
        } catch (const std::exception& e) {
            s.logger.Error("(MQTT) handler failed:{}", e.what());
        } catch (...) {
            s.logger.Error("(MQTT) handler failed:unknown error");
        }
        job = nullptr;  // release what the handler captured before waiting

        std::unique_lock lock(s.mutex);
        --s.busy;
        if (!s.parked.empty() && s.busy < s.maxBusy && !s.closed) {
            // This thread takes the oldest parked message itself.
            job = std::move(s.parked.front());
            s.parked.pop_front();
            ++s.busy;
            continue;
        }
        s.idleCv.notify_all();
        ++s.idle;
        const bool promised =
            s.workCv.wait_for(lock, s.idleLifetime, [&s] { return !s.ready.empty() || s.closed; });
        if (!s.ready.empty()) {  // a promise is kept even after Close
            job = std::move(s.ready.front());
            s.ready.pop_front();
            continue;
        }
        (void)promised;
        --s.idle;
        return;
    }
}

bool DispatchPool::WaitIdle(std::chrono::steady_clock::time_point deadline) {
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    return s.idleCv.wait_until(lock, deadline, [&s] { return s.busy == 0 && s.parked.empty(); });
}

void DispatchPool::Close() {
    State& s = *state_;
    {
        std::lock_guard lock(s.mutex);
        s.closed = true;
        s.parked.clear();
    }
    s.workCv.notify_all();
    s.idleCv.notify_all();
}

std::size_t DispatchPool::Busy() const {
    std::lock_guard lock(state_->mutex);
    return state_->busy;
}

void DispatchPool::SetMaxBusy(std::size_t count) {
    std::lock_guard lock(state_->mutex);
    state_->maxBusy = count;
}
