// "request_set_amount" and "request_coincassette_control" end to end: the real service
// beside the simulated unit and peers. A set amount brings the unit to the client's counts
// (or sends nothing when they are the unit's), reports the safe, tells the status service
// and publishes the amount notice; a coin-cassette request answers at once and applies its
// "after" counts the same way. The books follow the unit throughout.

#include <gtest/gtest.h>

#include <future>
#include <map>

#include "domain/cashctl_messages.h"
#include "domain/topics.h"
#include "support/books_check.h"
#include "support/service_fixture.h"
#include "support/timing.h"
#include "usecases/unit_admission.h"

namespace {

using namespace std::chrono_literals;
using testing_support::ServiceFixture;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr int kSetAmount1000 = 3;
constexpr int kSetAmount100 = 5;
constexpr int kMainCoinFirst = 4;
constexpr int kSpareCoinFirst = 10;
constexpr int64_t kSupplyManualSetAmount = 19;

Json countsJson(const CountTbl26& counts) {
    return Json(std::vector<int64_t>(counts.begin(), counts.end()));
}

CountTbl26 countsFrom(const Json& array) {
    CountTbl26 counts{};
    for (std::size_t i = 0; i < counts.size() && i < array.size(); ++i)
        counts[i] = array[i].get<int64_t>();
    return counts;
}

class SetAmountTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(f.Ready()) << f.Error();
        ASSERT_TRUE(f.StartService());
        ASSERT_TRUE(f.WaitServiceReady()) << f.Diagnostics();
    }

    std::optional<Json> setAmount(const CountTbl26& counts, int mode = 0) {
        return f.Request("set_amount", Json{{"operationMode", mode},
                                            {"cashControlId", "client-id"},
                                            {"cashTbl", countsJson(counts)}});
    }

    // A coin-cassette run adding five 100-yen coins to the main stock.
    static Json mainHundredsRefill() {
        Json refill{{"coinCassette", 1}, {"controlMode", 3}, {"amountCount", Json::array()}};
        for (int i = 0; i < 26; ++i)
            refill["amountCount"].push_back(i == kMainCoinFirst + 1 ? 5 : 0);
        return refill;
    }

    std::size_t countOf(const std::string& topic) {
        std::size_t n = 0;
        for (const auto& m : f.Observer().Messages())
            if (m.topic == topic) ++n;
        return n;
    }

    // When the `n`th amount notice since the last Clear arrived; nullopt: not in `timeout`.
    std::optional<Clock::time_point> amountNotice(std::size_t n,
                                                  std::chrono::milliseconds timeout) {
        const std::string topic = std::string(ServiceFixture::kMoneyPrefix) + "notice_amount";
        const auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            if (countOf(topic) >= n) return Clock::now();
            std::this_thread::sleep_for(20ms);
        }
        return std::nullopt;
    }

    Json lastChangeSupply() {
        return Json::parse(f.Sim().Received("request_change_supply").back());
    }

    // The sort type's amount in the last safe report.
    int64_t reportedAmount(int64_t sortType) {
        for (const SortInfoTbl& s : f.Sim().LastReportedSortInfo())
            if (s.SortType == sortType) return s.Amount;
        return -1;
    }

    bool syslogEvent(const std::string& code) {
        return f
            .WaitMessage(
                topics::kSyslogRequest,
                [&](const Json& n) { return n.value("requestId", "") == code; }, 5s)
            .has_value();
    }

    // A payout settles the books so the last safe report shows them after everything before.
    // `yen` is what the unit can still pay.
    void settleAndCheckBooks(int64_t yen = 100) {
        const std::size_t reports = f.Sim().ReportCount();
        const auto paid = f.Request("out_cash", Json{{"statusMode", 1}, {"outData", yen}});
        ASSERT_TRUE(paid && paid->value("result", false)) << f.Diagnostics();
        ASSERT_TRUE(f.Sim().WaitForReports(reports + 1, 10s)) << f.Diagnostics();
        testing_support::ExpectBooksMatchTheUnit(f);
    }

    ServiceFixture f;
};

TEST_F(SetAmountTest, CountsEqualToTheUnitSendNothingAndStillComplete) {
    f.Observer().Clear();
    const auto result = setAmount(f.Sim().Stock());
    ASSERT_TRUE(result) << f.Diagnostics();
    EXPECT_TRUE(result->value("result", false));
    EXPECT_EQ(result->value("cashControlId", ""), "SetAmount_1");

    ASSERT_TRUE(f.Sim().WaitForRequests("request_change_supply", 1, 10s)) << f.Diagnostics();
    EXPECT_EQ(lastChangeSupply().value("supplyType", 0), kSupplyManualSetAmount);
    EXPECT_TRUE(f.Sim().WaitForReports(1, 5s));
    // One amount notice at the status service's answer, the second 2 s later.
    const auto first = amountNotice(1, 5s);
    const auto second = amountNotice(2, 6s);
    ASSERT_TRUE(first && second) << f.Diagnostics();
    EXPECT_GE(*second - *first, 1500ms);
    EXPECT_LE(*second - *first, 4s);
    EXPECT_EQ(f.Sim().ReceivedCount("request_set_amount"), 0u);
    settleAndCheckBooks();
}

// A set amount that needs no request to the unit and another sent right behind it: each is
// answered once, under its own header (the second refused as busy or run after the first),
// never the skipped one's result under the second client's header.
TEST_F(SetAmountTest, ASkippedSetAmountAndTheNextAreEachAnsweredOnceUnderTheirOwnHeader) {
    const std::string topic = std::string(ServiceFixture::kMoneyPrefix) + "request_set_amount";
    CountTbl26 changed = f.Sim().Stock();
    changed[kMainCoinFirst + 1] += 3;
    Json skipped{{"requestInfo", f.NewHeader()},
                 {"operationMode", 0},
                 {"cashControlId", "client-a"},
                 {"cashTbl", countsJson(f.Sim().Stock())}};
    Json next{{"requestInfo", f.NewHeader()},
              {"operationMode", 0},
              {"cashControlId", "client-b"},
              {"cashTbl", countsJson(changed)}};
    ASSERT_TRUE(f.Observer().Publish(topic, skipped.dump()));
    ASSERT_TRUE(f.Observer().Publish(topic, next.dump()));
    const std::string resultTopic = std::string(ServiceFixture::kMoneyPrefix) + "result_set_amount";
    ASSERT_TRUE(f.WaitMessage(
        resultTopic, [&](const Json& r) { return r["requestInfo"] == next["requestInfo"]; }, 10s))
        << f.Diagnostics();
    std::this_thread::sleep_for(3s);  // a second answer would come with the run's end
    std::map<std::string, int> answers;
    for (const auto& m : f.Observer().Messages()) {
        if (m.topic != resultTopic) continue;
        const Json r = Json::parse(m.body);
        ++answers[r["requestInfo"].dump()];
        if (r["requestInfo"] != skipped["requestInfo"]) continue;
        // Handled on two threads, the two may reach the unit's admission in either order.
        if (r.value("result", false))
            EXPECT_EQ(r.value("cashControlId", ""), "SetAmount_1") << m.body;
        else
            EXPECT_EQ(r.value("errorDetail", ""), kUnitBusyDetail) << m.body;
    }
    EXPECT_EQ(answers[skipped["requestInfo"].dump()], 1);
    EXPECT_EQ(answers[next["requestInfo"].dump()], 1);
    EXPECT_EQ(answers.size(), 2u);
    ASSERT_TRUE(f.Sim().WaitIdle(5s)) << f.Diagnostics();
    settleAndCheckBooks();
}

TEST_F(SetAmountTest, ChangedCountsAreSentAndReportedAsDepositAndPayout) {
    CountTbl26 counts = f.Sim().Stock();
    int64_t replenished = 0;
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(testing::Message() << "run " << run);
        const std::size_t supplies = f.Sim().ReceivedCount("request_change_supply");
        const std::size_t reports = f.Sim().ReportCount();
        counts[kSetAmount1000] += 5;
        counts[kSetAmount100] -= 3;
        const auto result = setAmount(counts);
        ASSERT_TRUE(result && result->value("result", false)) << f.Diagnostics();
        EXPECT_NE(result->value("cashControlId", ""), "SetAmount_1");
        EXPECT_NE(result->value("cashControlId", ""), "client-id");

        ASSERT_EQ(f.Sim().ReceivedCount("request_set_amount"), static_cast<std::size_t>(run));
        const Json sent = Json::parse(f.Sim().Received("request_set_amount").back());
        EXPECT_EQ(countsFrom(sent["exCountTbl"]), counts);
        EXPECT_EQ(sent.value("operationMode", -1), 0);
        EXPECT_EQ(f.Sim().Stock(), counts);

        ASSERT_TRUE(f.Sim().WaitForRequests("request_change_supply", supplies + 1, 10s))
            << f.Diagnostics();
        const Json supply = lastChangeSupply();
        EXPECT_EQ(supply.value("supplyType", 0), kSupplyManualSetAmount);
        const Json& rows = supply["infoTrade"]["cashInfoTbl"];
        ASSERT_GE(rows.size(), 3u);
        EXPECT_EQ(rows[0].value("amount", 0), 5000);
        EXPECT_EQ(rows[1].value("amount", 0), -300);
        EXPECT_EQ(rows[2].value("amount", 0), -300);
        // An equal second set amount is booked again. (The report and the change-supply
        // go out side by side.)
        ASSERT_TRUE(f.Sim().WaitForReports(reports + 1, 5s)) << f.Diagnostics();
        if (run == 2) {
            EXPECT_EQ(reportedAmount(kSortReplenishmentIn), replenished + 5000);
        }
        replenished = reportedAmount(kSortReplenishmentIn);
    }
    settleAndCheckBooks();
}

// The reject box and the non-recycling boxes (mode 3 with the sales money) run their own
// steps: the device is told mode 1 or 2 and the status service their supply types.
TEST_F(SetAmountTest, TheBoxCollectionsRunTheirOwnSteps) {
    struct Case {
        int clientMode;
        int deviceMode;
        int64_t supplyType;
    };
    CountTbl26 counts = f.Sim().Stock();
    for (const Case& c : {Case{1, 1, 20}, Case{3, 2, 17}}) {
        SCOPED_TRACE(testing::Message() << "operationMode " << c.clientMode);
        const std::size_t supplies = f.Sim().ReceivedCount("request_change_supply");
        const std::size_t reports = f.Sim().ReportCount();
        counts[0] -= 1;
        const auto result = setAmount(counts, c.clientMode);
        ASSERT_TRUE(result && result->value("result", false)) << f.Diagnostics();
        const Json sent = Json::parse(f.Sim().Received("request_set_amount").back());
        EXPECT_EQ(sent.value("operationMode", -1), c.deviceMode);
        ASSERT_TRUE(f.Sim().WaitForRequests("request_change_supply", supplies + 1, 10s))
            << f.Diagnostics();
        EXPECT_EQ(lastChangeSupply().value("supplyType", 0), c.supplyType);
        EXPECT_EQ(f.Sim().Stock(), counts);
        ASSERT_TRUE(f.Sim().WaitForReports(reports + 1, 5s)) << f.Diagnostics();
    }
    settleAndCheckBooks();
}

// A table the unit could not hold, or that is not whole (padded, it would read as zeros), is
// refused under the request's own header: nothing goes to the unit, nothing is booked.
TEST_F(SetAmountTest, CountsNoUnitCouldHoldAreRefusedAndNothingIsSent) {
    const CountTbl26 stock = f.Sim().Stock();
    const auto with = [&](int index, int64_t count) {
        CountTbl26 counts = stock;
        counts[index] = count;
        return countsJson(counts);
    };
    Json longer = countsJson(stock);
    longer.push_back(0);
    Json shorter = countsJson(stock);
    shorter.erase(shorter.end() - 1);
    struct Case {
        const char* name;
        std::optional<Json> cashTbl;  // none: the key is left out
    };
    const Case cases[] = {
        {"no cashTbl", std::nullopt},
        {"empty", Json::array()},
        {"null", Json(nullptr)},
        {"25 entries", shorter},
        {"27 entries", longer},
        {"a negative count", with(kSetAmount100, -1)},
        {"beyond what a unit holds",
         with(kSetAmount1000, domain::cashctl::kMaxPlausiblePieces + 1)},
        {"2^62", with(kSetAmount1000, int64_t{1} << 62)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json body{{"operationMode", 0}, {"cashControlId", "client-id"}};
        if (c.cashTbl) body["cashTbl"] = *c.cashTbl;
        // Found by the request's own id: answered under its own header.
        const auto result = f.Request("set_amount", body);
        ASSERT_TRUE(result) << f.Diagnostics();
        EXPECT_FALSE(result->value("result", true));
        EXPECT_EQ(result->value("errorCode", ""), "KORMY999");
        // An accepted one is answered only after the unit's answer: it would be here by now.
        EXPECT_EQ(f.Sim().ReceivedCount("request_set_amount"), 0u);
        EXPECT_EQ(f.Sim().Stock(), stock);
    }
    EXPECT_TRUE(syslogEvent("KRMY109"));
    EXPECT_FALSE(f.Sim().WaitForRequests("request_set_amount", 1, 1s));
    EXPECT_EQ(f.Sim().ReportCount(), 0u);
    settleAndCheckBooks();
}

// Unanswered, the counts are not the unit's: the books go back to what they held. Answered
// late, they are the unit's after all: the books take them again, even when the next
// operation has begun by then.
TEST_F(SetAmountTest, AnUnansweredRequestIsAnsweredWithTheTimeOutAndTheBooksFollowTheUnit) {
    enum class Fault { Silent, Late, LateDuringNextOperation };
    for (const Fault fault : {Fault::Silent, Fault::Late, Fault::LateDuringNextOperation}) {
        SCOPED_TRACE(static_cast<int>(fault));
        if (fault == Fault::Silent)
            f.Sim().StaySilent("request_set_amount", 1);
        else
            f.Sim().AnswerLate("request_set_amount", 6500ms, 1);
        CountTbl26 counts = f.Sim().Stock();
        counts[kSetAmount1000] += 1;
        const auto started = Clock::now();
        const auto result = f.Request(
            "set_amount", Json{{"operationMode", 0}, {"cashTbl", countsJson(counts)}}, 10s);
        ASSERT_TRUE(result) << f.Diagnostics();
        EXPECT_GE(Clock::now() - started, 4s);
        EXPECT_FALSE(result->value("result", true));
        EXPECT_EQ(result->value("errorCode", ""), "KRMYE042");
        if (fault == Fault::LateDuringNextOperation) {
            const auto paid = f.Request("out_cash", Json{{"statusMode", 1}, {"outData", 10}});
            ASSERT_TRUE(paid && paid->value("result", false)) << f.Diagnostics();
        }
        ASSERT_TRUE(f.Sim().WaitIdle(5s)) << f.Diagnostics();
        std::this_thread::sleep_for(500ms);  // the service takes the unit's last notice
        settleAndCheckBooks();
    }
}

// The unit kept its counts: so must the books.
TEST_F(SetAmountTest, ARefusedRequestLeavesTheBooksAsTheUnit) {
    f.Sim().AnswerFalse("request_set_amount", "E123", "refused", 1);
    CountTbl26 counts = f.Sim().Stock();
    counts[kSetAmount1000] += 4;
    const auto result = setAmount(counts);
    ASSERT_TRUE(result) << f.Diagnostics();
    EXPECT_FALSE(result->value("result", true));
    EXPECT_EQ(result->value("errorCode", ""), "E123");
    EXPECT_NE(f.Sim().Stock(), counts);
    settleAndCheckBooks();
}

TEST_F(SetAmountTest, AMainCoinUnitCollectionAnswersAtOnceAndAppliesTheAfterCounts) {
    const CountTbl26 before = f.Sim().Stock();
    f.Observer().Clear();
    const auto result =
        f.Request("coincassette_control", Json{{"coinCassette", 1}, {"controlMode", 1}});
    ASSERT_TRUE(result && result->value("result", false)) << f.Diagnostics();
    CountTbl26 difference{};
    CountTbl26 after = before;
    for (int i = kMainCoinFirst; i < kSpareCoinFirst; ++i) {
        difference[i] = -before[i];
        after[i] = 0;
    }
    EXPECT_EQ(countsFrom((*result)["beforeExCountTbl"]), before);
    EXPECT_EQ(countsFrom((*result)["differenceExCountTbl"]), difference);
    EXPECT_EQ(countsFrom((*result)["afterExCountTbl"]), after);
    EXPECT_EQ(countsFrom((*result)["exchangeExCountTbl"]), CountTbl26{});
    EXPECT_EQ(result->value("differenceTotalAmount", 0), domain::Amount(difference));
    EXPECT_TRUE(syslogEvent("KRMY128"));

    ASSERT_TRUE(f.Sim().WaitForRequests("request_set_amount", 1, 10s)) << f.Diagnostics();
    const Json sent = Json::parse(f.Sim().Received("request_set_amount").front());
    EXPECT_EQ(countsFrom(sent["exCountTbl"]), after);
    ASSERT_TRUE(f.Sim().WaitForRequests("request_change_supply", 1, 10s)) << f.Diagnostics();
    EXPECT_EQ(lastChangeSupply().value("supplyType", 0), kSupplyManualSetAmount);
    ASSERT_TRUE(amountNotice(1, 5s)) << f.Diagnostics();
    ASSERT_TRUE(f.Sim().WaitForReports(1, 5s)) << f.Diagnostics();
    EXPECT_EQ(f.Sim().Stock(), after);
    // The cassette's count change has no client of its own.
    EXPECT_EQ(countOf(std::string(ServiceFixture::kMoneyPrefix) + "result_set_amount"), 0u);
    settleAndCheckBooks(1000);  // no main coins left to pay with
}

// Two coin-cassette requests sent at once (empty one unit, then the other): one runs, the
// other is refused under its own header before it reads its "before" counts, so no run's
// set amount puts back what the other took out. The books end at what the unit took, with
// the run's counts refused by the unit or taken.
TEST_F(SetAmountTest, CassetteRequestsSentAtOnceRunOneAtATime) {
    for (const bool refuseRun : {true, false}) {
        SCOPED_TRACE(refuseRun ? "run refused" : "run taken");
        const std::size_t sent = f.Sim().ReceivedCount("request_set_amount");
        if (refuseRun) f.Sim().AnswerFalse("request_set_amount", "E123", "refused", 1);
        const std::string topic =
            std::string(ServiceFixture::kMoneyPrefix) + "request_coincassette_control";
        Json refill = mainHundredsRefill();
        refill["requestInfo"] = f.NewHeader();
        Json refillSpare = refill;
        refillSpare["requestInfo"] = f.NewHeader();
        refillSpare["coinCassette"] = 2;
        refillSpare["amountCount"][kSpareCoinFirst + 1] = 5;
        ASSERT_TRUE(f.Observer().Publish(topic, refill.dump()));
        ASSERT_TRUE(f.Observer().Publish(topic, refillSpare.dump()));
        const auto resultFor = [&](const Json& request) {
            return f.WaitMessage(
                std::string(ServiceFixture::kMoneyPrefix) + "result_coincassette_control",
                [&](const Json& r) { return r["requestInfo"] == request["requestInfo"]; }, 10s);
        };
        const auto a = resultFor(refill);
        const auto b = resultFor(refillSpare);
        ASSERT_TRUE(a && b) << f.Diagnostics();
        ASSERT_NE(a->value("result", false), b->value("result", false)) << a->dump() << b->dump();
        const Json& refused = a->value("result", false) ? *b : *a;
        EXPECT_EQ(refused.value("errorCode", ""), "KORMY999") << refused.dump();
        EXPECT_EQ(refused.value("errorDetail", ""), kUnitBusyDetail) << refused.dump();
        ASSERT_TRUE(f.Sim().WaitForRequests("request_set_amount", sent + 1, 10s))
            << f.Diagnostics();
        std::this_thread::sleep_for(3s);  // the run's completion and amount notices
        EXPECT_EQ(f.Sim().ReceivedCount("request_set_amount"), sent + 1);
        settleAndCheckBooks();
    }
}

// While a coin-cassette run's set amount is with the unit, the unit is the run's: a payout
// asked meanwhile is refused at once under its own header and reaches no unit; once the run
// has ended (here refused by the unit) the payout goes through.
TEST_F(SetAmountTest, AnOperationDuringACassetteRunIsRefusedUntilTheRunEnds) {
    f.Sim().AnswerFalse("request_set_amount", "E123", "refused", 1);
    f.Sim().HoldOutputFrom("request_set_amount");
    const auto cassette = f.Request("coincassette_control", mainHundredsRefill());
    ASSERT_TRUE(cassette && cassette->value("result", false)) << f.Diagnostics();
    ASSERT_TRUE(f.Sim().WaitForRequests("request_set_amount", 1, 10s)) << f.Diagnostics();

    const auto early = f.Request("out_cash", Json{{"statusMode", 1}, {"outData", 100}});
    f.Sim().ReleaseOutput();
    ASSERT_TRUE(early) << f.Diagnostics();
    EXPECT_FALSE(early->value("result", true)) << early->dump();
    EXPECT_EQ(early->value("errorDetail", ""), kUnitBusyDetail) << early->dump();
    EXPECT_EQ(f.Sim().ReceivedCount("request_out_start"), 0u);

    const std::size_t reports = f.Sim().ReportCount();
    std::optional<Json> paid;
    ASSERT_TRUE(testing_support::Eventually(
        [&] {
            paid = f.Request("out_cash", Json{{"statusMode", 1}, {"outData", 100}});
            if (paid && paid->value("result", false)) return true;
            std::this_thread::sleep_for(200ms);
            return false;
        },
        15s))
        << (paid ? paid->dump() : f.Diagnostics());
    // The payout's own report; the refused run has none.
    ASSERT_TRUE(f.Sim().WaitForReports(reports + 1, 10s)) << f.Diagnostics();
    testing_support::ExpectBooksMatchTheUnit(f);
}

// A set amount the unit answers after the time-out, a coin-cassette run sent meanwhile that
// the unit refuses: the books take the counts of the one the unit took, not of the last sent.
TEST_F(SetAmountTest, ALateSetAmountAndARefusedOneSentAfterItBookWhatTheUnitTook) {
    CountTbl26 counts = f.Sim().Stock();
    counts[kMainCoinFirst + 1] += 3;
    f.Sim().AnswerLate("request_set_amount", 7500ms, 1);
    const auto late = setAmount(counts);
    ASSERT_TRUE(late) << f.Diagnostics();
    EXPECT_EQ(late->value("errorCode", ""), "KRMYE042");

    f.Sim().AnswerFalse("request_set_amount", "E123", "refused", 1);
    const auto cassette = f.Request("coincassette_control", mainHundredsRefill());
    ASSERT_TRUE(cassette && cassette->value("result", false)) << f.Diagnostics();
    ASSERT_TRUE(f.Sim().WaitForRequests("request_set_amount", 2, 10s)) << f.Diagnostics();
    ASSERT_TRUE(f.Sim().WaitIdle(15s)) << f.Diagnostics();
    EXPECT_EQ(f.Sim().Stock(), counts);
    std::this_thread::sleep_for(1s);  // the late run's completion
    settleAndCheckBooks();
}

// A request the cassette cannot apply gets a failure result with all tables zero, and the
// safe is not touched: an unknown mode, or a replenishment without its 26 counts or putting
// in more than a unit holds.
TEST_F(SetAmountTest, ACassetteRequestThatCannotBeAppliedFailsAndChangesNothing) {
    const CountTbl26 stock = f.Sim().Stock();
    const auto refill = [](Json amountCount) {
        Json body = mainHundredsRefill();
        body["amountCount"] = std::move(amountCount);
        return body;
    };
    Json absurd = mainHundredsRefill()["amountCount"];
    absurd[kMainCoinFirst + 1] = int64_t{1} << 62;
    Json shorter = mainHundredsRefill()["amountCount"];
    shorter.erase(shorter.end() - 1);
    Json missing = mainHundredsRefill();
    missing.erase("amountCount");
    struct Case {
        const char* name;
        Json body;
    };
    const Case cases[] = {
        {"unknown mode", Json{{"coinCassette", 1}, {"controlMode", 4}}},
        {"no amountCount", missing},
        {"empty amountCount", refill(Json::array())},
        {"25 entries", refill(shorter)},
        {"2^62 coins", refill(absurd)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = f.Request("coincassette_control", c.body);
        ASSERT_TRUE(result) << f.Diagnostics();
        EXPECT_FALSE(result->value("result", true));
        EXPECT_EQ(result->value("errorCode", ""), "KORMY999");
        EXPECT_EQ(countsFrom((*result)["afterExCountTbl"]), CountTbl26{});
        EXPECT_EQ(countsFrom((*result)["beforeExCountTbl"]), CountTbl26{});
    }
    EXPECT_TRUE(syslogEvent("KRMY129"));
    // The set amount of an accepted request runs after its result: give it time to show.
    EXPECT_FALSE(f.Sim().WaitForRequests("request_set_amount", 1, 2s));
    EXPECT_EQ(f.Sim().Stock(), stock);
    settleAndCheckBooks();
}

}  // namespace
