#pragma once

// Where a result of the cash-control service goes: which record its body is read as, which
// handler callback it reaches and whether the cash engine sees it before or after the
// handler, all decided by the topic and the sequence value (the step in progress).
//
// Pure functions; no state.

#include <cstdint>
#include <optional>

// The result topics that answer a money request.
enum class CashctlResultTopic {
    InStart,       // "result_in_start"
    InEnd,         // "result_in_end"
    OutStart,      // "result_out_start"
    OutStop,       // "result_out_stop"
    CollectStart,  // "result_collect_start"
    CollectStop,   // "result_collect_stop"
    SetAmount,     // "result_set_amount"
};

// The record a result body is read as.
enum class CashctlAnswer {
    InStart,       // ResultInStart
    InEnd,         // ResultInEnd
    OutStart,      // ResultOutStart
    CollectStart,  // ResultCollectStart: the answer to a collect-start request
    OutStop,       // ResultOutStop: the answer to an out-stop request
    CollectStop,   // ResultCollectStop
    SetAmount,     // ResultCashctlSetAmount
};

enum class CashctlHandlerCall {
    None,
    MoneyInitSendResult,
    MoneyExchangeSendResult,
    MoneyExchangePayoutAnswered,  // the answer to the exchange's payout
    MoneyAddReplenishSendResult,
    MoneyAddReplenishSendResultForInEnd,
    MoneyAddReplenishSendResultForInEndForDB,
    PayCashSendResult,
    PayCashSendResultResultInEnd,
    MoneyCollectSendResult,
    MoneyCollectSendResultCollectStart,  // the collect-start answer
    MoneyCollectSendResultOutStop,       // the out-stop answer
    MoneyCollectSendResultCollectStop,
    OutCashSendResult,
    OutCashSendResultForOutStop,  // followed by completion kind 9
    SetAmountSendResult,
};

// When the engine's RecvCashctlALLRequest runs, relative to the handler call.
enum class CashctlEngineTurn {
    None,
    First,
    Last,
    LastIfPublished,  // only when the handler reported its client result published
};

struct CashctlResultRoute {
    CashctlAnswer answer = CashctlAnswer::InStart;
    CashctlHandlerCall handler = CashctlHandlerCall::None;
    CashctlEngineTurn engine = CashctlEngineTurn::None;
    bool handlerInNewTask = false;  // the handler waits for another peer

    bool operator==(const CashctlResultRoute&) const = default;
};

// The cash-control service may answer an out-stop or a collect-start request on either
// "result_out_stop" or "result_collect_start": the step in progress says which answer it
// is (out-stop steps 19, 23, 26, 36; collect-start steps 20, 24). Outside those steps the
// topic decides, the way the older cash-control service crossed them.
CashctlResultRoute RouteCashctlResult(CashctlResultTopic topic, int64_t sequence);

// The error type raised when a body cannot be read as `answer`; none for set amount.
std::optional<int64_t> CashctlDecodeErrorType(CashctlAnswer answer);
