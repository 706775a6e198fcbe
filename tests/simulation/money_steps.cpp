#include "simulation/money_steps.h"

#include <fmt/core.h>

#include <algorithm>

#include "domain/money.h"
#include "simulation/books_checks.h"
#include "support/timing.h"
#include "usecases/safe_info_manager.h"

namespace books_sim {

namespace {

using namespace std::chrono_literals;

constexpr auto kAnswerBound = 10s;
// The exchange's payout side is over: the exchange status closes on the payout.
constexpr int64_t kExchangePayoutSide = 2;
// How often a collection's notes stay at the outlet, and for how long at most (the step
// waits 10 s for the collection's report, which comes once they are taken).
constexpr int kNotesAtOutletPercent = 25;
constexpr int64_t kNotesAtOutletMaxSeconds = 4;
// How often the staff stop the payout while its notes still wait at the outlet.
constexpr int kStopAtOutletPercent = 40;
// How often the unit names the collect phase with the collection's payout id.
constexpr int kCollectUnderPayoutIdPercent = 40;

bool intakeOf(SimulationRun& run, IntakeKind kind) {
    return !run.Client().intakeId.empty() && run.Client().intakeKind == kind;
}

bool collectionAt(SimulationRun& run, int phase) {
    return run.Client().collectMode >= 0 && run.Client().collectPhase == phase;
}

std::string outletText(int64_t seconds) {
    return seconds > 0 ? fmt::format(", notes at the outlet {} s", seconds) : "";
}

bool unanswered(const std::optional<Json>& result) {
    return !result || result->value("errorCode", "") == "KRMYE042";
}

template <class Table>
std::string tableText(const Table& table) {
    std::string text;
    for (const auto count : table) text += (text.empty() ? "" : " ") + std::to_string(count);
    return "[" + text + "]";
}

CountTbl26 countsFrom(const Json& body, const char* key) {
    CountTbl26 counts{};
    if (!body.contains(key) || !body[key].is_array()) return counts;
    const Json& array = body[key];
    for (std::size_t i = 0; i < counts.size() && i < array.size(); ++i)
        counts[i] = array[i].is_number_integer() ? array[i].get<int64_t>() : 0;
    return counts;
}

// The intake is opened by the operation's start request.
StepResult intakeStart(SimulationRun& run, const std::string& operation, Json body, IntakeKind kind,
                       std::string detail) {
    StepResult step = RequestStep(run, operation, std::move(body), std::move(detail), nullptr);
    if (Succeeded(step.result)) {
        ClientState& client = run.Client();
        client.intakeId = step.result->value("cashControlId", "");
        client.intakeKind = kind;
        client.heldYen = 0;
        client.heldKnown = true;
    }
    return step;
}

// A confirm or cancel closes the intake for the client once the unit took it on.
void intakeClosed(SimulationRun& run, const StepResult& step) {
    if (Succeeded(step.result)) {
        run.Client().intakeId.clear();
        run.Client().heldYen = 0;
    } else if (unanswered(step.result)) {
        run.Client().heldKnown = false;
    }
}

std::string intakeDetail(SimulationRun& run, const char* what) {
    return fmt::format("{} {} holding {} yen", what, run.Client().intakeId, run.Client().heldYen);
}

// Pieces the unit holds in its main or spare stock (16-entry table), at most a few of each.
CountTbl16 drawHeldPieces(SeededDraw& draw, const CountTbl26& stock) {
    CountTbl16 pieces{};
    const int kinds = static_cast<int>(draw.Between(1, 2));
    for (int k = 0; k < kinds; ++k) {
        const auto at = draw.Below(pieces.size());
        pieces[at] = std::min<int64_t>(stock[at], draw.Between(1, 3));
    }
    return pieces;
}

// Cash on hand in the last safe report is what the unit holds, once a report newer than
// `reportsBefore` came.
std::string ownReportMatches(SimulationRun& run, std::size_t reportsBefore, const char* what) {
    auto& sim = run.Sim();
    const bool matched = testing_support::Eventually(
        [&] {
            return sim.ReportCount() > reportsBefore &&
                   CheckCashOnHand(sim.LastReportedSortInfo(), sim.Stock()).empty();
        },
        kAnswerBound);
    if (matched) return "";
    if (sim.ReportCount() <= reportsBefore) return fmt::format("{}: no safe report", what);
    return fmt::format("{}: books off in its own safe report: {}", what,
                       CheckCashOnHand(sim.LastReportedSortInfo(), sim.Stock()));
}

// Every step of a collection names the same counts and sales money.
Json collectBody(SimulationRun& run, int64_t outType, int64_t statusMode) {
    return Json{{"collectMode", run.Client().collectMode},
                {"outType", outType},
                {"statusMode", statusMode},
                {"salesAmount", run.Client().collectSales},
                {"cashTbl", run.Client().collectTbl},
                {"cashControlId", "COLLECT"}};
}

}  // namespace

bool ExchangeIntakeOpen(SimulationRun& run) {
    return intakeOf(run, IntakeKind::Exchange);
}
bool ReplenishIntakeOpen(SimulationRun& run) {
    return intakeOf(run, IntakeKind::Replenish);
}
bool InitIntakeOpen(SimulationRun& run) {
    return intakeOf(run, IntakeKind::Init);
}
bool CollectionPaying(SimulationRun& run) {
    return collectionAt(run, 1);
}
bool CollectionPayoutStopped(SimulationRun& run) {
    return collectionAt(run, 2);
}
bool CollectionCollecting(SimulationRun& run) {
    return collectionAt(run, 3);
}

// ---- money exchange

StepResult ExchangeStart(SimulationRun& run) {
    const int64_t pattern = static_cast<int64_t>(run.Draw().Below(4));
    StepResult step =
        intakeStart(run, "money_exchange",
                    Json{{"statusMode", 1}, {"targetDevice", 0}, {"exchangePattern", pattern}},
                    IntakeKind::Exchange, fmt::format("pattern {}", pattern));
    run.Client().exchangePattern = pattern;
    return step;
}

// After the confirm the exchange runs to its end by itself: deposit counted, exchange paid
// out, its status closed on the payout side.
StepResult ExchangeConfirm(SimulationRun& run) {
    const int64_t pattern = run.Client().exchangePattern;
    Json body{{"statusMode", 2},
              {"targetDevice", 0},
              {"exchangePattern", pattern},
              {"cashControlId", run.Client().intakeId}};
    std::string detail = intakeDetail(run, "confirm");
    bool nothingToPay = false;
    if (pattern == 3) {
        // The client's own counts of smaller pieces (1000 yen down), not always worth the
        // deposit; sometimes none at all.
        std::vector<int64_t> plan(16, 0);
        if (!run.Draw().Percent(15)) {
            const CountTbl10 pieces = DrawPieces(run.Draw());
            for (int k = 0; k < domain::kDenominationCount; ++k)
                plan[std::max(k, domain::kIndex1000)] += pieces[k];
        }
        body["paymentPlanTbl"] = plan;
        detail += " plan " + tableText(plan);
        nothingToPay = std::all_of(plan.begin(), plan.end(), [](int64_t c) { return c == 0; });
    }
    StepResult step =
        RequestStep(run, "money_exchange", std::move(body), detail, "notice_status_exchange");
    // Nothing to pay: the exchange closes on its deposit side, with no payout at all.
    if (!nothingToPay) {
        step.finishAlso = [](const Json& n) {
            return n.value("inOutType", int64_t{0}) == kExchangePayoutSide;
        };
    }
    intakeClosed(run, step);
    return step;
}

StepResult ExchangeCancel(SimulationRun& run) {
    StepResult step = RequestStep(run, "money_exchange",
                                  Json{{"statusMode", 0},
                                       {"targetDevice", 0},
                                       {"exchangePattern", run.Client().exchangePattern},
                                       {"cashControlId", run.Client().intakeId}},
                                  intakeDetail(run, "cancel"), "notice_status_exchange");
    // The unit's return closes the exchange, on its payout side.
    step.finishId.clear();
    step.finishAlso = [](const Json& n) {
        return n.value("inOutType", int64_t{0}) == kExchangePayoutSide;
    };
    intakeClosed(run, step);
    return step;
}

// ---- additional replenishment

Json replenishBody(int64_t statusMode, const std::string& id) {
    return Json{{"statusMode", statusMode},
                {"cashControlId", id},
                {"modeOperation", 1},
                {"countClear", true},
                {"targetDevice", 0}};
}

StepResult ReplenishStart(SimulationRun& run) {
    return intakeStart(run, "money_add_replenish", replenishBody(1, ""), IntakeKind::Replenish, "");
}

StepResult ReplenishConfirm(SimulationRun& run) {
    StepResult step =
        RequestStep(run, "money_add_replenish", replenishBody(2, run.Client().intakeId),
                    intakeDetail(run, "confirm"), "notice_indata");
    intakeClosed(run, step);
    return step;
}

// A cancel ends with its answer: the money given back is shown by no notice of its own.
StepResult ReplenishCancel(SimulationRun& run) {
    StepResult step =
        RequestStep(run, "money_add_replenish", replenishBody(0, run.Client().intakeId),
                    intakeDetail(run, "cancel"), nullptr);
    intakeClosed(run, step);
    return step;
}

// ---- money initialisation

Json initBody(int64_t statusMode, const std::string& id, bool countClear) {
    return Json{{"statusMode", statusMode}, {"cashControlId", id}, {"modeOperation", 1},
                {"countClear", countClear}, {"targetDevice", 0},   {"cashTbl", Json::array()}};
}

StepResult InitStart(SimulationRun& run) {
    const bool countClear = run.Draw().Percent(50);
    return intakeStart(run, "money_init", initBody(1, "", countClear), IntakeKind::Init,
                       fmt::format("countClear {}", countClear));
}

// Answered twice by design: at once, and when the unit answered the confirm (or failed to).
// The second answer is the one that tells the client what the unit did.
StepResult InitConfirm(SimulationRun& run) {
    Json body = initBody(2, run.Client().intakeId, true);
    body["requestInfo"] = run.Fixture().NewHeader();
    const std::string requestId = body["requestInfo"].value("requestId", "");
    run.AllowResults(requestId, 2);
    StepResult step;
    step.sentRequest = true;
    step.detail = intakeDetail(run, "confirm");
    const std::string topic =
        std::string(testing_support::ServiceFixture::kMoneyPrefix) + "result_money_init";
    if (!run.Fixture().Observer().Publish(
            std::string(testing_support::ServiceFixture::kMoneyPrefix) + "request_money_init",
            body.dump())) {
        step.failure = "the confirm could not be published";
        return step;
    }
    std::vector<Json> answers;
    testing_support::Eventually(
        [&] {
            answers.clear();
            for (const auto& m : run.Fixture().Observer().Messages()) {
                if (m.topic != topic) continue;
                const Json answer = Json::parse(m.body, nullptr, false);
                if (answer.is_object() && answer.contains("requestInfo") &&
                    answer["requestInfo"].is_object() &&
                    answer["requestInfo"].value("requestId", "") == requestId)
                    answers.push_back(answer);
            }
            return answers.size() >= 2;
        },
        kAnswerBound);
    if (answers.size() == 2) step.result = answers[1];
    step.detail += fmt::format(": {} answer(s), last {}", answers.size(), Describe(step.result));
    if (Succeeded(step.result)) {
        step.finishNotice = "notice_indata";
        step.finishId = run.Client().intakeId;
    }
    intakeClosed(run, step);
    return step;
}

// Answered at once, before the unit is asked.
StepResult InitCancel(SimulationRun& run) {
    StepResult step = RequestStep(run, "money_init", initBody(0, run.Client().intakeId, true),
                                  intakeDetail(run, "cancel"), nullptr);
    // Whatever the unit made of it, the client is done with the intake; a unit that did not
    // cancel still holds the money for the next intake's start to find.
    if (step.result) {
        run.Client().intakeId.clear();
        run.Client().heldYen = 0;
    }
    return step;
}

// No device work: cash on hand becomes the initial reserve (sort type 2), as the safe report
// that follows shows.
StepResult InitUpdate(SimulationRun& run) {
    const bool quiet = run.Quiet();
    const std::size_t reports = run.Sim().ReportCount();
    StepResult step = RequestStep(run, "money_init", initBody(3, "X", true), "", nullptr);
    if (!Succeeded(step.result) || !quiet) return step;
    const auto sorts = ReportAfter(run, reports);
    if (!sorts) {
        step.failure = "no safe report after the initialisation update";
    } else if (const std::string differs = InitialReserveDiffers(*sorts); !differs.empty()) {
        step.failure = "after an initialisation update the " + differs;
    }
    return step;
}

// ---- collection

// Middle (0), all (1), sales money (2) or middle and sales (4) collection of pieces the unit
// holds; sometimes nothing at all, or the whole main and spare stock.
StepResult CollectPayoutStart(SimulationRun& run) {
    static constexpr int64_t kModes[] = {0, 1, 2, 4};
    SeededDraw& draw = run.Draw();
    const int64_t mode = kModes[draw.Below(4)];
    const CountTbl26 stock = run.Sim().Stock();
    CountTbl16 pieces{};
    if (mode == 1 && draw.Percent(30))
        pieces = domain::ToCountTbl16(stock);
    else if (!draw.Percent(10))
        pieces = drawHeldPieces(draw, stock);
    const int64_t worth = domain::Amount(pieces);
    int64_t sales = 0;
    if (mode == 2) sales = worth + (draw.Percent(30) ? 1000 * draw.Between(0, 3) : 0);
    if (mode == 4) sales = draw.Percent(20) ? 0 : draw.Between(1, std::max<int64_t>(1, worth));

    // The staff leave the notes at the outlet for a while: the collection's record waits, and
    // its report still comes within the step's wait.
    const int64_t outletSeconds =
        draw.Percent(kNotesAtOutletPercent) ? draw.Between(1, kNotesAtOutletMaxSeconds) : 0;
    if (outletSeconds > 0) run.Sim().LeaveNotesAtOutlet(std::chrono::seconds(outletSeconds));
    // The stop then comes before the payout's end is published, which still ends the payout.
    const bool stopAtOutlet = outletSeconds > 0 && draw.Percent(kStopAtOutletPercent);

    ClientState& client = run.Client();
    client.collectMode = mode;
    client.collectTbl.assign(pieces.begin(), pieces.end());
    client.collectSales = sales;
    const std::size_t reports = run.Sim().ReportCount();
    const bool quiet = run.Quiet();
    StepResult step =
        RequestStep(run, "money_collect", collectBody(run, 0, 1),
                    fmt::format("mode {} {} sales {}{}{}", mode, tableText(pieces), sales,
                                outletText(outletSeconds), stopAtOutlet ? ", stopped at once" : ""),
                    nullptr);
    // Nothing went to the unit when there was nothing to take; a refused start began
    // nothing; otherwise the staff go on with the collection.
    const bool sentToUnit = step.result && !step.result->value("cashControlId", "").empty();
    const bool refused =
        step.result && !step.result->value("result", false) && !unanswered(step.result);
    if ((Succeeded(step.result) && !sentToUnit) || refused) {
        client.collectMode = -1;
        return step;
    }
    client.collectPhase = 1;
    if (!sentToUnit || stopAtOutlet) return step;
    step.finishNotice = "notice_collectdata";
    // The collection's own safe report already shows the unit less what it paid out.
    if (quiet) step.failure = ownReportMatches(run, reports, "the collection's payout");
    return step;
}

StepResult CollectPayoutStop(SimulationRun& run) {
    const int64_t mode = run.Client().collectMode;
    StepResult step = RequestStep(run, "money_collect", collectBody(run, 0, 0),
                                  fmt::format("mode {} payout stop", mode), nullptr);
    // The sales collections have no collect phase.
    const bool withCollectPhase = mode == 0 || mode == 1;
    run.Client().collectPhase = 2;
    if (!withCollectPhase) run.Client().collectMode = -1;
    return step;
}

StepResult CollectCollectStart(SimulationRun& run) {
    // Some units name the collect phase with the collection's payout id.
    const bool underPayoutId = run.Draw().Percent(kCollectUnderPayoutIdPercent);
    if (underPayoutId) run.Sim().CollectUnderPayoutId();
    const std::size_t reports = run.Sim().ReportCount();
    const bool quiet = run.Quiet();
    StepResult step = RequestStep(run, "money_collect", collectBody(run, 1, 1),
                                  fmt::format("mode {} collect start{}", run.Client().collectMode,
                                              underPayoutId ? " under the payout's id" : ""),
                                  nullptr);
    run.Client().collectPhase = 3;
    // The overflow box went out: the safe report says so.
    if (quiet && Succeeded(step.result))
        step.failure = ownReportMatches(run, reports, "the collection's collect phase");
    return step;
}

StepResult CollectCollectStop(SimulationRun& run) {
    StepResult step =
        RequestStep(run, "money_collect", collectBody(run, 1, 0),
                    fmt::format("mode {} collect stop", run.Client().collectMode), nullptr);
    run.Client().collectMode = -1;
    run.Client().collectPhase = 0;
    return step;
}

StepResult NextCollectionStep(SimulationRun& run) {
    switch (run.Client().collectPhase) {
        case 1:
            return CollectPayoutStop(run);
        case 2:
            return CollectCollectStart(run);
        default:
            return CollectCollectStop(run);
    }
}

// ---- set amount and coin cassette

// The unit's counts with one or two entries moved by a few pieces (never below zero), or
// sometimes the unit's counts as they are (nothing is sent then).
StepResult SetAmount(SimulationRun& run) {
    SeededDraw& draw = run.Draw();
    const int64_t mode = static_cast<int64_t>(draw.Below(4));
    const CountTbl26 stock = run.Sim().Stock();
    CountTbl26 counts = stock;
    if (!draw.Percent(20)) {
        const int changes = static_cast<int>(draw.Between(1, 2));
        for (int c = 0; c < changes; ++c) {
            const auto at = draw.Below(counts.size());
            counts[at] = std::max<int64_t>(0, counts[at] + draw.Between(-3, 3));
        }
    }
    StepResult step =
        RequestStep(run, "set_amount",
                    Json{{"operationMode", mode},
                         {"cashControlId", "SETAMOUNT"},
                         {"cashTbl", std::vector<int64_t>(counts.begin(), counts.end())}},
                    fmt::format("mode {} {}", mode, tableText(counts)), "notice_amount");
    step.finishId.clear();  // the amount notice names no operation
    // Counts the unit already holds go nowhere: no device request for a fault to meet.
    step.deviceUntouched = counts == stock;
    if (Succeeded(step.result) && run.Sim().Stock() != counts)
        step.failure = fmt::format("a set amount answered true but the unit holds {}, not {}",
                                   tableText(run.Sim().Stock()), tableText(counts));
    return step;
}

// Answered at once with the before and after counts; the after counts reach the unit
// through a set amount of its own.
StepResult CoinCassette(SimulationRun& run) {
    SeededDraw& draw = run.Draw();
    const int64_t cassette = draw.Between(1, 3);
    const int64_t mode = draw.Between(1, 3);
    std::vector<int64_t> put(26, 0);
    if (mode == 3) {
        for (int k = domain::kFirstCoinIndex; k < domain::kDenominationCount; ++k)
            if (draw.Percent(40)) put[k] = draw.Between(1, 20);
    }
    const bool quiet = run.Quiet();
    const CountTbl26 stock = run.Sim().Stock();
    const std::size_t setAmountsBefore = run.Sim().ReceivedCount("request_set_amount");
    StepResult step =
        RequestStep(run, "coincassette_control",
                    Json{{"coinCassette", cassette}, {"controlMode", mode}, {"amountCount", put}},
                    fmt::format("cassette {} mode {}", cassette, mode), nullptr);
    if (!Succeeded(step.result)) return step;
    const CountTbl26 before = countsFrom(*step.result, "beforeExCountTbl");
    const CountTbl26 after = countsFrom(*step.result, "afterExCountTbl");
    const CountTbl26 difference = countsFrom(*step.result, "differenceExCountTbl");
    for (std::size_t i = 0; i < difference.size(); ++i) {
        if (difference[i] != after[i] - before[i]) {
            step.failure = "the difference is not after - before: " + step.result->dump();
            return step;
        }
    }
    if (step.result->value("differenceTotalAmount", int64_t{-1}) != domain::Amount(difference)) {
        step.failure =
            "differenceTotalAmount is not the difference's worth: " + step.result->dump();
        return step;
    }
    // The books the run starts from are the unit's.
    if (quiet && before != stock) {
        step.failure = fmt::format("the before counts {} are not the unit's {}", tableText(before),
                                   tableText(stock));
        return step;
    }
    step.detail += " after " + tableText(after);
    // The run goes on after the answer: a client lets its set amount reach the unit before
    // its next operation, which would otherwise run beside it.
    testing_support::Eventually(
        [&] { return run.Sim().ReceivedCount("request_set_amount") > setAmountsBefore; },
        kAnswerBound);
    if (!quiet) return step;
    // The set amount of the run applies the after counts (unless its request met a fault:
    // the step's checks then leave it to the books).
    step.finishNotice = "notice_amount";
    step.finishAlso = [&run, after](const Json&) { return run.Sim().Stock() == after; };
    return step;
}

}  // namespace books_sim
