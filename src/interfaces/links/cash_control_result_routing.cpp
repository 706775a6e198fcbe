/*
 * Turns a result topic and a step number into a route: the record type to read, the handler
 * callback to run and when the cash engine gets the result. RouteCashctlResult picks a helper by
 * topic, and the helper matches the step against fixed lists; a step on none of them still gets a
 * record type, but no handler. CashctlDecodeErrorType serves the same caller when the body cannot
 * be read as the routed record. Nothing is kept between calls, so the caller must pass the step
 * that belongs to the answered request.
 */
#include "interfaces/links/cash_control_result_routing.h"

#include "domain/sequence_details.h"

namespace {

using Call = CashctlHandlerCall;
using Turn = CashctlEngineTurn;
using Answer = CashctlAnswer;
namespace seq = domain::sequence;

bool isOneOf(int64_t value, std::initializer_list<int64_t> values) {
    for (int64_t v : values)
        if (v == value) return true;
    return false;
}

CashctlResultRoute route(Answer answer, Call handler, Turn engine, bool inNewTask = false) {
    return CashctlResultRoute{answer, handler, engine, inNewTask};
}

CashctlResultRoute inStart(int64_t s) {
    // Money initialisation answers from the cash status: the engine records the device's
    // outcome first, or a refused start would be reported as a success.
    if (s == seq::kInitialReplenishStart)
        return route(Answer::InStart, Call::MoneyInitSendResult, Turn::First);
    // Turn::None: the engine does not get this result, only the handler does. The same holds for
    // the add-replenish start below.
    if (s == seq::kReverseExchangeIndata)
        return route(Answer::InStart, Call::MoneyExchangeSendResult, Turn::None);
    if (s == seq::kAddReplenishStart)
        return route(Answer::InStart, Call::MoneyAddReplenishSendResult, Turn::None);
    // The engine follows only when callHandler returns true, so with no pay-cash handler set it is
    // skipped.
    if (s == seq::kTradeInStart)
        return route(Answer::InStart, Call::PayCashSendResult, Turn::LastIfPublished);
    return route(Answer::InStart, Call::None, Turn::None);
}

// Every route here gives the engine a turn, after the handler except for the initial replenish
// confirm.
CashctlResultRoute inEnd(int64_t s) {
    if (isOneOf(s, {seq::kInitialReplenishStart, seq::kExchangeCancel, seq::kReverseExchangeIndata,
                    seq::kReverseExchangeOutdata, seq::kSingleDenominationExchangeConfirm,
                    seq::kOneAndFiveExchangeConfirm, seq::kGivenCountsExchangeConfirm}))
        return route(Answer::InEnd, Call::MoneyExchangeSendResult, Turn::Last);
    // callHandler passes this handler the CashControlId and not the result, so the engine has to
    // record the outcome first.
    if (s == seq::kInitialReplenishConfirm)
        return route(Answer::InEnd, Call::MoneyInitSendResult, Turn::First);
    if (s == seq::kAddReplenishCancel)
        return route(Answer::InEnd, Call::MoneyAddReplenishSendResultForInEnd, Turn::Last);
    // The handler runs in its own task, so Last here means after that task is started, not after
    // it has finished.
    if (s == seq::kAddReplenishConfirm)
        return route(Answer::InEnd, Call::MoneyAddReplenishSendResultForInEndForDB, Turn::Last,
                     true);
    if (isOneOf(s, {seq::kTradeInConfirm, seq::kTradeInCancel, seq::kTradeInEndBills,
                    seq::kTradeInEndCoins}))
        return route(Answer::InEnd, Call::PayCashSendResultResultInEnd, Turn::Last);
    return route(Answer::InEnd, Call::None, Turn::Last);
}

CashctlResultRoute outStart(int64_t s) {
    if (isOneOf(s, {seq::kMiddleCollectOutStart, seq::kFullCollectOutStart, seq::kSalesCollect}))
        return route(Answer::OutStart, Call::MoneyCollectSendResult, Turn::First);
    if (isOneOf(s, {seq::kTradeOutStart, seq::kTradeOutRefundBalance}))
        return route(Answer::OutStart, Call::OutCashSendResult, Turn::First);
    if (s == seq::kReverseExchangeOutdata)
        return route(Answer::OutStart, Call::MoneyExchangePayoutAnswered, Turn::First);
    return route(Answer::OutStart, Call::None, Turn::First);
}

// The out-stop answer keeps the cash status as it is (the engine reads it last); the
// collect-start answer sets it first.
CashctlResultRoute stopOrStart(CashctlResultTopic topic, int64_t s) {
    // Steps are tested before the topic: a trade-out cancel answered on the collect-start topic is
    // still read as an out-stop answer.
    if (isOneOf(s, {seq::kMiddleCollectOutStop, seq::kFullCollectOutStop, seq::kSalesCollect}))
        return route(Answer::OutStop, Call::MoneyCollectSendResultOutStop, Turn::Last);
    if (s == seq::kTradeOutCancel)
        return route(Answer::OutStop, Call::OutCashSendResultForOutStop, Turn::Last);
    if (isOneOf(s, {seq::kMiddleCollectCollectStart, seq::kFullCollectCollectStart}))
        return route(Answer::CollectStart, Call::MoneyCollectSendResultCollectStart, Turn::First);
    // On an unlisted step the record is the opposite of the topic: OutStop is read as
    // collect-start, CollectStart as out-stop.
    if (topic == CashctlResultTopic::OutStop)
        return route(Answer::CollectStart, Call::None, Turn::First);
    return route(Answer::OutStop, Call::None, Turn::Last);
}

CashctlResultRoute collectStop(int64_t s) {
    if (isOneOf(s, {seq::kMiddleCollectCollectStop, seq::kFullCollectCollectStop}))
        return route(Answer::CollectStop, Call::MoneyCollectSendResultCollectStop, Turn::First);
    return route(Answer::CollectStop, Call::None, Turn::First);
}

}  // namespace

CashctlResultRoute RouteCashctlResult(CashctlResultTopic topic, int64_t sequence) {
    switch (topic) {
        case CashctlResultTopic::InStart:
            return inStart(sequence);
        case CashctlResultTopic::InEnd:
            return inEnd(sequence);
        case CashctlResultTopic::OutStart:
            return outStart(sequence);
        case CashctlResultTopic::OutStop:
        case CashctlResultTopic::CollectStart:
            return stopOrStart(topic, sequence);
        case CashctlResultTopic::CollectStop:
            return collectStop(sequence);
        // The step plays no part here; a set-amount result has one route.
        case CashctlResultTopic::SetAmount:
            return route(Answer::SetAmount, Call::SetAmountSendResult, Turn::Last);
    }
    // Each named topic returns above; another value gets a route with neither handler nor engine.
    return route(Answer::InStart, Call::None, Turn::None);
}

// Each number is one above the error the sending side raises for the same kind of request:
// in-start gives 6 when it cannot be sent and 7 when its answer cannot be read.
std::optional<int64_t> CashctlDecodeErrorType(CashctlAnswer answer) {
    switch (answer) {
        case Answer::InStart:
            return 7;
        case Answer::InEnd:
            return 9;
        case Answer::OutStart:
            return 11;
        case Answer::OutStop:
            return 13;
        case Answer::CollectStart:
            return 15;
        case Answer::CollectStop:
            return 17;
        case Answer::SetAmount:
            return std::nullopt;
    }
    return std::nullopt;
}
