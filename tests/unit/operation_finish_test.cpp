// The one finishing chain of the money operations: what it reports, in which order, for
// which step, and that silent peers delay it but never stop it.

#include "interfaces/operations/operation_finish.h"

#include <gtest/gtest.h>

#include "support/operation_fixture.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kReportTopic = "/kor/helper/dbdata/request_report_safeinfo";
constexpr auto kPause = 300ms;
constexpr auto kDataServiceWait = 100ms;  // the fixture's data service never answers
constexpr auto kMargin = 20ms;

class OperationFinishTest : public OperationFixture {
  protected:
    FinishPlan replenished() {
        FinishPlan plan;
        plan.sequence = 12;  // a confirmed replenishment
        plan.statusReport = StatusServiceReport::ChangeSupply;
        plan.notices = {MoneyNotice::Indata};
        plan.pause = kPause;
        return plan;
    }
};

// The unit is free as soon as its part ends, so the next operation may have set its step
// before the reports go out: they are still the finished step's.
TEST_F(OperationFinishTest, ReportsAreTheFinishedStepsAndSilentPeersDelayButNeverStopTheChain) {
    engine.SetSequence(ctx, 29);  // the next payment has started
    const auto start = Clock::now();
    finish.Run(ctx, replenished());
    EXPECT_GE(Clock::now() - start, kDataServiceWait + kPause - kMargin);

    const auto reports = published(kReportTopic);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]["historySortCode"], 5);
    ASSERT_EQ(status.Supplies().size(), 1u);
    EXPECT_EQ(status.Supplies()[0].SupplyType, 11);
    EXPECT_EQ(indata.Size(), 1u);
    EXPECT_EQ(amount.Size(), 1u);
    EXPECT_EQ(engine.GetSequence(ctx), 29);
}

TEST_F(OperationFinishTest, EachPartRunsOnlyWhenThePlanAsksForIt) {
    const struct {
        const char* name;
        SafeReport safeReport;
        std::vector<MoneyNotice> notices;
        bool amountNotice;
        std::size_t reports, outdataNotices, amountNotices;
    } cases[] = {
        {"report only", SafeReport::AwaitAnswer, {}, false, 1, 0, 0},
        {"notices only", SafeReport::None, {MoneyNotice::Outdata}, true, 0, 1, 1},
        {"amount twice", SafeReport::None, {MoneyNotice::Amount}, true, 0, 0, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t reportsBefore = published(kReportTopic).size();
        const std::size_t outdataBefore = outdata.Size();
        const std::size_t amountBefore = amount.Size();
        FinishPlan plan;
        plan.safeReport = c.safeReport;
        plan.notices = c.notices;
        plan.amountNotice = c.amountNotice;
        plan.pause = 10ms;
        finish.Run(ctx, plan);
        EXPECT_EQ(published(kReportTopic).size() - reportsBefore, c.reports);
        EXPECT_EQ(outdata.Size() - outdataBefore, c.outdataNotices);
        EXPECT_EQ(amount.Size() - amountBefore, c.amountNotices);
    }
    EXPECT_TRUE(status.Supplies().empty());
}

// A set amount goes on without waiting for the data service; its report still goes out.
TEST_F(OperationFinishTest, ASafeReportSentBesideTheChainDoesNotHoldItUp) {
    constexpr int64_t kSlowDataServiceMs = 3000;
    DataServiceLink slowData{mqtt, logger, operations, engine, waits, kSlowDataServiceMs};
    OperationFinish sendingOnly{slowData, status, changeStatus, engine};
    FinishPlan plan = replenished();
    plan.safeReport = SafeReport::SendOnly;
    const auto start = Clock::now();
    sendingOnly.Run(ctx, plan);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(kSlowDataServiceMs) - 1s);
    EXPECT_TRUE(testing_support::Eventually([&] { return published(kReportTopic).size() == 1; }));
    EXPECT_EQ(status.Supplies().size(), 1u);
    EXPECT_EQ(amount.Size(), 1u);
}

}  // namespace
