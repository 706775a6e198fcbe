#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "domain/handler/logger_repository.h"
#include "domain/kor_context.h"

// Wake-up signal of one waiting entry: holds one pending wake for a waiter that has not
// started to wait yet; a second wake before it is taken merges with the first.
class WaitSignal {
  public:
    void Notify();
    // True when woken before `timeoutMs` passed; takes the wake.
    bool WaitFor(int64_t timeoutMs);

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool signalled_ = false;
};

// One request waiting for its result. RequestData and ResultData are the JSON texts as sent
// and as received (ResultData empty until the result arrives).
struct WaitInfo {
    std::string ProcessId;
    std::string RequestId;
    std::string RequestData;
    std::string ResultData;
    std::shared_ptr<WaitSignal> WaitCh;
};

// The reply-waiting registry: the sender registers an entry under the request's header and
// waits; the result's handler stores the result in it and wakes the sender.
//
// Threading: every operation may be called from any thread. Only WaitResultInfo blocks (at
// most its time-out); the table lock is never held while anybody waits.
class ReplyWaits {
  public:
    virtual ~ReplyWaits() = default;
    virtual WaitInfo MakeWaitInfo(const KorContext& ctx, const std::string& processId,
                                  const std::string& requestId, const std::string& requestData) = 0;
    // False when nobody waits for this header, or its result came already.
    virtual bool SetWaitInfo(const KorContext& ctx, const std::string& processId,
                             const std::string& requestId, const std::string& resultData) = 0;
    // True when woken, false after `timeoutMs` milliseconds.
    virtual bool WaitResultInfo(const KorContext& ctx, const WaitInfo& wInfo,
                                int64_t timeoutMs) = 0;
    virtual std::optional<WaitInfo> GetWaitInfo(const KorContext& ctx, const std::string& processId,
                                                const std::string& requestId) = 0;
    virtual void DelWaitInfo(const KorContext& ctx, const std::string& processId,
                             const std::string& requestId) = 0;
    // For the bus adapter's late-result filter.
    virtual bool GetWaitInfoMqttRecv(const std::string& processId,
                                     const std::string& requestId) = 0;
};

class WaitManager : public ReplyWaits {
  public:
    // Production time-out of every peer request.
    static constexpr int64_t kDefaultTimeoutMs = 5000;

    explicit WaitManager(LoggerRepository& logger) : logger_(logger) {}
    WaitManager(const WaitManager&) = delete;
    WaitManager& operator=(const WaitManager&) = delete;

    WaitInfo MakeWaitInfo(const KorContext& ctx, const std::string& processId,
                          const std::string& requestId, const std::string& requestData) override;
    bool SetWaitInfo(const KorContext& ctx, const std::string& processId,
                     const std::string& requestId, const std::string& resultData) override;
    bool WaitResultInfo(const KorContext& ctx, const WaitInfo& wInfo, int64_t timeoutMs) override;
    std::optional<WaitInfo> GetWaitInfo(const KorContext& ctx, const std::string& processId,
                                        const std::string& requestId) override;
    void DelWaitInfo(const KorContext& ctx, const std::string& processId,
                     const std::string& requestId) override;
    bool GetWaitInfoMqttRecv(const std::string& processId, const std::string& requestId) override;

    std::size_t Size() const;

  private:
    static std::string waitKey(const std::string& processId, const std::string& requestId);

    LoggerRepository& logger_;
    mutable std::mutex mutexWaitQues_;
    std::map<std::string, WaitInfo> waitInfoTbl_;
};

std::unique_ptr<WaitManager> NewWaitManager(LoggerRepository& logger);

// Removes the entry on every way out of a send operation.
class WaitEntryGuard {
  public:
    WaitEntryGuard(ReplyWaits& wait, const KorContext& ctx, std::string processId,
                   std::string requestId)
        : wait_(wait),
          ctx_(ctx),
          processId_(std::move(processId)),
          requestId_(std::move(requestId)) {}
    ~WaitEntryGuard() { wait_.DelWaitInfo(ctx_, processId_, requestId_); }
    WaitEntryGuard(const WaitEntryGuard&) = delete;
    WaitEntryGuard& operator=(const WaitEntryGuard&) = delete;

  private:
    ReplyWaits& wait_;
    const KorContext& ctx_;
    std::string processId_;
    std::string requestId_;
};
