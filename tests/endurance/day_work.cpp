/*
 * Carries out the operations of a terminal's day against the service, playing both the staff or
 * customer who sends requests and the hand that puts money into the simulated unit. Each operation
 * returns an empty string on success or a text naming the step that failed, and stops at that
 * step. The usual path is a start request, money inserted, a confirming request, then a wait for
 * the finished notice, with the id from the start answer tying the steps together. Payment cycles
 * also pass lastChange_ on to each other, so they depend on running in sequence; BooksBalance
 * compares the totals once the work is done.
 */
#include "endurance/day_work.h"

#include <fmt/core.h>

#include <algorithm>
#include <chrono>

#include "domain/money.h"
#include "simulation/books_checks.h"
#include "support/timing.h"

namespace day_run {

namespace {

using namespace std::chrono_literals;

// The failure texts below spell out "10 s", so they have to change along with this value.
constexpr auto kAnswerBound = 10s;
constexpr int64_t kExchangePattern = 1;  // one denomination for another
constexpr int64_t kExchangePayoutSide = 2;
constexpr int64_t kNotesCollected = 30;

// No answer, an answer without a result and a result of false all count as failure.
bool succeeded(const std::optional<nlohmann::json>& result) {
    return result && result->value("result", false);
}

std::string describe(const std::optional<nlohmann::json>& result) {
    return result ? result->dump() : "no answer within 10 s";
}

// Integer division drops the last digit: 387 becomes 380.
int64_t roundedTo10(int64_t yen) {
    return yen / 10 * 10;
}

}  // namespace

// The values are positional, in the order ShareOf uses: cycles, exchanges, replenishments,
// collections, reports.
DayPlan FullDay() {
    return DayPlan{1000, 50, 10, 10, 10};
}

DayPlan ShareOf(const DayPlan& day, int fraction) {
    // The inner max prevents a division by zero, the outer one keeps at least one of each kind of
    // work. A fraction of 10 gives 100 cycles, 5 exchanges and one each of the rest; 1000 gives
    // one of everything.
    const auto share = [fraction](int n) { return std::max(1, n / std::max(1, fraction)); };
    return DayPlan{share(day.cycles), share(day.exchanges), share(day.replenishments),
                   share(day.collections), share(day.reports)};
}

std::optional<nlohmann::json> DayWork::request(const std::string& operation, Json body) {
    return f_.Request(operation, std::move(body), kAnswerBound);
}

// Needs an intake opened by an earlier request. It returns only once the service has shown the
// exact total, so the callers' confirming request cannot overtake the counting.
std::string DayWork::insert(const CountTbl10& pieces, int64_t yen) {
    if (!f_.Sim().InsertMoney(pieces)) return "the unit has no open intake for the money";
    // The default of -1 keeps a notice without an amount from matching.
    const auto shown = f_.WaitNotice(
        "notice_indata", [yen](const Json& n) { return n.value("amount", int64_t{-1}) == yen; },
        kAnswerBound);
    return shown ? "" : fmt::format("the intake never showed {} yen", yen);
}

// An empty cashControlId accepts the notice of any operation; otherwise the id has to match, so
// that another operation's end is not taken for this one. A notice without statusAction counts as
// finished.
std::string DayWork::finished(const std::string& notice, const std::string& cashControlId,
                              const char* what) {
    const auto done = f_.WaitNotice(
        notice,
        [&](const Json& n) {
            return !n.value("statusAction", false) &&
                   (cashControlId.empty() || n.value("cashControlId", "") == cashControlId);
        },
        kAnswerBound);
    return done ? "" : fmt::format("{}: no finished {} within 10 s", what, notice);
}

// Even cycles: the customer pays 2,000 yen in notes and gets coins back. Odd cycles: the
// customer pays with a note and the coins the last one got, and gets 10 yen back.
std::string DayWork::PaymentCycle(int index) {
    f_.Observer().Clear();  // the observer keeps what it sees: a day would pile it up
    CountTbl10 pieces{};
    pieces[domain::kIndex1000] = 1;
    int64_t change = 10;
    const int64_t lastCoins = domain::Amount(lastChange_);
    // An odd cycle falls back to two notes when the last change is under 20 yen, for instance when
    // the previous plan was empty.
    if (index % 2 == 0 || lastCoins < 20) {
        pieces[domain::kIndex1000] = 2;
        // The price above 1,000 yen varies with the index, and the change stays between 20 and 980
        // yen, so it never needs a note. Cycle 0 gives 1000 - 20 = 980; cycle 2 gives 20 + 740 =
        // 760 and so 240 back, which cycle 3 then pays in with its note.
        change = 1000 - roundedTo10(20 + (index * 370) % 970);
    } else {
        for (int k = domain::kIndex500; k < domain::kDenominationCount; ++k)
            pieces[k] = lastChange_[k];
    }
    const int64_t paid = domain::Amount(pieces);

    const auto started = request("pay_cash", Json{{"statusMode", 1}, {"targetDevice", 0}});
    if (!succeeded(started)) return "the payment did not start: " + describe(started);
    const std::string id = started->value("cashControlId", "");
    std::string failure = insert(pieces, paid);
    if (!failure.empty()) return failure;
    const auto confirmed =
        request("pay_cash", Json{{"statusMode", 2}, {"targetDevice", 0}, {"cashControlId", id}});
    if (!succeeded(confirmed)) return "the payment was not confirmed: " + describe(confirmed);
    // The deposit has to be finished before the payment is ended with statusMode 3.
    failure = finished("notice_indata", id, "the payment's deposit");
    if (!failure.empty()) return failure;
    const auto ended =
        request("pay_cash", Json{{"statusMode", 3}, {"targetDevice", 0}, {"cashControlId", id}});
    if (!succeeded(ended)) return "the payment did not end: " + describe(ended);

    const auto paidOut = request("out_cash", Json{{"statusMode", 1}, {"outData", change}});
    if (!succeeded(paidOut))
        return fmt::format("no change of {} yen: {}", change, describe(paidOut));
    const std::string payoutId = paidOut->value("cashControlId", "");
    // An answer can report success and still carry this id, which is taken here as a payout that
    // did not happen; succeeded alone would miss it.
    if (payoutId == "OutCash_1")
        return fmt::format("the unit could not give {} yen change: {}", change, paidOut->dump());
    const auto plan = paidOut->value("paymentPlanCountTbl", std::vector<int64_t>{});
    // Cleared first, so that a plan shorter than the table leaves zeros and not coins of an
    // earlier cycle; the min keeps a longer plan from writing past the end.
    lastChange_ = {};
    std::copy_n(plan.begin(), std::min(plan.size(), lastChange_.size()), lastChange_.begin());
    return finished("notice_outdata", payoutId, "the change");
}

std::string DayWork::Exchange() {
    f_.Observer().Clear();
    // Both requests are built from this copy, so the confirmation carries the same device and
    // pattern as the start.
    const Json base{{"targetDevice", 0}, {"exchangePattern", kExchangePattern}};
    Json start = base;
    start["statusMode"] = 1;
    const auto started = request("money_exchange", start);
    if (!succeeded(started)) return "the exchange did not start: " + describe(started);
    CountTbl10 note{};
    note[domain::kIndex10000] = 1;
    std::string failure = insert(note, 10000);
    if (!failure.empty()) return failure;
    Json confirm = base;
    confirm["statusMode"] = 2;
    confirm["cashControlId"] = started->value("cashControlId", "");
    const auto confirmed = request("money_exchange", confirm);
    if (!succeeded(confirmed)) return "the exchange was not confirmed: " + describe(confirmed);
    // An exchange has an intake and a payout. Checking the side keeps a finished notice of the
    // other side, or one without inOutType, from ending the wait early.
    const auto paid = f_.WaitNotice(
        "notice_status_exchange",
        [](const Json& n) {
            return !n.value("statusAction", false) &&
                   n.value("inOutType", int64_t{0}) == kExchangePayoutSide;
        },
        kAnswerBound);
    return paid ? "" : "the exchange's payout never finished";
}

std::string DayWork::Replenishment() {
    f_.Observer().Clear();
    // Start and confirmation differ only in the mode and the id, which is empty at the start
    // because the service hands it out in its answer.
    const auto body = [](int64_t statusMode, const std::string& id) {
        return Json{{"statusMode", statusMode},
                    {"cashControlId", id},
                    {"modeOperation", 1},
                    {"countClear", true},
                    {"targetDevice", 0}};
    };
    const auto started = request("money_add_replenish", body(1, ""));
    if (!succeeded(started)) return "the replenishment did not start: " + describe(started);
    const std::string id = started->value("cashControlId", "");
    // What a day's change takes most: 100- and 10-yen coins.
    CountTbl10 coins{};
    // 5,000 + 4,000 + 500 + 400 = 9,900 yen; insert gets the sum from Amount, so the counts can
    // change without a second edit.
    coins[domain::kIndex500] = 10;
    coins[domain::kIndex500 + 1] = 40;
    coins[domain::kIndex500 + 2] = 10;
    coins[domain::kIndex500 + 3] = 40;
    std::string failure = insert(coins, domain::Amount(coins));
    if (!failure.empty()) return failure;
    const auto confirmed = request("money_add_replenish", body(2, id));
    if (!succeeded(confirmed)) return "the replenishment was not confirmed: " + describe(confirmed);
    return finished("notice_indata", id, "the replenishment");
}

// Checks only the answer and waits for no notice, unlike the first step in Collection.
std::string DayWork::collectStep(int64_t outType, int64_t statusMode, const Json& cashTbl) {
    const auto result = request("money_collect", Json{{"collectMode", 0},
                                                      {"outType", outType},
                                                      {"statusMode", statusMode},
                                                      {"salesAmount", 0},
                                                      {"cashTbl", cashTbl},
                                                      {"cashControlId", "COLLECT"}});
    if (succeeded(result)) return "";
    return fmt::format("the collection's step {}/{} failed: {}", outType, statusMode,
                       describe(result));
}

std::string DayWork::Collection() {
    f_.Observer().Clear();
    std::vector<int64_t> cashTbl(16, 0);
    // Never asks for more notes than the unit holds: with 12 in stock it collects 12, with 50 it
    // collects 30.
    cashTbl[domain::kIndex1000] =
        std::min<int64_t>(kNotesCollected, f_.Sim().Stock()[domain::kIndex1000]);
    const auto paying = request("money_collect", Json{{"collectMode", 0},
                                                      {"outType", 0},
                                                      {"statusMode", 1},
                                                      {"salesAmount", 0},
                                                      {"cashTbl", cashTbl},
                                                      {"cashControlId", "COLLECT"}});
    if (!succeeded(paying)) return "the collection did not start: " + describe(paying);
    // Waits for the id in the answer, not for the "COLLECT" sent in the request.
    std::string failure =
        finished("notice_collectdata", paying->value("cashControlId", ""), "the collection");
    // For each outType mode 1 comes before mode 0, so the four steps run 0/1, 0/0, 1/1, 1/0, all
    // with the same table. A failure skips the steps after it.
    if (failure.empty()) failure = collectStep(0, 0, cashTbl);
    if (failure.empty()) failure = collectStep(1, 1, cashTbl);
    if (failure.empty()) failure = collectStep(1, 0, cashTbl);
    return failure;
}

// The cash count and the summary, as the staff print them at a shift's end.
std::string DayWork::Reports() {
    f_.Observer().Clear();
    // Each call prints both reports, so ten report events ask for twenty prints; the first failure
    // ends the call.
    for (const int64_t reportId : {1, 18}) {
        const auto printed =
            request("print_report", Json{{"reportId", reportId}, {"filePath", ""}});
        if (!succeeded(printed))
            return fmt::format("report {} was not printed: {}", reportId, describe(printed));
    }
    return "";
}

std::string DayWork::BooksBalance() {
    auto& sim = f_.Sim();
    // Polled because the service's last report can lag behind the unit's stock for a moment. An
    // empty text from CheckCashOnHand means that the two agree.
    const bool balanced = testing_support::Eventually(
        [&] { return books_sim::CheckCashOnHand(sim.LastReportedSortInfo(), sim.Stock()).empty(); },
        kAnswerBound);
    // The check runs again to get its text. Should the books agree by then, the prefix still keeps
    // the result from being empty, so it stays a failure.
    return balanced ? ""
                    : "books off: " +
                          books_sim::CheckCashOnHand(sim.LastReportedSortInfo(), sim.Stock());
}

}  // namespace day_run
