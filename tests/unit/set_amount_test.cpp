// The set amount's decisions: the step of each operation mode and which client tables are
// refused; and the handler with the real engine and data-service link, a stub cash-control
// link and a fake status service: each completion runs once per run, and a coin-cassette
// run publishes no client result and holds the next client request back a second.

#include "interfaces/operations/set_amount.h"

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "support/count_tables.h"
#include "support/engine_fixture.h"
#include "support/fake_mqtt.h"
#include "support/timing.h"

namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;
namespace cc = domain::cashctl;

// The result is an optional: modes 0 to 3 give a step, while 4 and -1 give an empty one instead of
// falling back to a default step. Modes 2 and 3 share the number 17 and differ only in the flag,
// so the comparison has to cover the whole struct to tell them apart.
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

// Only a whole table of counts a unit can hold is taken: anything else would overwrite the
// cash on hand with zeros, negatives or absurd sums.
TEST(SetAmountModeTest, OnlyTwentySixCountsAUnitCanHoldAreAccepted) {
    // AcceptedCounts takes a vector because a request can bring a table of any length, which the
    // fixed CountTbl26 cannot express. This copies a fixed table into that form, place by place.
    const auto whole = [](const CountTbl26& counts) {
        return std::vector<int64_t>(counts.begin(), counts.end());
    };
    // A valid table of 26 with one more zero makes 27 entries, so only the length can be the
    // reason for the refusal.
    std::vector<int64_t> longer = whole(ex({{3, 1}}));
    longer.push_back(0);
    struct Case {
        const char* name;
        std::vector<int64_t> cashTbl;
        bool accepted;
        const char* why;
    };
    // The reason names either the wrong length or the place and its value. The bound itself is
    // accepted and one piece more is refused, which the expected text shows as 100001. The 2^62
    // case still fits in int64_t, but multiplying it by the 1000 yen of place 3 would overflow, so
    // the count must be refused before any sum is built.
    const Case cases[] = {
        {"all zero", whole({}), true, ""},
        {"up to the bound", whole(ex({{0, 3}, {25, cc::kMaxPlausiblePieces}})), true, ""},
        {"missing or empty", {}, false, "cashTbl holds 0 entries, not 26"},
        {"short", {0, 0, 0, 2}, false, "cashTbl holds 4 entries, not 26"},
        {"long", longer, false, "cashTbl holds 27 entries, not 26"},
        {"negative", whole(ex({{0, 5}, {5, -3}})), false, "cashTbl[5] = -3 pieces"},
        {"beyond the bound", whole(ex({{25, cc::kMaxPlausiblePieces + 1}})), false,
         "cashTbl[25] = 100001 pieces"},
        {"2^62", whole(ex({{3, int64_t{1} << 62}})), false,
         "cashTbl[3] = 4611686018427387904 pieces"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The text starts out non-empty so that the accepted cases, which expect an empty reason,
        // prove that the call clears what an earlier one left there.
        std::string why = "stale";
        const std::optional<CountTbl26> counts = AcceptedCounts(c.cashTbl, why);
        EXPECT_EQ(counts.has_value(), c.accepted);
        // Reading an empty optional is undefined, so the contents are compared only for an
        // accepted table. It must come back unchanged and in the same order.
        if (counts) {
            EXPECT_EQ(whole(*counts), c.cashTbl);
        }
        EXPECT_EQ(why, c.why);
    }
}

// Records the set-amount requests; every send is answered.
class StubSetAmountLink : public CashControlRequests {
  public:
    // The stub only reports that a send was answered and does not call the handler back. A test
    // therefore plays the unit's part itself, through SendResult for the reply and
    // SenSorSendFinish for the completion.
    void Start() override {}
    void Stop() override {}
    void InitializeCashCtrlFlagOn(bool) override {}
    bool InitializeCashctl(std::stop_token) override { return true; }
    void CashId(const KorContext&, const std::string&) override {}
    SendOutcome SendRequestInStart(const KorContext&, const RequestInStart&) override {
        return SendOutcome::Answered;
    }
    SendOutcome SendRequestInEnd(const KorContext&, const RequestInEnd&) override {
        return SendOutcome::Answered;
    }
    SendOutcome SendRequestOutStart(const KorContext&, const RequestOutStart&) override {
        return SendOutcome::Answered;
    }
    SendOutcome SendRequestCollectStart(const KorContext&, const RequestOutStop&) override {
        return SendOutcome::Answered;
    }
    SendOutcome SendRequestOutStop(const KorContext&, const RequestCollectStart&) override {
        return SendOutcome::Answered;
    }
    SendOutcome SendRequestCollectStop(const KorContext&, const RequestCollectStop&) override {
        return SendOutcome::Answered;
    }
    SendOutcome SendRequestCashctlSetAmount(const KorContext&, const RequestCashctlSetAmount& r,
                                            int64_t) override {
        // The counter rises before the table is copied, so a count seen from another thread does
        // not mean that lastCounts is already complete.
        ++setAmounts;
        lastCounts = r.ExCountTbl;
        return SendOutcome::Answered;
    }
    SendOutcome SendRequestAmountStatus(const KorContext&, int64_t, const RequestAmountStatus&,
                                        std::stop_token) override {
        return SendOutcome::Answered;
    }
    SendOutcome SendRequestStatus(const KorContext&, const RequestStatus&,
                                  std::stop_token) override {
        return SendOutcome::Answered;
    }
    SendOutcome SendRequestScrutinyStart(const KorContext&, std::shared_ptr<ScrutinyReplyQueue>,
                                         const RequestScrutinyStart&) override {
        return SendOutcome::Answered;
    }

    // Atomic, so a test may read it while a send runs on another thread. lastCounts has no such
    // protection and must be read only after the send has returned.
    std::atomic<int> setAmounts{0};
    CountTbl26 lastCounts{};
};

// Counts the change-supply reports; each is answered.
class CountingStatusService : public StatusServiceRequests {
  public:
    void Start() override {}
    void Stop() override {}
    bool SendRequestChangeSupply(const KorContext&, const RequestChangeSupply&) override {
        // Only change-supply reports are counted. The payment and staff-operation reports are
        // answered too but leave no trace, so a test cannot tell from this class whether they were
        // sent.
        ++supplies;
        return true;
    }
    bool SendRequestChangePayment(const KorContext&, const RequestChangePayment&) override {
        return true;
    }
    bool SendRequestChangeStaffOperation(const KorContext&,
                                         const RequestChangeStaffOperation&) override {
        return true;
    }
    std::atomic<int> supplies{0};
};

// Builds the handler with its surroundings and runs it for the length of one test. The registry
// gets the bare pointer while the unique_ptr keeps ownership, so the handler has to outlive each
// use made through the registry. The destructor stops the handler while the members it was given
// still exist.
class SetAmountHandlerTest : public EngineFixture {
  protected:
    SetAmountHandlerTest() {
        operations.setAmount = handler.get();
        handler->Start();
    }
    ~SetAmountHandlerTest() override { handler->Stop(); }

    // Counts over the whole life of the fixture's broker, so a test compares totals and not what
    // was added since its last step.
    std::size_t publishedOn(const std::string& topic) {
        std::size_t n = 0;
        for (const auto& m : mqtt.Published())
            if (m.topic == topic) ++n;
        return n;
    }
    // A body that is not JSON makes the parse throw, which fails the test instead of dropping the
    // message from the list.
    std::vector<Json> results() {
        std::vector<Json> out;
        for (const auto& m : mqtt.Published())
            if (m.topic == "/kor/selvo/money/result_set_amount") out.push_back(Json::parse(m.body));
        return out;
    }
    // Sends mode 0 with two pieces in place 3; only the request id varies, so that a result can be
    // matched to its request. A failed ASSERT_TRUE leaves just this function, and the calling test
    // goes on.
    void request(const std::string& requestId) {
        const CountTbl26 counts = ex({{3, 2}});
        const Json body = {
            {"requestInfo", {{"processId", "P"}, {"pcId", "C"}, {"requestId", requestId}}},
            {"operationMode", 0},
            {"cashTbl", std::vector<int64_t>(counts.begin(), counts.end())}};
        ASSERT_TRUE(mqtt.Deliver("/kor/selvo/money/request_set_amount", body.dump()));
    }
    // The unit's positive reply. Its id is the one the tests expect to find again in the published
    // result.
    ResultCashctlSetAmount accepted() {
        ResultCashctlSetAmount device;
        device.Result = true;
        device.CashControlId = "SIM-7";
        return device;
    }

    // Members are built in this order and destroyed in reverse. The handler comes last because it
    // is given the objects above it, and it is therefore the first to go. The data-service link
    // receives the registry before the constructor body has entered the handler there.
    FakeMqtt mqtt;
    std::unique_ptr<SystemLogEvents> syslog = NewSyslogManager(mqtt);
    WaitManager waits{logger};
    OperationRegistry operations;
    DataServiceLink kordt{mqtt, logger, operations, engine, waits, 100};
    StubSetAmountLink link;
    CountingStatusService status;
    ChangeStatus changes{logger, safe, store, engine};
    UnitAdmission admission{logger};
    OperationFinish finish{kordt, status, changes, engine};
    std::unique_ptr<SetAmountOperation> handler = NewRequestSetAmount(
        mqtt, logger, *syslog, *errors, {link, finish}, {engine, store, safe, admission});
};

// The unit may report the final balance more than once: the chain runs once.
TEST_F(SetAmountHandlerTest, ARepeatedCompletionRunsItsStepOnce) {
    request("R1");
    ASSERT_EQ(link.setAmounts.load(), 1);
    handler->SendResult(ctx, accepted());
    // 28 is the step number of mode 0. It is set by hand so that the engine stands at the same
    // number that both completions carry.
    engine.SetSequence(ctx, 28);
    handler->SenSorSendFinish(ctx, {cashctl_finish::kCounted, 28});
    handler->SenSorSendFinish(ctx, {cashctl_finish::kCounted, 28});
    const std::string reportTopic = "/kor/helper/dbdata/request_report_safeinfo";
    // The report may be sent from another thread, so the test polls for up to two seconds instead
    // of checking at once.
    ASSERT_TRUE(testing_support::Eventually([&] { return status.supplies.load() == 1; }, 2s));
    // Leaves time for a second run to show itself. Without the pause the counts below could be
    // read before a duplicate arrived, and the test would pass wrongly.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(publishedOn(reportTopic), 1u);
    EXPECT_EQ(status.supplies.load(), 1);
    const auto published = results();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0]["requestInfo"]["requestId"], "R1");
    EXPECT_EQ(published[0]["cashControlId"], "SIM-7");
}

TEST_F(SetAmountHandlerTest, ACassetteRunHasNoResultAndHoldsTheNextRequestASecond) {
    // This run starts without a client request. Its table still goes out over the same link, so it
    // counts as the first of the two sends expected below.
    handler->ConnetctCoincasseteControl(ctx, ex({{4, 7}}));
    EXPECT_EQ(link.lastCounts, ex({{4, 7}}));
    handler->SendResult(ctx, accepted());
    EXPECT_TRUE(results().empty());

    // The hold happens inside the delivery, so timing the call measures it. The steady clock is
    // not moved by changes to the system time, and 900 ms leaves some tolerance below the full
    // second.
    const auto started = std::chrono::steady_clock::now();
    request("R2");
    EXPECT_GE(std::chrono::steady_clock::now() - started, 900ms);
    EXPECT_EQ(link.setAmounts.load(), 2);
    // The same reply that was silent after the cassette run now publishes a result, so the
    // suppression must end with that run and not carry over to R2.
    handler->SendResult(ctx, accepted());
    const auto published = results();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0]["requestInfo"]["requestId"], "R2");
}

}  // namespace
