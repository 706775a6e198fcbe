// The service's books against the unit, end to end: whatever the unit does with a request
// (refuse it, ignore it, do less than asked), the cash on hand the service reports to the data
// service equals what the simulated unit holds, and no discrepancy is raised.

#include <gtest/gtest.h>

#include <algorithm>

#include "domain/cashctl_messages.h"
#include "support/books_check.h"
#include "support/service_fixture.h"
#include "usecases/safe_info_manager.h"

namespace {

using namespace std::chrono_literals;
using testing_support::ServiceFixture;
using Json = nlohmann::json;

class BooksTest : public ::testing::Test {
  protected:
    BooksTest() = default;
    explicit BooksTest(ServiceFixture::Options options) : f(std::move(options)) {}

    void SetUp() override {
        ASSERT_TRUE(f.Ready()) << f.Error();
        ASSERT_TRUE(f.StartService());
        ASSERT_TRUE(f.WaitServiceReady()) << f.Diagnostics();
    }

    std::optional<Json> payout(int64_t yen, std::chrono::milliseconds timeout = 10s) {
        return f.Request("out_cash", Json{{"statusMode", 1}, {"outData", yen}}, timeout);
    }

    // A payout the unit carries out in full; once the data service has its safe report, the
    // report shows the books after everything before it.
    void settle() {
        const std::size_t reports = f.Sim().ReportCount();
        const auto paid = payout(100);
        ASSERT_TRUE(paid && paid->value("result", false)) << f.Diagnostics();
        ASSERT_TRUE(f.Sim().WaitForReports(reports + 1, 10s)) << f.Diagnostics();
    }

    void expectBooksMatchTheUnit() { testing_support::ExpectBooksMatchTheUnit(f); }

    ServiceFixture f;
};

TEST_F(BooksTest, CashOnHandFollowsWhatTheUnitPaidOutWhateverItAnswered) {
    f.Sim().AnswerFalse("request_out_start", "SIME003", "cannot pay", 1);
    const auto refused = payout(1500);
    ASSERT_TRUE(refused) << f.Diagnostics();
    EXPECT_FALSE(refused->value("result", true));

    // Paid 1,000 of a 1,500 plan.
    f.Sim().PayShort(500);
    const std::size_t reports = f.Sim().ReportCount();
    const auto paidShort = payout(1500);
    ASSERT_TRUE(paidShort && paidShort->value("result", false)) << f.Diagnostics();
    ASSERT_TRUE(f.Sim().WaitForReports(reports + 1, 10s)) << f.Diagnostics();

    // The unit never hears of this one: whatever the client is told, nothing left the unit.
    f.Sim().StaySilent("request_out_start", 1);
    payout(500, 7s);
    ASSERT_EQ(f.Sim().ReceivedCount("request_out_start"), 3u);

    settle();
    expectBooksMatchTheUnit();
}

TEST_F(BooksTest, ABalanceNoUnitCouldReportIsRefusedAndTheBooksKeepTheirs) {
    AmountStatus counted;
    counted.CoinStatusCode = 502;
    counted.BillStatusCode = 502;
    counted.ExCountTbl = f.Sim().Stock();
    counted.CountTbl = domain::ToCountTbl10(counted.ExCountTbl);
    counted.Amount = domain::Amount(counted.ExCountTbl);

    AmountStatus negative = counted;
    negative.ExCountTbl[3] = -5;
    AmountStatus huge = counted;
    huge.ExCountTbl[0] = int64_t{1} << 31;
    AmountStatus offAmount = counted;
    offAmount.Amount += 1000;
    for (const AmountStatus& bad : {negative, huge, offAmount}) f.Sim().Inject(bad);
    // Each is refused as unreadable: the cash status carries the balance notice's error.
    ASSERT_TRUE(f.WaitNotice("notice_status_cash", [](const Json& status) {
        return status.value("errorCode", "") == "KRMYE004";
    })) << f.Diagnostics();

    settle();
    expectBooksMatchTheUnit();
}

TEST_F(BooksTest, AnIntakeCancelledWithMoneyInItLeavesTheBooksAsTheUnitIs) {
    const auto started = f.Request("pay_cash", Json{{"statusMode", 1}, {"targetDevice", 0}});
    ASSERT_TRUE(started && started->value("result", false)) << f.Diagnostics();
    ASSERT_TRUE(f.Sim().InsertMoney(CountTbl10{0, 0, 0, 1})) << f.Diagnostics();
    const std::string id = started->value("cashControlId", "");
    // Each cancel gives back what the intake holds then, under the same id; the money is
    // given back before the intake ends.
    const auto cancelGivesBack = [&](int64_t yen) {
        const auto cancelled =
            f.Request("pay_cash", Json{{"statusMode", 0}, {"cashControlId", id}});
        ASSERT_TRUE(cancelled && cancelled->value("result", false)) << f.Diagnostics();
        ASSERT_TRUE(f.WaitNotice("notice_outdata", [&](const Json& n) {
            return !n.value("statusAction", true) && n.value("amount", 0) == yen;
        })) << f.Diagnostics();
    };
    cancelGivesBack(1000);
    ASSERT_TRUE(f.Sim().InsertMoney(CountTbl10{0, 0, 1, 0, 1})) << f.Diagnostics();
    cancelGivesBack(2500);
    const auto ended = f.Request("pay_cash", Json{{"statusMode", 3}, {"cashControlId", id}});
    ASSERT_TRUE(ended) << f.Diagnostics();

    settle();
    expectBooksMatchTheUnit();
}

// A peer that never answers: the client hears "KRMYE042" once the 5 s wait is over, and the
// money notices of a finished step still come when the data service stays silent.
TEST_F(BooksTest, ASilentPeerEndsInAnAnswerAndTheNoticesStillCome) {
    const auto isNoAnswer = [](const std::optional<Json>& r) {
        return r && !r->value("result", true) && r->value("errorCode", "") == "KRMYE042";
    };
    f.Sim().StaySilent("request_out_start", 1);
    const auto payoutLost = payout(500, 9s);
    EXPECT_TRUE(isNoAnswer(payoutLost)) << (payoutLost ? payoutLost->dump() : f.Diagnostics());

    const auto started = f.Request("pay_cash", Json{{"statusMode", 1}, {"targetDevice", 0}});
    ASSERT_TRUE(started && started->value("result", false)) << f.Diagnostics();
    const std::string id = started->value("cashControlId", "");
    ASSERT_TRUE(f.Sim().InsertMoney(CountTbl10{0, 0, 0, 1})) << f.Diagnostics();
    f.Sim().StaySilent("request_in_end", 1);
    const auto confirmLost =
        f.Request("pay_cash", Json{{"statusMode", 2}, {"cashControlId", id}}, 9s);
    EXPECT_TRUE(isNoAnswer(confirmLost)) << (confirmLost ? confirmLost->dump() : f.Diagnostics());
    const auto cancelled = f.Request("pay_cash", Json{{"statusMode", 0}, {"cashControlId", id}});
    ASSERT_TRUE(cancelled) << f.Diagnostics();
    const auto ended = f.Request("pay_cash", Json{{"statusMode", 3}, {"cashControlId", id}});
    ASSERT_TRUE(ended) << f.Diagnostics();

    f.Observer().Clear();
    f.Sim().StaySilent("request_report_safeinfo", 1);
    const auto paid = payout(100);
    ASSERT_TRUE(paid && paid->value("result", false)) << f.Diagnostics();
    const auto finished = [id = paid->value("cashControlId", "")](const Json& n) {
        return n.value("cashControlId", "") == id && !n.value("statusAction", true);
    };
    EXPECT_TRUE(f.WaitNotice("notice_outdata", finished, 12s)) << f.Diagnostics();
    EXPECT_TRUE(f.WaitNotice("notice_amount", nullptr, 5s)) << f.Diagnostics();
}

// While a finished payout waits for a silent data service, the next device notice is
// handled at once: the completion's wait and pause hold up no notice.
TEST_F(BooksTest, ACompletionWaitingForTheDataServiceHoldsUpNoDeviceNotice) {
    f.Sim().StaySilent("request_report_safeinfo", 1);
    const std::size_t reports = f.Sim().ReceivedCount("request_report_safeinfo");
    const auto paid = payout(100);
    ASSERT_TRUE(paid && paid->value("result", false)) << f.Diagnostics();
    ASSERT_TRUE(f.Sim().WaitForRequests("request_report_safeinfo", reports + 1, 10s))
        << f.Diagnostics();

    const auto started = f.Request("pay_cash", Json{{"statusMode", 1}, {"targetDevice", 0}});
    ASSERT_TRUE(started && started->value("result", false)) << f.Diagnostics();
    const std::string id = started->value("cashControlId", "");
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(f.Sim().InsertMoney(CountTbl10{0, 0, 0, 1}));  // the next intake's first notice
    const auto indata = f.WaitNotice(
        "notice_indata", [&](const Json& n) { return n.value("cashControlId", "") == id; }, 10s);
    ASSERT_TRUE(indata) << f.Diagnostics();
    // The data service's wait is 5 s; a notice held behind it would take that long.
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 1500ms);
}

// A unit that counts slowly, in the background: each notice comes 1.5 s after the message
// before it, and the next request is answered meanwhile.
class SlowUnitBooksTest : public BooksTest {
  protected:
    SlowUnitBooksTest() : BooksTest(slowUnit()) {}

    static ServiceFixture::Options slowUnit() {
        ServiceFixture::Options options;
        options.sim.Step = 1500ms;
        options.sim.OneAtATime = false;
        return options;
    }
};

// The client confirms, ends and starts the next intake before the unit has counted the first:
// the count is still booked as that intake's deposit, and its client still hears of it.
TEST_F(SlowUnitBooksTest, ADepositCountedAfterTheClientMovedOnIsBookedAsItsIntakes) {
    const auto start = [&] {
        return f.Request("pay_cash", Json{{"statusMode", 1}, {"targetDevice", 0}});
    };
    const auto first = start();
    ASSERT_TRUE(first && first->value("result", false)) << f.Diagnostics();
    const std::string id = first->value("cashControlId", "");
    ASSERT_TRUE(f.Sim().InsertMoney(CountTbl10{0, 0, 0, 1})) << f.Diagnostics();
    for (int mode : {2, 3}) {
        const auto step = f.Request("pay_cash", Json{{"statusMode", mode}, {"cashControlId", id}});
        ASSERT_TRUE(step && step->value("result", false)) << f.Diagnostics();
    }
    const auto next = start();
    ASSERT_TRUE(next && next->value("result", false)) << f.Diagnostics();
    const auto counted = [&](const Json& n) {
        return n.value("cashControlId", "") == id && !n.value("statusAction", true) &&
               n.value("amount", 0) == 1000;
    };
    ASSERT_TRUE(f.WaitNotice("notice_indata", counted, 10s)) << f.Diagnostics();
    const auto ended = f.Request(
        "pay_cash",
        Json{{"statusMode", 3}, {"cashControlId", next->value("cashControlId", "")}});
    ASSERT_TRUE(ended) << f.Diagnostics();

    settle();
    expectBooksMatchTheUnit();
}

// A notice naming an operation the unit never started is dropped: nothing is booked.
TEST_F(BooksTest, ANoticeOfNoOperationTheServiceStartedIsNotBooked) {
    settle();
    OutStatus stray;
    stray.CashControlId = "NOBODYS";
    stray.CoinStatusCode = 204;
    stray.BillStatusCode = 204;
    stray.ExCountTbl[0] = 1;
    stray.CountTbl = domain::ToCountTbl10(stray.ExCountTbl);
    stray.Amount = 10000;
    f.Sim().Inject(stray);
    InStatus strayDeposit;
    strayDeposit.CashControlId = "NOBODYS-EITHER";
    strayDeposit.CoinStatusCode = 103;
    strayDeposit.BillStatusCode = 103;
    strayDeposit.ExCountTbl = stray.ExCountTbl;
    strayDeposit.CountTbl = stray.CountTbl;
    strayDeposit.Amount = 10000;
    f.Sim().Inject(strayDeposit);

    settle();
    expectBooksMatchTheUnit();
    for (const auto& m : f.Observer().Messages()) {
        if (m.topic.rfind(ServiceFixture::kMoneyPrefix, 0) != 0) continue;  // the service's own
        EXPECT_EQ(m.body.find("NOBODYS"), std::string::npos) << m.topic << " " << m.body;
    }
}

}  // namespace
