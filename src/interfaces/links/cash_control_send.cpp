// The sending side of the cash-control link: the request operations, the set-amount request
// with its skip and the start-up balance exchange.

#include <algorithm>

#include "domain/cashctl_status_codes.h"
#include "domain/sequence_details.h"
#include "interfaces/links/cash_control_link.h"
#include "pkg/lib/scope_exit.h"

namespace {

namespace seq = domain::sequence;

// The steps of an exchange: the exchange flag stays set while they run.
bool isExchangeSequence(int64_t sequence) {
    return sequence == seq::kExchangeCancel || sequence == seq::kReverseExchangeIndata ||
           sequence == seq::kReverseExchangeOutdata || sequence == seq::kGivenCountsExchangeConfirm;
}

// Error types raised when a money request cannot be sent.
constexpr int64_t kErrorInStart = 6;
constexpr int64_t kErrorInEnd = 8;
constexpr int64_t kErrorOutStart = 10;
constexpr int64_t kErrorOutStop = 12;
constexpr int64_t kErrorCollectStart = 14;
constexpr int64_t kErrorCollectStop = 16;

// The operation a request is about; none for a request that starts one.
template <class Request>
std::optional<std::string> operationOf(const Request& r) {
    if constexpr (requires { r.CashControlId; })
        return r.CashControlId;
    else
        return std::nullopt;
}

// The settle time allowed to the balance answer's processing before the exchange asks again.
constexpr auto kInitializeSettle = std::chrono::seconds(5);

}  // namespace

SendOutcome CashControlLink::sendPattern1(const KorContext& ctx, const std::string& topicName,
                                          const std::string& text, const RequestInfo& header,
                                          std::stop_token stop) {
    const std::string& key = ctx.GetUniqueKey();
    logger_.Trace("【{}】要求送信", key);
    if (!isExchangeSequence(korMoneyHandler_.GetSequence(ctx)))
        korMoneyHandler_.SetFlagExchange(ctx, false);

    const WaitInfo waitInfo =
        waitManager_.MakeWaitInfo(ctx, header.ProcessId, header.RequestId, text);
    const WaitEntryGuard entry(waitManager_, ctx, header.ProcessId, header.RequestId);
    amountNoticeWait_.WaitBeforeSend(ctx);

    const std::string topic = domain::cashctl::Topic(topicName);
    if (!mqtt_.Publish(topic, text)) {
        logger_.Error("【{}】- Publish:{} connection closed", key, topic);
        return SendOutcome::NotSent;
    }
    // A stop request wakes the wait without a result.
    const std::stop_callback wake(stop, [signal = waitInfo.WaitCh] {
        if (signal) signal->Notify();
    });
    if (!waitManager_.WaitResultInfo(ctx, waitInfo, resultTimeoutMs_)) {
        logger_.Debug("【{}】- wait.WaitResultInfo: timeout TOPIC={}", key, topic);
        return SendOutcome::TimedOut;
    }
    const std::optional<WaitInfo> answered =
        waitManager_.GetWaitInfo(ctx, header.ProcessId, header.RequestId);
    if (!answered) {
        logger_.Debug("【{}】- wait.GetWaitInfo ok={}", key, false);
        return SendOutcome::TimedOut;
    }
    if (answered->ResultData.empty()) return SendOutcome::Abandoned;
    return SendOutcome::Answered;
}

template <class Request>
SendOutcome CashControlLink::sendRequest(const KorContext& ctx, const Request& r,
                                         std::stop_token stop) {
    return sendPattern1(ctx, Request::kTopicName, json::Encode(r), r.RequestInfo, stop);
}

template <class Request>
SendOutcome CashControlLink::sendTracked(const KorContext& ctx, const Request& r) {
    // The balance the unit still owes the last step comes before this request counts as sent.
    amountNoticeWait_.WaitBeforeSend(ctx);
    korMoneyHandler_.DeviceRequestSent(ctx, r.RequestInfo, operationOf(r));
    ++trackedRequests_;  // a final notice after this one is a new count, not a repeat
    return sendRequest(ctx, r);
}

template <class Request>
SendOutcome CashControlLink::sendMoneyRequest(const KorContext& ctx, const Request& r,
                                              int64_t errorType) {
    const SendOutcome outcome = sendTracked(ctx, r);
    if (outcome == SendOutcome::NotSent) raiseError(ctx, errorType);
    return outcome;
}

SendOutcome CashControlLink::SendRequestInStart(const KorContext& ctx, const RequestInStart& r) {
    return sendMoneyRequest(ctx, r, kErrorInStart);
}

SendOutcome CashControlLink::SendRequestInEnd(const KorContext& ctx, const RequestInEnd& r) {
    return sendMoneyRequest(ctx, r, kErrorInEnd);
}

SendOutcome CashControlLink::SendRequestOutStart(const KorContext& ctx, const RequestOutStart& r) {
    // The payout is planned on the balance the announced notice is about to report. The
    // logical cash is lowered by the payout notices, by what the unit really paid.
    amountNoticeWait_.WaitBeforeSend(ctx);
    return sendMoneyRequest(ctx, r, kErrorOutStart);
}

SendOutcome CashControlLink::SendRequestCollectStart(const KorContext& ctx,
                                                     const RequestOutStop& r) {
    return sendMoneyRequest(ctx, r, kErrorOutStop);
}

SendOutcome CashControlLink::SendRequestOutStop(const KorContext& ctx,
                                                const RequestCollectStart& r) {
    return sendMoneyRequest(ctx, r, kErrorCollectStart);
}

SendOutcome CashControlLink::SendRequestCollectStop(const KorContext& ctx,
                                                    const RequestCollectStop& r) {
    return sendMoneyRequest(ctx, r, kErrorCollectStop);
}

SendOutcome CashControlLink::SendRequestAmountStatus(const KorContext& ctx, int64_t statusOfReq,
                                                     const RequestAmountStatus& r,
                                                     std::stop_token stop) {
    statusOfReq_ = statusOfReq;
    return sendRequest(ctx, r, stop);
}

SendOutcome CashControlLink::SendRequestStatus(const KorContext& ctx, const RequestStatus& r,
                                               std::stop_token stop) {
    return sendRequest(ctx, r, stop);
}

SendOutcome CashControlLink::SendRequestCashctlSetAmount(const KorContext& ctx,
                                                         const RequestCashctlSetAmount& r,
                                                         int64_t requestType) {
    const std::string& key = ctx.GetUniqueKey();
    logger_.Trace("【{}】START:有高枚数変更要求 SendRequestCashctlSetAmount", key);
    const lib::ScopeExit endLine(
        [&] { logger_.Trace("【{}】END:有高枚数変更要求 SendRequestCashctlSetAmount", key); });

    const SortInfoTbl requested{kSortCashOnHand, r.Amount, r.CountTbl, r.ExCountTbl};
    onlyAmountChangeSequence_ = requestType;
    korMoneyHandler_.SetSequence(ctx, seq::kSetAmountRunning);

    // Counts staff moved without changing the total must still reach the device: only
    // identical tables make the request pointless. Sent counts are booked once the unit
    // has taken them, never before: what the unit still reports meanwhile is judged
    // against the books as they are.
    const CountTbl26 device = safeInfoMng_.GetDeviceCashAvailable(ctx).ExCountTbl;
    if (device != requested.ExCountTbl) {
        {
            const std::lock_guard lock(pendingSetAmountMutex_);
            if (pendingSetAmounts_.size() >= kMaxPendingSetAmounts) pendingSetAmounts_.pop_front();
            pendingSetAmounts_.push_back(PendingSetAmount{r.RequestInfo, requested});
        }
        const SendOutcome outcome = sendTracked(ctx, r);
        if (outcome == SendOutcome::NotSent) bookSetAmountTaken(ctx, &r.RequestInfo, false);
        return outcome;
    }
    safeInfoMng_.UpdateAllLogicalCashAvailable(ctx, requested);

    logger_.Debug("【{}】差分なし:下位レイヤーへの有高枚数変更要求送信スキップ", key);
    korMoneyHandler_.SetSequence(ctx, seq::kManualSetAmount);
    AmountStatus unchanged;
    unchanged.CoinStatusCode = domain::cashctl::kBalanceFinal;
    unchanged.BillStatusCode = domain::cashctl::kBalanceFinal;
    unchanged.Amount = r.Amount;
    unchanged.CountTbl = r.CountTbl;
    unchanged.ExCountTbl = r.ExCountTbl;
    korMoneyHandler_.RecvSetAmountNoticeAmountStatus(ctx, unchanged, requestType);
    if (SetAmountCallbacks* handler = operations_.setAmount.load()) {
        runTask(ctx, "setAmount SenSorSendFinish", [handler](const KorContext& taskCtx) {
            handler->SenSorSendFinish(taskCtx,
                                      {cashctl_finish::kSetAmountSkipped, seq::kManualSetAmount});
        });
    }
    return SendOutcome::Skipped;
}

SendOutcome CashControlLink::SendRequestScrutinyStart(const KorContext& ctx,
                                                      std::shared_ptr<ScrutinyReplyQueue> reply,
                                                      const RequestScrutinyStart& r) {
    const std::string& key = ctx.GetUniqueKey();
    logger_.Trace("【{}】要求送信2", key);
    const RequestInfo& header = r.RequestInfo;
    const std::string controlId = header.ProcessId + "_" + header.RequestId;
    const std::string resultTopic = domain::cashctl::Topic(ResultScrutinyStart::kTopicName);
    recvControlMap_.Register(controlId, resultTopic, std::move(reply));
    // Releases the control id with an error on every way out unless the answer came first.
    const ControlIdGuard control(recvControlMap_, controlId);

    const std::string text = json::Encode(r);
    const WaitInfo waitInfo =
        waitManager_.MakeWaitInfo(ctx, header.ProcessId, header.RequestId, text);
    const WaitEntryGuard entry(waitManager_, ctx, header.ProcessId, header.RequestId);
    const std::string topic = domain::cashctl::Topic(RequestScrutinyStart::kTopicName);
    if (!mqtt_.Publish(topic, text)) {
        logger_.Error("【{}】- Publish:{} connection closed", key, topic);
        return SendOutcome::NotSent;
    }
    if (!waitManager_.WaitResultInfo(ctx, waitInfo, resultTimeoutMs_)) {
        if (recvControlMap_.Pending(controlId))
            logger_.Debug("【{}】- wait.WaitResultInfo: timeout TOPIC={}", key, resultTopic);
        return SendOutcome::TimedOut;
    }
    if (!waitManager_.GetWaitInfo(ctx, header.ProcessId, header.RequestId)) {
        logger_.Debug("【{}】- wait.GetWaitInfo error", key);
        return SendOutcome::TimedOut;
    }
    return SendOutcome::Answered;
}

bool CashControlLink::InitializeCashctl(std::stop_token stop) {
    {
        std::unique_lock lock(initMutex_);
        if (initRunning_) {
            // Single flight: wait for the running exchange and share its outcome.
            const uint64_t runs = initRuns_;
            initCv_.wait(lock, stop, [&] { return initRuns_ != runs; });
            return initRuns_ != runs && lastInitFinished_;
        }
        initRunning_ = true;
    }
    const KorContext ctx;
    const bool finished = runInitialExchange(ctx, stop);
    {
        std::lock_guard lock(initMutex_);
        initRunning_ = false;
        ++initRuns_;
        lastInitFinished_ = finished;
    }
    initCv_.notify_all();
    return finished;
}

bool CashControlLink::runInitialExchange(const KorContext& ctx, std::stop_token stop) {
    korMoneyHandler_.SetSequence(ctx, seq::kStartUpCashctl);
    RequestAmountStatus amountRequest;
    amountRequest.RequestInfo = korMoneyHandler_.NewRequestInfo(ctx);
    while (InitializeCashCtrl() && !stop.stop_requested()) {
        const SendOutcome outcome =
            SendRequestAmountStatus(ctx, korMoneyHandler_.GetSequence(ctx), amountRequest, stop);
        if (outcome == SendOutcome::Answered) {
            waitInitializeCleared(stop);
        } else if (outcome == SendOutcome::NotSent) {
            // Closed connection: do not spin; the next try after one time-out.
            std::unique_lock lock(initMutex_);
            initCv_.wait_for(lock, stop, std::chrono::milliseconds(resultTimeoutMs_),
                             [] { return false; });
        }
    }
    logger_.Debug("InitializeCashctl()を抜けた c.initializeCashCtrl={}", InitializeCashCtrl());
    if (stop.stop_requested()) return false;

    RequestStatus statusRequest;
    statusRequest.RequestInfo = korMoneyHandler_.NewRequestInfo(ctx);
    SendRequestStatus(ctx, statusRequest, stop);
    return !stop.stop_requested();
}

void CashControlLink::waitInitializeCleared(std::stop_token stop) {
    std::unique_lock lock(initMutex_);
    initCv_.wait_for(lock, stop, kInitializeSettle, [this] { return !initializeCashCtrl_; });
}

// Answered: the unit took (or refused) that request, and whatever was sent before it is
// settled. A final balance without an answer first: the unit took the set amount whose counts
// it reports, else the oldest one sent.
void CashControlLink::bookSetAmountTaken(const KorContext& ctx, const RequestInfo* answered,
                                         bool taken, const CountTbl26* balance) {
    const std::lock_guard lock(pendingSetAmountMutex_);
    auto& pending = pendingSetAmounts_;
    auto it = pending.begin();
    if (answered) {
        it = std::find_if(pending.begin(), pending.end(), [&](const PendingSetAmount& p) {
            return p.header.ProcessId == answered->ProcessId &&
                   p.header.RequestId == answered->RequestId;
        });
    } else if (balance) {
        const auto same = std::find_if(
            pending.begin(), pending.end(),
            [&](const PendingSetAmount& p) { return p.counts.ExCountTbl == *balance; });
        if (same != pending.end()) it = same;
    }
    if (it == pending.end()) return;
    if (!taken) {
        pending.erase(it);
        return;
    }
    if (!it->booked) {
        logger_.Debug("【{}】有高枚数変更 論理有高更新", ctx.GetUniqueKey());
        safeInfoMng_.UpdateAllLogicalCashAvailable(ctx, it->counts);
    }
    const auto settled = it - pending.begin();
    if (answered) {
        it->booked = true;  // its balance is still to come and books nothing more
        pending.erase(pending.begin(), pending.begin() + settled);
    } else {
        pending.erase(pending.begin(), pending.begin() + settled + 1);
    }
}
