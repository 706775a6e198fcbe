// The set amount's decisions: the step of each operation mode and the refusal of negative
// counts.

#include "interfaces/operations/set_amount.h"

#include <gtest/gtest.h>

#include "support/count_tables.h"

namespace {

TEST(SetAmountModeTest, EachModeRunsItsStepAndOnlyModeThreeSplitsTheSales) {
    struct Case {
        int64_t mode;
        std::optional<SetAmountStep> step;
    };
    const Case cases[] = {
        {0, SetAmountStep{28, false}},
        {1, SetAmountStep{16, false}},
        {2, SetAmountStep{17, false}},
        {3, SetAmountStep{17, true}},
        {4, std::nullopt},
        {-1, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "operationMode " << c.mode);
        EXPECT_EQ(SetAmountModeStep(c.mode), c.step);
    }
}

TEST(SetAmountModeTest, AnyNegativeCountIsRefused) {
    EXPECT_FALSE(HasNegativeCount({}));
    EXPECT_FALSE(HasNegativeCount(ex({{0, 3}, {25, 1}})));
    EXPECT_TRUE(HasNegativeCount(ex({{25, -1}})));
    EXPECT_TRUE(HasNegativeCount(ex({{0, 5}, {5, -3}})));
}

}  // namespace
