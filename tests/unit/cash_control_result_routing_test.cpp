/*
 * Pins how a cash control answer is routed: a topic and a sequence step go in, and out come the
 * answer type, the handler to call, the engine's turn and a task flag. The first test feeds a
 * table of such pairs to RouteCashctlResult and compares whole routes. The second checks the
 * number CashctlDecodeErrorType gives for each answer type. Nothing is set up between calls, so
 * the rows do not depend on their order.
 */
#include "interfaces/links/cash_control_result_routing.h"

#include <gtest/gtest.h>

namespace {

using A = CashctlAnswer;
using C = CashctlHandlerCall;
using E = CashctlEngineTurn;
using T = CashctlResultTopic;

// One row: the two inputs and the complete route expected for them.
struct Case {
    T topic;
    int64_t sequence;
    CashctlResultRoute route;
};

// The task flag defaults to false because a single row needs it: step 12 of InEnd.
CashctlResultRoute r(A answer, C call, E engine, bool task = false) {
    return CashctlResultRoute{answer, call, engine, task};
}

TEST(CashctlResultRoutingTest, EveryTopicAndStep) {
    // A step means different things under different topics: 30 has no handler under InStart but
    // calls PayCashSendResultResultInEnd under InEnd. A C::None row still fixes the answer type
    // and the engine's turn. At step 0 the OutStop and CollectStart topics each yield the other's
    // answer type.
    const Case cases[] = {
        // In start: the engine only after a published pay-cash result, and before the
        // money-initialisation result, which reads the outcome from the cash status.
        {T::InStart, 2, r(A::InStart, C::MoneyInitSendResult, E::First)},
        {T::InStart, 8, r(A::InStart, C::MoneyExchangeSendResult, E::None)},
        {T::InStart, 10, r(A::InStart, C::MoneyAddReplenishSendResult, E::None)},
        {T::InStart, 29, r(A::InStart, C::PayCashSendResult, E::LastIfPublished)},
        {T::InStart, 30, r(A::InStart, C::None, E::None)},
        // In end: handler first, engine last (money initialisation: engine first).
        {T::InEnd, 2, r(A::InEnd, C::MoneyExchangeSendResult, E::Last)},
        {T::InEnd, 6, r(A::InEnd, C::MoneyExchangeSendResult, E::Last)},
        {T::InEnd, 15, r(A::InEnd, C::MoneyExchangeSendResult, E::Last)},
        {T::InEnd, 4, r(A::InEnd, C::MoneyInitSendResult, E::First)},
        {T::InEnd, 11, r(A::InEnd, C::MoneyAddReplenishSendResultForInEnd, E::Last)},
        {T::InEnd, 12, r(A::InEnd, C::MoneyAddReplenishSendResultForInEndForDB, E::Last, true)},
        {T::InEnd, 30, r(A::InEnd, C::PayCashSendResultResultInEnd, E::Last)},
        {T::InEnd, 33, r(A::InEnd, C::PayCashSendResultResultInEnd, E::Last)},
        {T::InEnd, 0, r(A::InEnd, C::None, E::Last)},
        // Out start: engine first.
        {T::OutStart, 18, r(A::OutStart, C::MoneyCollectSendResult, E::First)},
        {T::OutStart, 26, r(A::OutStart, C::MoneyCollectSendResult, E::First)},
        {T::OutStart, 34, r(A::OutStart, C::OutCashSendResult, E::First)},
        {T::OutStart, 45, r(A::OutStart, C::OutCashSendResult, E::First)},
        {T::OutStart, 36, r(A::OutStart, C::None, E::First)},
        // Out-stop and collect-start answers: the step decides, whichever topic.
        {T::OutStop, 19, r(A::OutStop, C::MoneyCollectSendResultOutStop, E::Last)},
        {T::CollectStart, 19, r(A::OutStop, C::MoneyCollectSendResultOutStop, E::Last)},
        {T::OutStop, 23, r(A::OutStop, C::MoneyCollectSendResultOutStop, E::Last)},
        {T::CollectStart, 26, r(A::OutStop, C::MoneyCollectSendResultOutStop, E::Last)},
        {T::OutStop, 36, r(A::OutStop, C::OutCashSendResultForOutStop, E::Last)},
        {T::CollectStart, 36, r(A::OutStop, C::OutCashSendResultForOutStop, E::Last)},
        {T::OutStop, 20, r(A::CollectStart, C::MoneyCollectSendResultCollectStart, E::First)},
        {T::CollectStart, 20, r(A::CollectStart, C::MoneyCollectSendResultCollectStart, E::First)},
        {T::CollectStart, 24, r(A::CollectStart, C::MoneyCollectSendResultCollectStart, E::First)},
        {T::OutStop, 0, r(A::CollectStart, C::None, E::First)},
        {T::CollectStart, 0, r(A::OutStop, C::None, E::Last)},
        // Collect stop: engine first.
        {T::CollectStop, 21, r(A::CollectStop, C::MoneyCollectSendResultCollectStop, E::First)},
        {T::CollectStop, 25, r(A::CollectStop, C::MoneyCollectSendResultCollectStop, E::First)},
        {T::CollectStop, 24, r(A::CollectStop, C::None, E::First)},
        // Set amount: the handler at any step, then the engine.
        {T::SetAmount, 38, r(A::SetAmount, C::SetAmountSendResult, E::Last)},
        {T::SetAmount, 0, r(A::SetAmount, C::SetAmountSendResult, E::Last)},
    };
    for (const Case& c : cases) {
        // EXPECT_EQ carries on after a mismatch, so this trace is what tells the failing rows
        // apart.
        SCOPED_TRACE(::testing::Message()
                     << "topic " << static_cast<int>(c.topic) << " sequence " << c.sequence);
        // Whole routes are compared, so a wrong engine turn fails the row even when the handler is
        // right.
        EXPECT_EQ(RouteCashctlResult(c.topic, c.sequence), c.route);
    }
}

TEST(CashctlResultRoutingTest, DecodeErrorTypesFollowTheAnswer) {
    EXPECT_EQ(CashctlDecodeErrorType(A::InStart), 7);
    EXPECT_EQ(CashctlDecodeErrorType(A::InEnd), 9);
    EXPECT_EQ(CashctlDecodeErrorType(A::OutStart), 11);
    EXPECT_EQ(CashctlDecodeErrorType(A::OutStop), 13);
    EXPECT_EQ(CashctlDecodeErrorType(A::CollectStart), 15);
    EXPECT_EQ(CashctlDecodeErrorType(A::CollectStop), 17);
    // Set amount has no decode error type: the result is an empty optional, which a caller must
    // check before using the number.
    EXPECT_EQ(CashctlDecodeErrorType(A::SetAmount), std::nullopt);
}

}  // namespace
