// The result side of the cash-control link: each answer wakes its sender and then goes,
// by the step in progress, to the handler of that step and to the cash engine.

#include "domain/request_header.h"
#include "domain/sequence_details.h"
#include "interfaces/links/cash_control_link.h"

namespace {

constexpr int64_t kMoneyInitConfirm = 4;  // statusOfReq during a money-initialisation confirm

// Writes the END line on every way out.
class TraceLines {
  public:
    // Keeps references and a bare pointer, no copies. Declare it after the KorContext, as the
    // receivers do, so that it is destroyed first and the END line can still read the key.
    TraceLines(LoggerRepository& logger, const KorContext& ctx, const char* topicName)
        : logger_(logger), ctx_(ctx), topicName_(topicName) {
        logger_.Trace("【{}】START:応答受信[現金入出金制御] {}", ctx_.GetUniqueKey(), topicName_);
    }
    ~TraceLines() {
        logger_.Trace("【{}】END:応答受信[現金入出金制御] {}", ctx_.GetUniqueKey(), topicName_);
    }
    // A copy would write a second END line for the same result.
    TraceLines(const TraceLines&) = delete;
    TraceLines& operator=(const TraceLines&) = delete;

  private:
    LoggerRepository& logger_;
    const KorContext& ctx_;
    const char* topicName_;
};

// The operation the unit names in a result; empty when the record has no id.
template <class Record>
std::string operationOf(const Record& record) {
    // Tested at compile time, so one processAnswer serves record types with and without the field.
    if constexpr (requires { record.CashControlId; })
        return record.CashControlId;
    else
        return {};
}

}  // namespace

// Finds the waiting sender by ProcessId and RequestId, the pair it registered before publishing,
// and wakes it with the raw body. False means nobody waits any more, for instance after a
// time-out; callers then stop before the handler and the engine.
bool CashControlLink::handOver(const KorContext& ctx, const RequestInfo& header,
                               const std::string& body, bool lineBreak) {
    if (waitManager_.SetWaitInfo(ctx, header.ProcessId, header.RequestId, body)) return true;
    if (lineBreak)
        logger_.Debug("【{}】待機情報無\n", ctx.GetUniqueKey());
    else
        logger_.Debug("【{}】待機情報無", ctx.GetUniqueKey());
    return false;
}

// The step of the request a result answers: the next operation may have set its own step
// before a late answer or a refusal arrives, and the answer is still the request's. The
// step in progress serves a request the service no longer remembers, read before the
// sender is woken (its handler goes on to the next step at once).
int64_t CashControlLink::stepAnswered(const KorContext& ctx, const std::string& body) {
    // The fallback for a body without a readable header and for a request with no recorded step.
    const int64_t current = korMoneyHandler_.GetSequence(ctx);
    const std::optional<RequestInfo> header = ReadRequestHeader(body);
    if (!header) return current;
    const std::optional<int64_t> sent = korMoneyHandler_.DeviceRequestStep(*header);
    if (sent && *sent != current)
        logger_.Debug("【{}】- 応答は送信時のステップ {} のもの (現在 {})", ctx.GetUniqueKey(),
                      *sent, current);
    // Example: a request sent at step 19 is answered when step 20 is already current. The result
    // is 19, so the body is routed as an out-stop answer and not as a collect-start answer.
    return sent.value_or(current);
}

// Common entry for the results of money requests. The step is settled first, because the route
// built from it picks the record type that processAnswer decodes.
void CashControlLink::recvMoneyResult(CashctlResultTopic topic, const char* topicName,
                                      const std::string& body) {
    const KorContext ctx(topicName);
    const TraceLines trace(logger_, ctx, topicName);
    const CashctlResultRoute route = RouteCashctlResult(topic, stepAnswered(ctx, body));
    switch (route.answer) {
        case CashctlAnswer::InStart:
            return processAnswer<ResultInStart>(ctx, topicName, route, body);
        case CashctlAnswer::InEnd:
            return processAnswer<ResultInEnd>(ctx, topicName, route, body);
        case CashctlAnswer::OutStart:
            return processAnswer<ResultOutStart>(ctx, topicName, route, body);
        case CashctlAnswer::CollectStart:
            return processAnswer<ResultCollectStart>(ctx, topicName, route, body);
        case CashctlAnswer::OutStop:
            return processAnswer<ResultOutStop>(ctx, topicName, route, body);
        case CashctlAnswer::CollectStop:
            return processAnswer<ResultCollectStop>(ctx, topicName, route, body);
        case CashctlAnswer::SetAmount:
            return processAnswer<ResultCashctlSetAmount>(ctx, topicName, route, body);
    }
}

// Order matters: decode, note the answer, book a set amount, wake the sender, then run engine and
// handler as the route says. A late answer gets as far as the booking but reaches neither handler
// nor engine.
template <class Record>
void CashControlLink::processAnswer(const KorContext& ctx, const char* topicName,
                                    const CashctlResultRoute& route, const std::string& body) {
    const std::string& key = ctx.GetUniqueKey();
    Record record;
    const json::DecodeResult decoded = json::Decode(body, record);
    if (!decoded.Ok()) {
        // Set amount has no error type, so a bad body there is only logged.
        if (const std::optional<int64_t> errorType = CashctlDecodeErrorType(route.answer)) {
            logger_.Error("【{}】- Topic={} err={}", key, domain::cashctl::Topic(topicName),
                          decoded.error);
            raiseError(ctx, *errorType);
        } else {
            logger_.Error("【{}】- json.Unmarshal:{}", key, decoded.error);
        }
        // The sender is not woken from here, as the ids needed to find it come from the decoded
        // record.
        return;
    }
    // Also a late answer: the unit did the work and its notices will follow.
    korMoneyHandler_.DeviceRequestAnswered(ctx, record.RequestInfo, operationOf(record),
                                           record.Result);
    // Done before the wake-up so that a late answer is booked too. With A, B and C pending,
    // success for B books B's counts, drops A and leaves C waiting; a refusal of B removes B
    // alone.
    if constexpr (std::is_same_v<Record, ResultCashctlSetAmount>)
        bookSetAmountTaken(ctx, &record.RequestInfo, record.Result);
    // Only picks the form of the log line in handOver: set amount is logged without the trailing
    // line break.
    const bool setAmount = route.answer == CashctlAnswer::SetAmount;
    if (!handOver(ctx, record.RequestInfo, body, !setAmount)) return;

    // From here on the sender is already awake and may run alongside the engine and the handler.
    if (route.engine == CashctlEngineTurn::First)
        korMoneyHandler_.RecvCashctlALLRequest(ctx, record);
    // Stays false when the handler runs in a new task. The route that does so uses Last, which
    // does not look at it.
    bool published = false;
    if (route.handlerInNewTask) {
        // The record is copied into the task because this call may return, and its local record
        // end, before the task runs. The task uses its own context for the same reason.
        runTask(ctx, "result handler", [this, call = route.handler, record](const KorContext& c) {
            callHandler(c, call, record);
        });
    } else {
        published = callHandler(ctx, route.handler, record);
    }
    // Last does not depend on the handler: the engine runs even if none is set or it returned
    // false. Only LastIfPublished looks at the report.
    if (route.engine == CashctlEngineTurn::Last ||
        (route.engine == CashctlEngineTurn::LastIfPublished && published))
        korMoneyHandler_.RecvCashctlALLRequest(ctx, record);
}

// True when the handler was called and reported its client result published (handlers
// without such a report count as published).
template <class Record>
bool CashControlLink::callHandler(const KorContext& ctx, CashctlHandlerCall call,
                                  const Record& record) {
    using Call = CashctlHandlerCall;
    // if constexpr drops the branches of other record types at compile time, so each callback is
    // compiled only with records it accepts. A call that does not fit the record matches nothing
    // and ends at the final return false.
    if constexpr (std::is_same_v<Record, ResultInStart> || std::is_same_v<Record, ResultInEnd>) {
        if (call == Call::MoneyInitSendResult) {
            // Each handler pointer is loaded once into a local, so the null test and the call use
            // the same value even if the registration changes between them.
            MoneyInitCallbacks* h = operations_.moneyInit.load();
            return h && h->SendResult(ctx, record.CashControlId);
        }
        if (call == Call::MoneyExchangeSendResult) {
            MoneyExchangeCallbacks* h = operations_.moneyExchange.load();
            // This callback's return value is not used, so having a handler counts as published.
            if (h) h->SendResult(ctx, record);
            return h != nullptr;
        }
    }
    if constexpr (std::is_same_v<Record, ResultInStart>) {
        if (call == Call::MoneyAddReplenishSendResult) {
            MoneyAddReplenishCallbacks* h = operations_.moneyAddReplenish.load();
            return h && h->SendResult(ctx, record);
        }
        if (call == Call::PayCashSendResult) {
            PayCashCallbacks* h = operations_.payCash.load();
            return h && h->SendResult(ctx, record);
        }
    }
    if constexpr (std::is_same_v<Record, ResultInEnd>) {
        // Loaded once for the two add-replenish calls below; the && makes a null handler return
        // false without a call.
        MoneyAddReplenishCallbacks* replenish = operations_.moneyAddReplenish.load();
        if (call == Call::MoneyAddReplenishSendResultForInEnd)
            return replenish && replenish->SendResultForInEnd(ctx, record);
        if (call == Call::MoneyAddReplenishSendResultForInEndForDB)
            return replenish && replenish->SendResultForInEndForDB(ctx, record);
        if (call == Call::PayCashSendResultResultInEnd) {
            PayCashCallbacks* h = operations_.payCash.load();
            return h && h->SendResultResultInEnd(ctx, record);
        }
    }
    if constexpr (std::is_same_v<Record, ResultOutStart>) {
        if (call == Call::MoneyCollectSendResult) {
            MoneyCollectCallbacks* h = operations_.moneyCollect.load();
            if (h) h->SendResult(ctx, record);
            return h != nullptr;
        }
        if (call == Call::OutCashSendResult) {
            OutCashCallbacks* h = operations_.outCash.load();
            return h && h->SendResult(ctx, record);
        }
        // The exchange has a separate callback for its payout; its in-start and in-end results go
        // to SendResult.
        if (call == Call::MoneyExchangePayoutAnswered) {
            MoneyExchangeCallbacks* h = operations_.moneyExchange.load();
            if (h) h->PayoutAnswered(ctx, record);
            return h != nullptr;
        }
    }
    if constexpr (std::is_same_v<Record, ResultCollectStart>) {
        if (call == Call::MoneyCollectSendResultCollectStart) {
            MoneyCollectCallbacks* h = operations_.moneyCollect.load();
            if (h) h->SendResultCollectStart(ctx, record);
            return h != nullptr;
        }
    }
    if constexpr (std::is_same_v<Record, ResultOutStop>) {
        if (call == Call::MoneyCollectSendResultOutStop) {
            MoneyCollectCallbacks* h = operations_.moneyCollect.load();
            if (h) h->SendResultOutStop(ctx, record);
            return h != nullptr;
        }
        if (call == Call::OutCashSendResultForOutStop) {
            OutCashCallbacks* h = operations_.outCash.load();
            if (!h) return false;
            // The report is held back until the finish notice has gone out. The engine's turn on
            // this route is Last, so it comes after both.
            const bool published = h->SendResultForOutStop(ctx, record);
            // Routed here only from the out-cash cancel's step.
            h->SenSorSendFinish(
                ctx, {cashctl_finish::kOutStopAnswered, domain::sequence::kTradeOutCancel});
            return published;
        }
    }
    if constexpr (std::is_same_v<Record, ResultCollectStop>) {
        if (call == Call::MoneyCollectSendResultCollectStop) {
            MoneyCollectCallbacks* h = operations_.moneyCollect.load();
            if (h) h->SendResultCollectStop(ctx, record);
            return h != nullptr;
        }
    }
    if constexpr (std::is_same_v<Record, ResultCashctlSetAmount>) {
        if (call == Call::SetAmountSendResult) {
            SetAmountCallbacks* h = operations_.setAmount.load();
            if (h) h->SendResult(ctx, record);
            return h != nullptr;
        }
    }
    // Reached for Call::None and for a call that does not belong to this record type.
    return false;
}

// Takes over the device's balance. The order is: wake the sender, store the cash on hand, pass the
// balance to the engine, store the deposit table, then clear the start-up flag.
void CashControlLink::RecvResultAmountStatus(const std::string& body) {
    const char* topicName = ResultAmountStatus::kTopicName;
    const KorContext ctx(topicName);
    const std::string& key = ctx.GetUniqueKey();
    const TraceLines trace(logger_, ctx, topicName);
    ResultAmountStatus result;
    const json::DecodeResult decoded = json::Decode(body, result);
    if (!decoded.Ok()) {
        logger_.Error("【{}】- json.Unmarshal:{}", key, decoded.error);
        return;
    }
    // Read before handOver, because the woken sender may go on to another balance request, and
    // SendRequestAmountStatus overwrites this value.
    const int64_t statusOfReq = statusOfReq_.load();
    logger_.Debug("【{}】- c.statusOfReq == {}", key, statusOfReq);
    // With no sender waiting, nothing is stored and the start-up flag stays set, so a running
    // start-up exchange asks again.
    if (!handOver(ctx, result.RequestInfo, body)) return;

    // Replaying the client's last payout request here would move money on a stale request.
    if (statusOfReq == kMoneyInitConfirm)
        logger_.Warn("【{}】- 有高ステータス応答(statusOfReq={}): 出金要求の再実行は行わない", key,
                     statusOfReq);
    // Stored before the engine is told, so the engine's processing finds the new balance in place.
    safeInfoMng_.UpdateDeviceCashAvailable(
        ctx, SortInfoTbl{kSortCashOnHand, result.Amount, result.CountTbl, result.ExCountTbl});
    logger_.Debug("START 釣銭不一致判定を行う為、notice_amountのロジックに送信する");
    korMoneyHandler_.SensorCashctlNoticeAmountStatus(ctx, domain::cashctl::ToAmountStatus(result));
    logger_.Debug("END 釣銭不一致判定を行う為、notice_amountのロジックに送信する");
    safeInfoMng_.UpdateSortInfo(ctx, domain::cashctl::DepositSortInfo(result.DepositTbl));
    korMoneyHandler_.InitialDiscrepanctStartOne();
    // Cleared last: the start-up exchange goes on only once the balance is in place.
    if (InitializeCashCtrl()) InitializeCashCtrlFlagOn(false);
}

// Has no route and no step: the status goes to the engine whatever operation is running, provided
// its sender still waits.
void CashControlLink::RecvResultStatus(const std::string& body) {
    const char* topicName = ResultStatus::kTopicName;
    const KorContext ctx(topicName);
    const TraceLines trace(logger_, ctx, topicName);
    ResultStatus result;
    const json::DecodeResult decoded = json::Decode(body, result);
    if (!decoded.Ok()) {
        logger_.Error("【{}】- json.Unmarshal:{}", ctx.GetUniqueKey(), decoded.error);
        return;
    }
    if (!handOver(ctx, result.RequestInfo, body)) return;
    korMoneyHandler_.SensorCashctlNoticeStatus(ctx, domain::cashctl::ToNoticeStatus(result));
}

// The answer travels two ways: the decoded record goes to the reply queue registered under the
// control id, and the raw body wakes the sender blocked in SendRequestScrutinyStart.
void CashControlLink::RecvResultScrutinyStart(const std::string& body) {
    const char* topicName = ResultScrutinyStart::kTopicName;
    const KorContext ctx(topicName);
    const std::string& key = ctx.GetUniqueKey();
    const TraceLines trace(logger_, ctx, topicName);
    ResultScrutinyStart result;
    const json::DecodeResult decoded = json::Decode(body, result);
    if (!decoded.Ok()) {
        logger_.Error("【{}】- json.Unmarshal:{}", key, decoded.error);
        // Without a readable body there is no control id, so the error is reported by topic, which
        // the sender registered together with its id.
        recvControlMap_.RecvError(domain::cashctl::Topic(topicName));
        return;
    }
    // The key joined below must match the sender's exactly: ProcessId, an underscore, RequestId.
    const RequestInfo& header = result.RequestInfo;
    // Delivered before the sender wakes, so its release on the way out finds nothing.
    if (!recvControlMap_.Deliver(header.ProcessId + "_" + header.RequestId, result)) {
        // An id that is not registered ends here, and the wait entry is left untouched.
        logger_.Debug("【{}】待機情報無", key);
        return;
    }
    // The return value is not needed: the record has already been delivered, and this only ends
    // the sender's wait.
    waitManager_.SetWaitInfo(ctx, header.ProcessId, header.RequestId, body);
}

// Progress records are decoded and logged, nothing more: no sender is woken and neither handler
// nor engine is called.
template <class Record>
void CashControlLink::recvProgressResult(const char* topicName, const std::string& body) {
    const KorContext ctx(topicName);
    const TraceLines trace(logger_, ctx, topicName);
    Record record;
    const json::DecodeResult decoded = json::Decode(body, record);
    if (!decoded.Ok()) {
        logger_.Error("【{}】- json.Unmarshal:{}", ctx.GetUniqueKey(), decoded.error);
        return;
    }
    logger_.Debug("【{}】- reqInfo={}", ctx.GetUniqueKey(), json::Printed(record));
}

// The template body is in this source file, so callers elsewhere can link only to the record types
// instantiated here. A new progress record needs its own line.
template void CashControlLink::recvProgressResult<InStatus>(const char*, const std::string&);
template void CashControlLink::recvProgressResult<OutStatus>(const char*, const std::string&);
template void CashControlLink::recvProgressResult<CollectStatus>(const char*, const std::string&);
