/*
 * Pairs a sender blocked on a request with the result that arrives later on another thread,
 * through a table keyed by process id and request id. The sender registers an entry, waits on the
 * signal it got back and deletes the entry afterwards; the result side fills the entry and fires
 * that same signal. The table mutex covers map access only and each signal has its own, so a
 * blocked sender holds up no other operation.
 */
#include "usecases/wait_manager.h"

#include <chrono>

void WaitSignal::Notify() {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock so that a waiter which has just found the flag false cannot miss the
        // notification before it sleeps.
        signalled_ = true;
    }
    cv_.notify_all();
}

bool WaitSignal::WaitFor(int64_t timeoutMs) {
    std::unique_lock lock(mutex_);
    const auto timeout = std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    // The predicate is tested before sleeping: a wake that came first returns at once, and a
    // time-out of 0 is a plain poll.
    if (!cv_.wait_for(lock, timeout, [this] { return signalled_; })) return false;
    signalled_ = false;
    return true;
}

std::unique_ptr<WaitManager> NewWaitManager(LoggerRepository& logger) {
    return std::make_unique<WaitManager>(logger);
}

std::string WaitManager::waitKey(const std::string& processId, const std::string& requestId) {
    return processId + "-" + requestId;
}

WaitInfo WaitManager::MakeWaitInfo(const KorContext&, const std::string& processId,
                                   const std::string& requestId, const std::string& requestData) {
    // The table entry and the returned copy share one WaitSignal, but not ResultData: the sender
    // has to look the entry up again to read the result.
    WaitInfo info{processId, requestId, requestData, {}, std::make_shared<WaitSignal>()};
    std::lock_guard lock(mutexWaitQues_);
    waitInfoTbl_[waitKey(processId, requestId)] = info;
    return info;
}

bool WaitManager::SetWaitInfo(const KorContext& ctx, const std::string& processId,
                              const std::string& requestId, const std::string& resultData) {
    const std::string key = waitKey(processId, requestId);
    std::shared_ptr<WaitSignal> signal;
    {
        std::lock_guard lock(mutexWaitQues_);
        auto it = waitInfoTbl_.find(key);
        // A repeated result (a peer or the broker delivering it twice) finds the entry taken:
        // its handler must not run a second time and answer the client again.
        if (it != waitInfoTbl_.end() && it->second.ResultData.empty()) {
            it->second.ResultData = resultData;
            signal = it->second.WaitCh;
        }
    }
    if (!signal) {
        logger_.Debug("【{}】待機情報重複  待機ID={}", ctx.GetUniqueKey(), key);
        return false;
    }
    // Fired after the table lock is released; the shared_ptr keeps the signal alive even if the
    // sender deletes its entry meanwhile.
    signal->Notify();
    return true;
}

bool WaitManager::WaitResultInfo(const KorContext&, const WaitInfo& wInfo, int64_t timeoutMs) {
    if (!wInfo.WaitCh) return false;
    return wInfo.WaitCh->WaitFor(timeoutMs);
}

std::optional<WaitInfo> WaitManager::GetWaitInfo(const KorContext&, const std::string& processId,
                                                 const std::string& requestId) {
    std::lock_guard lock(mutexWaitQues_);
    auto it = waitInfoTbl_.find(waitKey(processId, requestId));
    if (it == waitInfoTbl_.end()) return std::nullopt;
    return it->second;
}

void WaitManager::DelWaitInfo(const KorContext&, const std::string& processId,
                              const std::string& requestId) {
    std::lock_guard lock(mutexWaitQues_);
    waitInfoTbl_.erase(waitKey(processId, requestId));
}

bool WaitManager::GetWaitInfoMqttRecv(const std::string& processId, const std::string& requestId) {
    std::lock_guard lock(mutexWaitQues_);
    return waitInfoTbl_.count(waitKey(processId, requestId)) != 0;
}

std::size_t WaitManager::Size() const {
    std::lock_guard lock(mutexWaitQues_);
    return waitInfoTbl_.size();
}
