// The exchange's decisions: which completion does what at which step, and the client's
// payout counts of pattern 3.

#include "interfaces/operations/money_exchange.h"

#include <gtest/gtest.h>

namespace {

struct ExchangeCompletionCase {
    bool payoutSide;
    int64_t kind;
    int64_t sequence;
    ExchangeFinish step;
};

TEST(MoneyExchangeCompletionTest, EachCompletionDoesItsStepOnlyAtItsOwnSequence) {
    using F = ExchangeFinish;
    const ExchangeCompletionCase cases[] = {
        {false, 1, 8, F::Deposit}, {false, 1, 15, F::Deposit}, {false, 1, 6, F::None},
        {false, 1, 3, F::None},    {false, 4, 8, F::None},     {false, 2, 8, F::None},
        {false, 7, 9, F::None},    {true, 7, 9, F::Payout},    {true, 2, 9, F::None},
        {true, 1, 9, F::None},     {true, 7, 15, F::None},     {true, 7, 34, F::None},
        // A deposit the unit kept although the cancel was on its way is still exchanged.
        {false, 10, 6, F::Deposit}, {false, 10, 8, F::None},   {false, 1, 6, F::None},
    };
    for (const ExchangeCompletionCase& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.payoutSide ? "payout" : "deposit") << " kind "
                                        << c.kind << " at " << c.sequence);
        const ExchangeFinish step = c.payoutSide ? ExchangeOutdataCompletion(c.kind, c.sequence)
                                                 : ExchangeIndataCompletion(c.kind, c.sequence);
        EXPECT_EQ(step, c.step);
    }
}

TEST(MoneyExchangeCompletionTest, TheClientsCountsAreCutPaddedAndNeverNegative) {
    EXPECT_EQ(ExchangePlanCounts({}), std::nullopt);
    EXPECT_EQ(ExchangePlanCounts({0, -3, 0}), std::nullopt);
    std::vector<int64_t> long_(20, 0);
    long_[5] = 10;
    long_[18] = 7;  // beyond the 16 entries: ignored
    CountTbl16 expected{};
    expected[5] = 10;
    EXPECT_EQ(ExchangePlanCounts(long_), expected);
    EXPECT_EQ(ExchangePlanCounts({-1, 2}), (CountTbl16{0, 2}));
}

}  // namespace
