/*
 * Supplies the two tables a run draws from and the code behind many of their rows: payment
 * intakes, payouts, injected notices and device faults. The run picks an open operation by weight,
 * may arm a fault on one of its device requests, and only then calls the step. A step usually
 * sends its request through RequestStep and returns what the run should check or wait for. The
 * intake steps also update ClientState, which decides what is open next. Code that leaves peer
 * traffic on its way announces it through ExpectTrafficUntil, so that the books are not read too
 * early.
 */
#include "simulation/simulation_steps.h"

#include <fmt/core.h>
#include <fmt/format.h>

#include <thread>

#include "domain/cashctl_messages.h"
#include "domain/money.h"
#include "simulation/money_steps.h"
#include "simulation/report_control_steps.h"
#include "support/timing.h"
#include "usecases/safe_info_manager.h"
#include "usecases/unit_admission.h"

namespace books_sim {

namespace {

using namespace std::chrono_literals;

// The service gives a device request 5 s; a late answer comes after that.
constexpr auto kLateAtLeast = 5500ms;
// Below(1500) adds 0 to 1499, so the delay is 5500 to 6999 ms.
constexpr auto kLateSpread = 1500;  // ms beyond kLateAtLeast
// An answer the reply's notices overtake: well within the peer time-out.
constexpr auto kAfterNoticesAtLeast = 100ms;
// Gives delays of 100 to 499 ms.
constexpr auto kAfterNoticesSpread = 400;  // ms beyond kAfterNoticesAtLeast
// A late answer's notices follow it a few simulator steps later.
constexpr auto kNoticesAfterAnswer = 1s;
// The service's peer time-out (5 s) from a request sent within the step, and a margin.
constexpr auto kServiceGivesUp = 7s;
// Time for the service to take an injected notice before the books are read.
constexpr auto kInjectedSettles = 500ms;

// A progress notice with money the unit never handled, under an id it never issued.
template <class Notice>
Notice strayNotice(SeededDraw& draw, int64_t code) {
    Notice notice;
    // Padded to six digits: a draw of 42 gives STRAY000042.
    notice.CashControlId = fmt::format("STRAY{:06d}", draw.Below(1000000));
    notice.CoinStatusCode = code;
    notice.BillStatusCode = code;
    const CountTbl10 pieces = DrawPieces(draw);
    // The drawn pieces fill the first ten entries of the long table. The short table and the
    // amount are then derived from it, so the notice agrees with itself and only its id gives it
    // away.
    std::copy(pieces.begin(), pieces.end(), notice.ExCountTbl.begin());
    notice.CountTbl = domain::ToCountTbl10(notice.ExCountTbl);
    notice.Amount = domain::Amount(notice.ExCountTbl);
    return notice;
}

// ---- availability

bool idle(SimulationRun& run) {
    // An open intake or a collection in progress both rule this out.
    return run.Client().Idle();
}
bool payIntakeOpen(SimulationRun& run) {
    return !run.Client().intakeId.empty() && run.Client().intakeKind == IntakeKind::Pay;
}
// Any kind of intake will do, since money can be inserted into each of them.
bool intakeOpen(SimulationRun& run) {
    return !run.Client().intakeId.empty();
}
// The run falls back on its first open row, so its list must not be empty; rows with this
// condition are open whatever the client is doing.
bool always(SimulationRun&) {
    return true;
}
// A restart loses what is in flight; the unit's late answers must not be among it.
bool quiet(SimulationRun& run) {
    return run.Quiet();
}
// Stopping the service drops what its peers send meanwhile.
bool idleAndQuiet(SimulationRun& run) {
    return idle(run) && quiet(run);
}

// ---- client operations

StepResult payStart(SimulationRun& run) {
    StepResult step =
        RequestStep(run, "pay_cash", Json{{"statusMode", 1}, {"targetDevice", 0}}, "", nullptr);
    // Only an answer of true opens the intake on the client's side; after a refusal or silence the
    // client state stays as it was.
    if (Succeeded(step.result)) {
        run.Client().intakeId = step.result->value("cashControlId", "");
        run.Client().intakeKind = IntakeKind::Pay;
        run.Client().heldYen = 0;
        run.Client().heldKnown = true;
    }
    return step;
}

// Common path of confirm (mode 2), cancel (mode 0) and end (mode 3). It keeps the client's idea of
// the held money in step with the answer but leaves intakeId alone, so an intake stays open after
// a confirm or cancel and can take more money. A null finishNotice means the run waits for no
// finishing notice.
StepResult intakeEnd(SimulationRun& run, int64_t statusMode, const char* what,
                     const char* finishNotice) {
    // Composed before the request, because a success sets heldYen to 0.
    const std::string detail =
        fmt::format("{} {} holding {} yen", what, run.Client().intakeId, run.Client().heldYen);
    StepResult step = RequestStep(
        run, "pay_cash", Json{{"statusMode", statusMode}, {"cashControlId", run.Client().intakeId}},
        detail, finishNotice);
    // The service may stay silent itself or answer with the code for a silent unit; in both cases
    // nobody knows whether the unit acted.
    const bool unanswered = !step.result || step.result->value("errorCode", "") == "KRMYE042";
    if (Succeeded(step.result)) {
        run.Client().heldYen = 0;
    } else if (unanswered && statusMode != 3) {
        // heldYen keeps its old figure but no longer counts as known; payStart makes it known
        // again. A plain refusal changes neither field. The end step is left out because its
        // callers drop the intake on any answer.
        run.Client().heldKnown = false;
    }
    return step;
}

StepResult payConfirm(SimulationRun& run) {
    return intakeEnd(run, 2, "confirm", "notice_indata");
}
// Waits for notice_outdata, the notice that payouts finish with, where a confirm waits for
// notice_indata.
StepResult payCancel(SimulationRun& run) {
    return intakeEnd(run, 0, "cancel", "notice_outdata");
}
// What the intake still holds is kept, as by a confirm: the client waits for that deposit
// to finish.
StepResult payEnd(SimulationRun& run) {
    // Must be read before intakeEnd, which resets heldYen on success. With nothing held, or an
    // unknown amount, a deposit notice might never come, so none is waited for.
    const bool holding = run.Client().heldYen > 0 && run.Client().heldKnown;
    StepResult step = intakeEnd(run, 3, "end", holding ? "notice_indata" : nullptr);
    // The service frees the intake at its end step whatever the unit answered.
    if (step.result) run.Client().intakeId.clear();
    return step;
}

// The same, but the next step follows at once: the end's deposit notices arrive while the
// service runs the next operation.
StepResult payEndNextAtOnce(SimulationRun& run) {
    // No finishing notice is named, so the run does not wait for the deposit. The traffic bound
    // set next holds back the books check while those notices may still arrive.
    StepResult step = intakeEnd(run, 3, "end", nullptr);
    run.ExpectTrafficUntil(Clock::now() + kInjectedSettles);
    if (step.result) run.Client().intakeId.clear();
    return step;
}

// The step does not judge the answer itself; that is left to the run. With true as the answer, the
// run waits for the finished notice_outdata under the returned cashControlId.
StepResult payout(SimulationRun& run) {
    const int64_t yen = run.Draw().Between(1, 20000);
    return RequestStep(run, "out_cash", Json{{"statusMode", 1}, {"outData", yen}},
                       fmt::format("{} yen", yen), "notice_outdata");
}

// Differs from payout in its mode 2 and its lower limit of 5000 yen.
StepResult refundBalance(SimulationRun& run) {
    const int64_t yen = run.Draw().Between(1, 5000);
    return RequestStep(run, "out_cash", Json{{"statusMode", 2}, {"outData", yen}},
                       fmt::format("{} yen", yen), "notice_outdata");
}

// ---- peer events

StepResult strayOutNotice(SimulationRun& run) {
    // No request is sent, so step.result stays empty. The half second of expected traffic usually
    // makes the run skip the books check right after this step; a later check then shows whether
    // the service booked the stray money.
    const auto notice = strayNotice<OutStatus>(run.Draw(), 204);
    run.Sim().Inject(notice);
    run.ExpectTrafficUntil(Clock::now() + kInjectedSettles);
    StepResult step;
    step.detail = fmt::format("204/204 {} paid {} yen", notice.CashControlId, notice.Amount);
    return step;
}

// The deposit counterpart of strayOutNotice, with the same wait before the books are read.
StepResult strayInNotice(SimulationRun& run) {
    const auto notice = strayNotice<InStatus>(run.Draw(), 103);
    run.Sim().Inject(notice);
    run.ExpectTrafficUntil(Clock::now() + kInjectedSettles);
    StepResult step;
    step.detail = fmt::format("103/103 {} took {} yen", notice.CashControlId, notice.Amount);
    return step;
}

// A second client asks for a money operation while the payment's intake holds the unit: it is
// refused at once under its own header, and nothing of it reaches the unit.
StepResult secondClient(SimulationRun& run) {
    static const char* const kOperations[] = {"pay_cash", "out_cash", "money_exchange",
                                              "money_add_replenish", "money_init"};
    const char* operation = kOperations[run.Draw().Below(std::size(kOperations))];
    // Counts starts of both directions, since the drawn operation could reach the unit as an
    // intake or as a payout.
    const auto sentToUnit = [&] {
        return run.Sim().ReceivedCount("request_in_start") +
               run.Sim().ReceivedCount("request_out_start");
    };
    const std::size_t before = sentToUnit();
    // One body serves all five operations by carrying both outData and targetDevice. The client
    // state is not touched, so the first client's intake goes on.
    StepResult step =
        RequestStep(run, operation, Json{{"statusMode", 1}, {"outData", 100}, {"targetDevice", 0}},
                    fmt::format("second client {}", operation), nullptr);
    // The default true means that an answer without the result flag does not pass as a refusal.
    // The detail text must match as well, so a refusal for another reason fails the step.
    const bool refused = step.result && !step.result->value("result", true) &&
                         step.result->value("errorDetail", "") == kUnitBusyDetail;
    if (!refused)
        step.failure = fmt::format(
            "a second client's {} while the intake is open was not "
            "refused as busy",
            operation);
    else if (sentToUnit() != before)
        step.failure = fmt::format("a second client's {} reached the unit", operation);
    return step;
}

// The time the restart took goes straight into the step's detail; the wait for a working service
// is in RestartBroker.
StepResult brokerRestart(SimulationRun& run) {
    StepResult step;
    step.failure = RestartBroker(run, step.detail);
    return step;
}

// ---- device faults

ArmedFault refuse(SimulationRun& run, const std::string& request) {
    // Yields SIME900 to SIME999; a draw of 7 gives SIME907. The code travels in the ArmedFault so
    // that the client's answer can be held against it.
    const std::string code = fmt::format("SIME9{:02d}", run.Draw().Below(100));
    run.Sim().AnswerFalse(request, code, "refused by the simulation", 1);
    return {"refuse " + request + " " + code, Expect::RefusedWithCode, code};
}

// Arming happens before the step sends its request, so the bound of 7 s runs from here and must
// cover the 5 s time-out as well as the time until the request goes out.
ArmedFault silent(SimulationRun& run, const std::string& request) {
    run.Sim().StaySilent(request, 1);
    // The service gives up on it after its peer time-out and takes back what it had booked
    // for it (a set amount books its counts as it sends them): the books settle then.
    run.ExpectTrafficUntil(Clock::now() + kServiceGivesUp);
    return {"silent on " + request, Expect::NoAnswerError, ""};
}

// To the client this is the same as silence, as the shortest delay is already past the 5 s
// time-out, hence NoAnswerError. A draw of 700 delays the answer by 6200 ms and keeps the run from
// being quiet for 2100 + 6200 + 1000 = 9300 ms.
ArmedFault late(SimulationRun& run, const std::string& request) {
    const auto delay = kLateAtLeast + std::chrono::milliseconds(run.Draw().Below(kLateSpread));
    run.Sim().AnswerLate(request, delay, 1);
    // Counted from now: the request goes out within the step, before this bound matters.
    run.ExpectTrafficUntil(Clock::now() + std::chrono::milliseconds(2100) + delay +
                           kNoticesAfterAnswer);
    return {fmt::format("late {} ms on {}", delay.count(), request), Expect::NoAnswerError, ""};
}

// The answer still comes in time, so no traffic bound is needed and the operation may end as it
// likes.
ArmedFault answerAfterNotices(SimulationRun& run, const std::string& request) {
    const auto delay =
        kAfterNoticesAtLeast + std::chrono::milliseconds(run.Draw().Below(kAfterNoticesSpread));
    run.Sim().AnswerAfterNotices(request, delay, 1);
    return {fmt::format("answer {} ms after the notices on {}", delay.count(), request),
            Expect::Anything, ""};
}

ArmedFault twice(SimulationRun& run, const std::string& request) {
    run.Sim().AnswerTwice(request, 1);
    return {"twice on " + request, Expect::Anything, ""};
}

// The broker goes down once the request has reached the peer, and every peer's output waits
// until the service is back: its answer comes in time or after the service gave up.
ArmedFault restartMidway(SimulationRun& run, const std::string& request) {
    // The hold triggers the restart: the thread polls until the simulator holds its output,
    // restarts the broker and releases the output. If the request never goes out, the run's
    // finishRestart stops the thread instead.
    run.Sim().HoldOutputFrom(request);
    run.RestartBrokerWhenHeld();
    run.ExpectTrafficUntil(Clock::now() + kServiceGivesUp);
    return {"broker restart while " + request + " is answered", Expect::AnyAnswer, ""};
}

// The unit ends the step's deposit or payout with its final count twice, or with its
// balance before the count: the step ends once all the same.
ArmedFault finalTwice(SimulationRun& run, const std::string&) {
    // The request name is unused here and in the other faults on the unit's course of events,
    // because these are set on the unit and not on one request.
    run.Sim().NextFinalOrder(sim::CashctlSimulator::FinalOrder::RepeatFinal);
    return {"final count twice", Expect::Anything, ""};
}
ArmedFault balanceFirst(SimulationRun& run, const std::string&) {
    run.Sim().NextFinalOrder(sim::CashctlSimulator::FinalOrder::BalanceFirst);
    return {"balance before the count", Expect::Anything, ""};
}

// Puts a notice of a still running operation behind the final one, so the service meets it when
// the step has already ended.
ArmedFault runningAfterFinal(SimulationRun& run, const std::string&) {
    run.Sim().NextFinalOrder(sim::CashctlSimulator::FinalOrder::RunningAfter);
    return {"a running notice after the final one", Expect::Anything, ""};
}

// Draws a shortfall of 1 to 3000 yen. The table offers this fault only for request_out_start.
ArmedFault payShort(SimulationRun& run, const std::string&) {
    const int64_t yen = run.Draw().Between(1, 3000);
    run.Sim().PayShort(yen);
    return {fmt::format("pay short {} yen", yen), Expect::Anything, ""};
}

// Same shortfall as payShort, but the unit also ends the payout with status 209 for coins and
// bills.
ArmedFault payShortAndFail(SimulationRun& run, const std::string&) {
    const int64_t yen = run.Draw().Between(1, 3000);
    run.Sim().PayShortAndFail(yen);
    return {fmt::format("pay short {} yen, end 209/209", yen), Expect::Anything, ""};
}

ArmedFault payOver(SimulationRun& run, const std::string&) {
    run.Sim().PayOnePieceOver();
    return {"pay one piece over", Expect::Anything, ""};
}

}  // namespace

// Puts an answer into one line for the run's record, such as "result false KRMYE072". An absent
// result flag reads as false, and empty fields are left out.
std::string Describe(const std::optional<Json>& result) {
    if (!result) return "no answer";
    std::string text = result->value("result", false) ? "result true" : "result false";
    const std::string code = result->value("errorCode", "");
    if (!code.empty()) text += " " + code;
    const std::string id = result->value("cashControlId", "");
    if (!id.empty()) text += " id=" + id;
    return text;
}

// No answer and a refusal both give false, so callers that must tell them apart test the optional
// themselves.
bool Succeeded(const std::optional<Json>& result) {
    return result && result->value("result", false);
}

// Draws one or two kinds from the first eight of the ten entries, so at least one piece results.
// The same kind may come up twice and adds up: 2 and then 3 pieces make 5.
CountTbl10 DrawPieces(SeededDraw& draw) {
    CountTbl10 pieces{};
    const int kinds = static_cast<int>(draw.Between(1, 2));
    // The right side of += is evaluated first, so the count is drawn before the index. Splitting
    // the line the other way round would change what a seed replays.
    for (int k = 0; k < kinds; ++k) pieces[draw.Below(8)] += draw.Between(1, 3);
    return pieces;
}

std::string RestartBroker(SimulationRun& run, std::string& took) {
    auto& f = run.Fixture();
    f.GetBroker().Stop();
    if (!f.GetBroker().Start()) return "the broker did not start again";
    // The observer's session is clean: it subscribes again once it is back.
    const auto started = Clock::now();
    // All three conditions must hold in the same try, in this order: the observer and the
    // simulator listen again before the service is asked. Short waits of 1 s let a lost request be
    // repeated within the 30 s.
    const bool back = testing_support::Eventually(
        [&] {
            return f.Observer().Subscribe("#", 1s) && f.Sim().WaitSubscribed(1s) &&
                   f.Request("status_cash", Json::object(), 1s).has_value();
        },
        30s);
    // Measured from the moment the broker has started, without its stop and start.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    took = fmt::format("answering again after {} ms", ms.count());
    return back ? "" : "the service did not answer request_status_cash within 30 s";
}

// Sends one request and records it for the run. The finishing notice is named only after an answer
// of true, because a refused operation has no end to wait for. An empty finishId lets the run
// accept a finished notice of any id.
StepResult RequestStep(SimulationRun& run, const std::string& operation, Json body,
                       std::string detail, const char* finishNotice) {
    StepResult step;
    step.sentRequest = true;
    step.result = run.Request(operation, std::move(body));
    step.detail = detail.empty() ? Describe(step.result) : detail + ": " + Describe(step.result);
    if (finishNotice != nullptr && Succeeded(step.result)) {
        step.finishNotice = finishNotice;
        step.finishId = step.result->value("cashControlId", "");
    }
    return step;
}

StepResult InsertMoney(SimulationRun& run) {
    const CountTbl10 pieces = DrawPieces(run.Draw());
    StepResult step;
    const int64_t yen = domain::Amount(pieces);
    // The client may believe in an intake that the unit no longer has. That is no failure: the
    // money is not taken and heldYen stays as it is.
    if (!run.Sim().InsertMoney(pieces)) {
        step.detail = fmt::format("{} yen: the unit has no open intake", yen);
        return step;
    }
    // Has to come before the wait, which looks for the running total: with 1500 yen held and 600
    // inserted it waits for 2100. Whether the notice came is not checked, so a missing one costs 1
    // s and nothing more.
    run.Client().heldYen += yen;
    step.detail = fmt::format("{} yen, {} held", yen, run.Client().heldYen);
    // A customer takes longer than this between a note and the next button.
    run.Fixture().WaitNotice(
        "notice_indata",
        [&](const Json& n) { return n.value("amount", int64_t{-1}) == run.Client().heldYen; }, 1s);
    return step;
}

// Each row gives name, weight, device requests, how many of these the client's answer waits for,
// condition and step; a last list names requests whose refusal the operation carries on from.
// Weights count relative to the rows open at that moment. The run walks the rows in order, so
// adding, moving or reweighting one changes what existing seeds replay.
const std::vector<Operation>& Operations() {
    // A request at or beyond the fourth column's number is taken to go out after the answer. For
    // exchange_confirm that number is 1: a fault on request_in_end shows in the answer, while one
    // on request_out_start, at index 1, comes after it. Rows without device requests get no fault.
    static const std::vector<Operation> operations = {
        {"pay_start", 10, {"request_in_start"}, 1, idle, payStart},
        {"insert", 12, {}, 1, intakeOpen, InsertMoney},
        {"pay_confirm", 8, {"request_in_end"}, 1, payIntakeOpen, payConfirm},
        {"pay_cancel", 4, {"request_in_end"}, 1, payIntakeOpen, payCancel},
        {"pay_end", 6, {"request_in_end"}, 1, payIntakeOpen, payEnd},
        {"pay_end_next_at_once", 2, {"request_in_end"}, 1, payIntakeOpen, payEndNextAtOnce},
        {"payout", 8, {"request_out_start"}, 1, idle, payout},
        {"refund_balance", 4, {"request_out_start"}, 1, idle, refundBalance},
        {"exchange_start", 5, {"request_in_start"}, 1, idle, ExchangeStart},
        {"exchange_confirm",
         5,
         {"request_in_end", "request_out_start"},
         1,
         ExchangeIntakeOpen,
         ExchangeConfirm},
        {"exchange_cancel", 2, {"request_in_end"}, 1, ExchangeIntakeOpen, ExchangeCancel},
        {"replenish_start", 3, {"request_in_start"}, 1, idle, ReplenishStart},
        {"replenish_confirm", 3, {"request_in_end"}, 1, ReplenishIntakeOpen, ReplenishConfirm},
        {"replenish_cancel", 1, {"request_in_end"}, 1, ReplenishIntakeOpen, ReplenishCancel},
        {"init_start", 2, {"request_in_start"}, 1, idle, InitStart},
        {"init_confirm", 2, {"request_in_end"}, 1, InitIntakeOpen, InitConfirm},
        {"init_cancel", 1, {"request_in_end"}, 0, InitIntakeOpen, InitCancel},
        {"init_update", 1, {}, 1, idle, InitUpdate},
        {"collect_start", 3, {"request_out_start"}, 1, idle, CollectPayoutStart},
        {"collect_payout_stop", 6, {"request_out_stop"}, 1, CollectionPaying, CollectPayoutStop},
        {"collect_collect_start",
         6,
         {"request_collect_start"},
         1,
         CollectionPayoutStopped,
         CollectCollectStart},
        {"collect_collect_stop",
         6,
         {"request_collect_stop"},
         1,
         CollectionCollecting,
         CollectCollectStop},
        {"set_amount", 3, {"request_set_amount"}, 1, idle, SetAmount},
        {"coin_cassette", 2, {"request_set_amount"}, 0, idle, CoinCassette},
        {"second_client", 3, {}, 1, payIntakeOpen, secondClient},
        {"stray_out_notice", 2, {}, 1, always, strayOutNotice},
        {"stray_in_notice", 2, {}, 1, always, strayInNotice},
        {"broker_restart", 1, {}, 1, quiet, brokerRestart},
        {"print_report", 2, {"request_supply"}, 1, always, PrintReport},
        {"print_sales_report",
         2,
         {"request_get_salesinfo", "request_supply"},
         2,
         idle,
         PrintSalesReport,
         {"request_get_salesinfo"}},
        {"amount_query", 1, {"request_get_terminfo_now"}, 1, idle, AmountQuery},
        {"sales_query",
         1,
         {"request_get_terminfo_now"},
         1,
         idle,
         SalesQuery,
         {"request_get_terminfo_now"}},
        {"clear_cashinfo", 1, {"request_report_safe_info"}, 1, idle, ClearCashInfo},
        {"service_stop_start",
         2,
         {"request_amount_status", "request_status"},
         0,
         idleAndQuiet,
         ServiceStopStart},
        {"change_system_operation", 1, {}, 0, always, ChangeSystemOperation},
    };
    return operations;
}

// The flag after the name restricts a fault to request_out_start; the extra true on restart allows
// it only while no late traffic is due. The draw goes by position among the fitting rows, so the
// order matters for replay here too.
const std::vector<DeviceFault>& DeviceFaults() {
    static const std::vector<DeviceFault> faults = {
        {"refuse", false, refuse},
        {"silent", false, silent},
        {"late", false, late},
        {"twice", false, twice},
        {"pay_short", true, payShort},
        {"pay_short_failed", true, payShortAndFail},
        {"restart", false, restartMidway, true},
        {"final_twice", false, finalTwice},
        {"balance_first", false, balanceFirst},
        {"running_after_final", false, runningAfterFinal},
        {"pay_over", true, payOver},
        {"answer_after_notices", false, answerAfterNotices},
    };
    return faults;
}

// Looks in both tables because the run checks one set of left-out names against operations and
// faults alike.
bool IsStepOrFaultName(const std::string& name) {
    for (const Operation& op : Operations())
        if (name == op.name) return true;
    for (const DeviceFault& fault : DeviceFaults())
        if (name == fault.name) return true;
    return false;
}

// Exchange, replenish and init intakes are ended by their cancel, a payment by its end step. The
// kind alone decides, so the caller first makes sure that an intake is open, as the run's finish
// does.
StepResult EndIntake(SimulationRun& run) {
    switch (run.Client().intakeKind) {
        case IntakeKind::Exchange:
            return ExchangeCancel(run);
        case IntakeKind::Replenish:
            return ReplenishCancel(run);
        case IntakeKind::Init:
            return InitCancel(run);
        case IntakeKind::Pay:
            break;
    }
    return payEnd(run);
}

// The caller takes the count before its request: with 4 reports then, this waits up to 10 s for a
// fifth. It returns the latest report, which need not be the first new one, or nothing if none
// came.
std::optional<std::vector<SortInfoTbl>> ReportAfter(SimulationRun& run, std::size_t reportsBefore) {
    if (!testing_support::Eventually([&] { return run.Sim().ReportCount() > reportsBefore; },
                                     std::chrono::seconds(10)))
        return std::nullopt;
    return run.Sim().LastReportedSortInfo();
}

// The pointer leads into the caller's vector and is valid only as long as that is neither changed
// nor destroyed. Null means that the report has no such type.
const SortInfoTbl* SortOf(const std::vector<SortInfoTbl>& sorts, int64_t sortType) {
    for (const SortInfoTbl& s : sorts)
        if (s.SortType == sortType) return &s;
    return nullptr;
}

// Empty means equal. Amount and counts must both match, since ten 100-yen coins and one 1000-yen
// note have the same amount. A missing entry counts as a difference and is shown as "none".
std::string InitialReserveDiffers(const std::vector<SortInfoTbl>& sorts) {
    const SortInfoTbl* cash = SortOf(sorts, kSortCashOnHand);
    const SortInfoTbl* initial = SortOf(sorts, kSortInitialReplenishment);
    if (cash && initial && cash->Amount == initial->Amount &&
        cash->ExCountTbl == initial->ExCountTbl)
        return "";
    const auto text = [](const SortInfoTbl* sort) {
        return sort ? fmt::format("{} {}", sort->Amount, fmt::join(sort->ExCountTbl, " "))
                    : std::string("none");
    };
    return fmt::format("initial reserve {} against cash on hand {}", text(initial), text(cash));
}

}  // namespace books_sim
