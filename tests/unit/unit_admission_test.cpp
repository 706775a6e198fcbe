/*
 * Checks the admission that lets one operation at a time hold the cash unit. Enter gives back an
 * empty value when it refuses and otherwise a ticket: the ticket's life marks a step still waiting
 * for its answer, while the hold itself lasts beyond it. A start takes the hold, a step continues
 * it, and a release or the idle limit ends it.
 */
#include "usecases/unit_admission.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/fake_logger.h"

namespace {

using Entry = UnitAdmission::Entry;
using std::chrono::milliseconds;

class UnitAdmissionTest : public ::testing::Test {
  protected:
    bool enters(UnitOperation op, Entry entry, const std::string& id = {}) {
        // The ticket is dropped right here, so an entry made through this helper leaves the hold
        // in place but no step pending. Tests that need a pending step call Enter themselves and
        // keep the result.
        return admission.Enter(ctx, op, entry, id).has_value();
    }

    FakeLogger logger;
    UnitAdmission admission{logger};
    KorContext ctx;
};

TEST_F(UnitAdmissionTest, WhileOneOperationHoldsTheUnitNoOtherStartsOrStepsIn) {
    ASSERT_TRUE(enters(UnitOperation::Exchange, Entry::Start));
    struct Case {
        UnitOperation op;
        Entry entry;
    };
    // The holder's own second start is refused as well, and StartOrStep gives another operation no
    // way in.
    const Case refused[] = {
        {UnitOperation::Exchange, Entry::Start},     {UnitOperation::PayCash, Entry::Start},
        {UnitOperation::PayCash, Entry::Step},       {UnitOperation::OutCash, Entry::Start},
        {UnitOperation::Collect, Entry::StartOrStep}, {UnitOperation::SetAmount, Entry::Start},
        {UnitOperation::CoinCassette, Entry::Start}, {UnitOperation::MoneyInit, Entry::StartOrStep},
    };
    for (const Case& c : refused)
        EXPECT_FALSE(enters(c.op, c.entry)) << UnitOperationName(c.op);
    // The refused entries must leave the holder as it was.
    EXPECT_EQ(admission.Holder(), UnitOperation::Exchange);

    admission.Release(ctx, UnitOperation::PayCash);  // not the holder: nothing happens
    EXPECT_EQ(admission.Holder(), UnitOperation::Exchange);
    admission.Release(ctx, UnitOperation::Exchange);
    EXPECT_EQ(admission.Holder(), std::nullopt);
    EXPECT_TRUE(enters(UnitOperation::PayCash, Entry::Start));
}

// Two confirms 20 ms apart: the second is refused while the first awaits the unit, so each
// client hears once, under its own header.
TEST_F(UnitAdmissionTest, AStepWaitsForTheAnswerOfTheStepBeforeIt) {
    {
        const auto start = admission.Enter(ctx, UnitOperation::Replenish, Entry::Start);
        ASSERT_TRUE(start);
        // Refused because the ticket of the start is still alive; the end of this block drops it
        // and lets the confirm in.
        EXPECT_FALSE(enters(UnitOperation::Replenish, Entry::Step));
    }
    const auto confirm = admission.Enter(ctx, UnitOperation::Replenish, Entry::Step);
    ASSERT_TRUE(confirm);
    EXPECT_FALSE(enters(UnitOperation::Replenish, Entry::Step));
    // The answer arrived before the sending thread woke: the next step may come at once.
    admission.StepAnswered(UnitOperation::Replenish);
    const auto cancel = admission.Enter(ctx, UnitOperation::Replenish, Entry::Step);
    EXPECT_TRUE(cancel);
}

TEST_F(UnitAdmissionTest, AStepNamingAnotherDeviceOperationIsRefused) {
    ASSERT_TRUE(enters(UnitOperation::PayCash, Entry::Start));
    // The id is given after the start; from then on a step that names a different one is turned
    // away.
    admission.NameDeviceOperation(UnitOperation::PayCash, "IN-1");
    EXPECT_FALSE(enters(UnitOperation::PayCash, Entry::Step, "IN-0"));
    EXPECT_TRUE(enters(UnitOperation::PayCash, Entry::Step, "IN-1"));
}

// A step that only ends what the unit may hold from before goes through, but holds nothing.
TEST_F(UnitAdmissionTest, AStepWhileNothingHoldsTheUnitTakesNoHold) {
    const auto end = admission.Enter(ctx, UnitOperation::PayCash, Entry::Step, "IN-7");
    ASSERT_TRUE(end);
    EXPECT_EQ(admission.Holder(), std::nullopt);
    // Another operation can start even though the ticket of the step is still alive.
    EXPECT_TRUE(enters(UnitOperation::OutCash, Entry::Start));
}

TEST_F(UnitAdmissionTest, AHoldWithoutAStepForTheIdleLimitLapses) {
    // Its own admission with a limit of 50 ms; the 200 ms sleep below leaves a wide margin.
    UnitAdmission quick{logger, milliseconds(50)};
    ASSERT_TRUE(quick.Enter(ctx, UnitOperation::PayCash, Entry::Start));
    EXPECT_FALSE(quick.Enter(ctx, UnitOperation::OutCash, Entry::Start));
    std::this_thread::sleep_for(milliseconds(200));
    // Nothing released the first hold, so it must have lapsed by itself.
    EXPECT_TRUE(quick.Enter(ctx, UnitOperation::OutCash, Entry::Start));
    EXPECT_EQ(quick.Holder(), UnitOperation::OutCash);
}

TEST_F(UnitAdmissionTest, WaitingWhileHeldEndsWithTheReleaseOrTheBound) {
    ASSERT_TRUE(enters(UnitOperation::CoinCassette, Entry::Start));
    std::thread releaser([&] {
        std::this_thread::sleep_for(milliseconds(100));
        admission.Release(ctx, UnitOperation::CoinCassette);
    });
    const auto begin = std::chrono::steady_clock::now();
    admission.WaitWhileHeldBy(UnitOperation::CoinCassette, std::chrono::seconds(10));
    // The release comes after about 100 ms and the bound is 10 s, so staying under 5 s shows that
    // the release ended the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
    releaser.join();
    // Takes the hold that the second wait needs; nobody releases it, so there the bound of 100 ms
    // must end the wait.
    EXPECT_TRUE(enters(UnitOperation::SetAmount, Entry::Start));

    const auto bounded = std::chrono::steady_clock::now();
    admission.WaitWhileHeldBy(UnitOperation::SetAmount, milliseconds(100));
    EXPECT_GE(std::chrono::steady_clock::now() - bounded, milliseconds(100));
}

}  // namespace
