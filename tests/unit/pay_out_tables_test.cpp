// The decision tables of the pay-cash and out-cash handlers: which sequence value the end
// of an intake sets, and what each completion kind does at each step.

#include <gtest/gtest.h>

#include "interfaces/operations/out_cash.h"
#include "interfaces/operations/pay_cash.h"

namespace {

TEST(PayCashTest, EndStepSequenceFollowsTheTargetDevice) {
    EXPECT_EQ(PayCashEndSequence(1), 32);
    EXPECT_EQ(PayCashEndSequence(0), 33);
    EXPECT_EQ(PayCashEndSequence(2), 33);
    EXPECT_EQ(PayCashEndSequence(5), std::nullopt);
    EXPECT_EQ(PayCashEndSequence(-1), std::nullopt);
}

TEST(PayCashTest, CompletionTable) {
    using F = PayCashFinish;
    struct Case {
        int64_t kind;
        int64_t sequence;
        F expected;
    };
    const Case cases[] = {
        {1, 30, F::ReportSafeInfo}, {1, 31, F::ReportSafeInfo}, {1, 32, F::ReportSafeInfo},
        {1, 33, F::ReportSafeInfo}, {1, 29, F::None},           {1, 34, F::None},
        {2, 30, F::NoticeIndata},   {2, 32, F::NoticeIndata},   {2, 33, F::NoticeIndata},
        {2, 31, F::NoticeOutdata},  {6, 29, F::None},           {7, 30, F::None},
        {9, 31, F::None},           {4, 30, F::None},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PayCashCompletion(c.kind, c.sequence), c.expected)
            << "kind " << c.kind << " sequence " << c.sequence;
}

TEST(OutCashTest, CompletionTable) {
    using F = OutCashFinish;
    struct Case {
        int64_t sequence;
        int64_t kind;
        F expected;
    };
    const Case cases[] = {
        {0, 2, F::Notices},
        {34, 2, F::Notices},
        {45, 2, F::Notices},
        {0, 7, F::ReportSafeInfo},
        {34, 7, F::ReportSafeInfo},
        {0, 9, F::ReportSafeInfo},
        {34, 9, F::ReportSafeInfo},
        {45, 7, F::RefundBalance},
        {45, 9, F::None},
        // A stopped payout ends with its client result.
        {36, 9, F::None},
        {36, 2, F::None},
        {36, 7, F::None},
        {34, 1, F::None},
        {34, 4, F::None},
        {30, 2, F::None},
        {18, 7, F::None},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OutCashCompletion(c.sequence, c.kind), c.expected)
            << "sequence " << c.sequence << " kind " << c.kind;
}

}  // namespace
