// The invariant checks of the seeded simulation: each must catch what it names, or the
// simulation could pass with the books wrong.

#include "simulation/books_checks.h"

#include <gtest/gtest.h>

#include "usecases/safe_info_manager.h"

namespace {

using books_sim::ArmedFault;
using books_sim::Expect;
using books_sim::StepResult;
using testing_support::TestMqttClient;

// Fills the 26-entry table, the 10-entry table and the amount alike, so the record agrees with
// itself: 5 and 1 give 5 * 10000 + 1 = 50001.
SortInfoTbl sortWith(int64_t type, int64_t tenThousands, int64_t ones) {
    SortInfoTbl sort;
    sort.SortType = type;
    sort.ExCountTbl[0] = tenThousands;
    sort.ExCountTbl[9] = ones;
    sort.CountTbl[0] = tenThousands;
    sort.CountTbl[9] = ones;
    sort.Amount = tenThousands * 10000 + ones;
    return sort;
}

// In 3, out 4, net 5 (and likewise 6, 7, 8) from (in, out, net) counts of 10,000-yen notes.
std::vector<SortInfoTbl> report(int64_t in, int64_t out, int64_t net) {
    // The single one-yen coin in both in and out cancels in the net: for (5, 2, 3), 50001 - 20001
    // = 30000. The replenishment records are fixed at 2 - 1 = 1, so only the transaction side
    // varies.
    return {sortWith(kSortTransactionIn, in, 1), sortWith(kSortTransactionOut, out, 1),
            sortWith(kSortTransactionNet, net, 0), sortWith(kSortReplenishmentIn, 2, 0),
            sortWith(kSortReplenishmentOut, 1, 0), sortWith(kSortReplenishmentNet, 1, 0)};
}

TEST(BooksChecks, NetsMustBeInMinusOutInAmountAndEveryCount) {
    EXPECT_EQ(books_sim::CheckNets(report(5, 2, 3)), "");
    EXPECT_NE(books_sim::CheckNets(report(5, 2, 2)), "");
    auto countOff = report(5, 2, 3);
    countOff[2].CountTbl[0] = 4;  // the amount and the 26-entry table agree, the 10-entry not
    EXPECT_NE(books_sim::CheckNets(countOff), "");
    auto missing = report(5, 2, 3);
    // Drops the replenishment net: a record that is absent has to be reported, not passed over.
    missing.pop_back();
    EXPECT_NE(books_sim::CheckNets(missing), "");
}

TEST(BooksChecks, CashOnHandMustBeTheStockPieceForPiece) {
    CountTbl26 stock{};
    stock[0] = 2;
    const SortInfoTbl same = sortWith(kSortCashOnHand, 2, 0);
    EXPECT_EQ(books_sim::CheckCashOnHand({same}, stock), "");
    // Still two notes in total, so only a comparison entry by entry can tell the difference.
    CountTbl26 moved = stock;
    moved[0] = 1;
    moved[16] = 1;  // the same money, but in the overflow box
    EXPECT_NE(books_sim::CheckCashOnHand({same}, moved), "");
    EXPECT_NE(books_sim::CheckCashOnHand({}, stock), "");
}

TEST(BooksChecks, ASecondResultOrADiscrepancyIsCaughtAcrossBatches) {
    const std::string prefix = "/kor/selvo/money/";
    const TestMqttClient::Message result{prefix + "result_out_cash",
                                         R"({"requestInfo":{"requestId":"e2e-1"},"result":true})"};
    // The caller keeps this count per request id between calls, which is how a repeat in a later
    // batch is noticed.
    std::map<std::string, int> seen;
    EXPECT_EQ(books_sim::CheckMessages({result}, seen), "");
    EXPECT_NE(books_sim::CheckMessages({result}, seen), "");  // the repeat came later

    // A request answered twice by design may get two, never three.
    std::map<std::string, int> twice;
    // e2e-1 may be answered twice: the first batch uses up both, so one more in the next batch is
    // the third.
    const std::map<std::string, int> allowed{{"e2e-1", 2}};
    EXPECT_EQ(books_sim::CheckMessages({result, result}, twice, allowed), "");
    EXPECT_NE(books_sim::CheckMessages({result}, twice, allowed), "");

    // A new map, so that no earlier result can be what trips the check.
    std::map<std::string, int> fresh;
    const TestMqttClient::Message status{prefix + "notice_status_cash",
                                         R"({"errorCode":"KRMYE100"})"};
    EXPECT_NE(books_sim::CheckMessages({status}, fresh), "");
}

TEST(BooksChecks, TheClientMustHearTheFaultItsStepMet) {
    StepResult step;
    step.sentRequest = true;
    // refused accepts only its own code, SIME912; silent accepts an error but no success;
    // restarted accepts either, as the cases below show.
    const ArmedFault refused{"refuse", Expect::RefusedWithCode, "SIME912"};
    const ArmedFault silent{"silent", Expect::NoAnswerError, ""};
    const ArmedFault restarted{"restart", Expect::AnyAnswer, ""};
    struct Case {
        const char* answer;
        const ArmedFault& fault;
        bool holds;
    };
    const Case cases[] = {
        {R"({"result":false,"errorCode":"SIME912"})", refused, true},
        {R"({"result":false,"errorCode":"KRMYE042"})", refused, false},
        {R"({"result":true})", refused, false},
        {R"({"result":false,"errorCode":"KRMYE042"})", silent, true},
        {R"({"result":true})", silent, false},
        {R"({"result":false,"errorCode":"KRMYE042"})", restarted, true},
        {R"({"result":true})", restarted, true},
    };
    for (const Case& c : cases) {
        step.result = nlohmann::json::parse(c.answer);
        // An empty text from CheckAnswer means the answer fits the fault, so it must be empty
        // exactly where holds is true.
        EXPECT_EQ(books_sim::CheckAnswer(step, c.fault).empty(), c.holds) << c.answer;
    }
    // Even where any answer will do, having none for a request that was sent is a finding.
    step.result.reset();
    EXPECT_NE(books_sim::CheckAnswer(step, ArmedFault{}), "");  // no answer at all
    EXPECT_NE(books_sim::CheckAnswer(step, restarted), "");
}

}  // namespace
