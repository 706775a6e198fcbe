/*
 * Plays the cash unit: decodes requests, moves money in a simulated stock and publishes results
 * and notices. Handle picks the handler by topic; each handler goes through begin, which applies
 * the scripted answer, then sends its result ahead of its notices. The stock in unit_ and the open
 * intake in intake_ carry over from one request to the next. The test operations at the end arm
 * deviations, most of them used up by the next operation they fit. State is guarded by mutex_,
 * taken at the public entry points and not in the private handlers.
 */
#include "sim/cashctl_simulator.h"

#include <fmt/core.h>

#include <algorithm>

#include "domain/cashctl_status_codes.h"
#include "domain/topics.h"
#include "pkg/lib/log_text.h"

namespace sim {

namespace cc = domain::cashctl;

namespace {

CashctlIdResult okWithId(const RequestInfo& header, const std::string& id) {
    CashctlIdResult result;
    result.RequestInfo = header;
    result.Result = true;
    result.CashControlId = id;
    return result;
}

ResultEnvelope ok(const RequestInfo& header) {
    ResultEnvelope result;
    result.RequestInfo = header;
    result.Result = true;
    return result;
}

// The money of a 26-entry table as a progress notice.
template <class Notice>
Notice progress(const std::string& id, int64_t code, const CountTbl26& pieces) {
    // Amount and both tables come from the same pieces, so a notice cannot contradict itself.
    // Coins and notes get the same code.
    Notice notice;
    notice.CashControlId = id;
    notice.CoinStatusCode = code;
    notice.BillStatusCode = code;
    notice.Amount = domain::Amount(pieces);
    notice.CountTbl = domain::ToCountTbl10(pieces);
    notice.ExCountTbl = pieces;
    return notice;
}

// The first ten of the 26 places are the main stock; spare and overflow stay zero.
CountTbl26 inMain(const CountTbl10& pieces) {
    CountTbl26 table{};
    std::copy(pieces.begin(), pieces.end(), table.begin());
    return table;
}

bool isEmpty(const CountTbl10& pieces) {
    return std::all_of(pieces.begin(), pieces.end(), [](int64_t n) { return n == 0; });
}

// The running code of the step a final notice ends.
int64_t runningCode(const InStatus&) {
    // Chosen by the type of the notice, so that finish can serve deposits and payouts with one
    // body.
    return cc::kDepositRunning;
}
int64_t runningCode(const OutStatus&) {
    return cc::kPayoutRunning;
}

}  // namespace

CashctlSimulator::CashctlSimulator(const StockSetup& stock, AnswerScript& script, Publish publish,
                                   Log log, std::chrono::milliseconds step, bool oneAtATime)
    : script_(script),
      publish_(std::move(publish)),
      log_(std::move(log)),
      step_(step),
      oneAtATime_(oneAtATime),
      unit_(stock.Counts, stock.MainCapacity),
      amountCoinCode_(cc::kBalanceFinal),
      amountBillCode_(cc::kBalanceFinal) {}

void CashctlSimulator::Handle(const std::string& topicName, const std::string& body) {
    // Held until the handler returns, so requests run one after another and the test operations
    // cannot change state halfway through one.
    std::lock_guard lock(mutex_);
    if (topicName == RequestInStart::kTopicName) return inStart(body);
    if (topicName == RequestInEnd::kTopicName) return inEnd(body);
    if (topicName == RequestOutStart::kTopicName) return outStart(body);
    if (topicName == RequestOutStop::kTopicName) return outStop(body);
    if (topicName == RequestCollectStart::kTopicName) return collectStart(body);
    if (topicName == RequestCollectStop::kTopicName) return collectStop(body);
    if (topicName == RequestCashctlSetAmount::kTopicName) return setAmount(body);
    if (topicName == RequestScrutinyStart::kTopicName) return scrutinyStart(body);
    if (topicName == RequestAmountStatus::kTopicName) return amountStatus(body);
    if (topicName == RequestStatus::kTopicName) return status(body);
    // An unknown topic is logged and gets no answer, so the sender runs into its own timeout.
    log_(fmt::format("cashctl: no such request {}", lib::Escaped(topicName)));
}

// The common start of the handlers. Nothing returned means that the request is finished with,
// whether unreadable, left silent or refused by script, and the handler must return without
// touching its state.
template <class Request>
std::optional<PeerReply> CashctlSimulator::begin(const std::string& topicName,
                                                 const std::string& body, Request& request) {
    if (!json::Decode(body, request).Ok()) {
        log_(fmt::format("cashctl: {} undecodable, not answered: {}", topicName,
                         lib::LogBody(body)));
        return std::nullopt;
    }
    // Taken after decoding, so an unreadable body does not use up a scripted answer.
    const Answer answer = script_.Take(topicName);
    log_(fmt::format("cashctl: {} {}", topicName, lib::LogBody(body)));
    if (answer.kind == Answer::Kind::Silent) {
        log_(fmt::format("cashctl: {} left unanswered (scripted)", topicName));
        return std::nullopt;
    }
    // Only Silent and Refuse are settled here; the other kinds travel with the reply, and the
    // handler does its work as usual. busyUntil_ is passed only for a unit that works one request
    // at a time.
    PeerReply reply(publish_, topics::kCashctl, answer, topicName, step_,
                    oneAtATime_ ? &busyUntil_ : nullptr);
    if (answer.kind == Answer::Kind::Refuse) {
        ResultEnvelope refused;
        refused.RequestInfo = request.RequestInfo;
        refused.ErrorCode = answer.errorCode;
        refused.ErrorDetail = answer.errorDetail;
        reply.Result(refused);
        log_(fmt::format("cashctl: {} refused (scripted)", topicName));
        return std::nullopt;
    }
    return reply;
}

// The simulator's own refusal, as opposed to a scripted one. The caller names the result type, so
// that the refusal has the shape the topic's success would have.
template <class Result>
void CashctlSimulator::refuse(PeerReply& reply, const RequestInfo& header, const char* code,
                              const std::string& detail) {
    Result refused;
    refused.RequestInfo = header;
    refused.ErrorCode = code;
    refused.ErrorDetail = detail;
    reply.Result(refused);
    log_(fmt::format("cashctl: refused: {} {}", code, lib::Escaped(detail)));
}

std::string CashctlSimulator::newControlId() {
    // One counter serves intakes, payouts, collections, count settings and scrutinies, so no two
    // of them share an id. Operation 7 becomes SIM000007.
    return fmt::format("SIM{:06d}", ++operations_);
}

::NoticeStatus CashctlSimulator::unitStatus(bool notesAtOutlet) {
    ::NoticeStatus notice;
    for (NoticeStatusTbl* unit : {&notice.CoinStatusTbl, &notice.BillStatusTbl}) {
        unit->StatusError = true;
        unit->StatusCover = true;  // true is closed: staff open it only for maintenance
        unit->StatusUnitSet = true;
        unit->StatusInCassette = true;
        unit->StatusOutCassette = true;
    }
    // Only the note side reports money lying at the outlet.
    notice.BillStatusTbl.StatusExit = notesAtOutlet;
    return notice;
}

::AmountStatus CashctlSimulator::balance(int64_t coin, int64_t bill) const {
    ::AmountStatus notice;
    // The caller chooses the codes; the figures are those of the stock at this moment, so the
    // stock must be changed before this is called.
    notice.CoinStatusCode = coin;
    notice.BillStatusCode = bill;
    notice.Amount = unit_.Total();
    notice.CountTbl = unit_.CountTbl();
    notice.ExCountTbl = unit_.Counts();
    notice.DepositTbl = unit_.DepositRoom();
    return notice;
}

// ---------------------------------------------------------------- deposit

void CashctlSimulator::inStart(const std::string& body) {
    RequestInStart request;
    auto reply = begin(RequestInStart::kTopicName, body, request);
    if (!reply) return;
    // Only held money blocks a new intake. One that is open but empty is replaced, and its id is
    // unknown from then on.
    if (intake_ && !isEmpty(intake_->held)) {
        return refuse<CashctlIdResult>(*reply, request.RequestInfo, kErrorBusy,
                                       "money still in the intake " + intake_->id);
    }
    intake_ = Intake{newControlId(), {}};
    reply->Result(okWithId(request.RequestInfo, intake_->id));
}

void CashctlSimulator::inEnd(const std::string& body) {
    RequestInEnd request;
    auto reply = begin(RequestInEnd::kTopicName, body, request);
    if (!reply) return;
    // The order matters: without an open intake there is no id to compare with.
    if (!intake_ || request.CashControlId != intake_->id) {
        return refuse<CashctlIdResult>(*reply, request.RequestInfo, kErrorUnknownId,
                                       "no open intake " + request.CashControlId);
    }
    reply->Result(okWithId(request.RequestInfo, intake_->id));
    switch (request.StatusMode) {
        // Cancel and confirm empty the intake but leave it open under its id, so more money can
        // follow. Only the default branch closes it.
        case kInEndCancel:
            returnHeld(*reply);
            break;
        case kInEndConfirm:
            depositHeld(*reply);
            break;
        default:  // end: what is still held is kept, as a confirm would
            // An empty intake ends without any notice. The reset comes last because depositHeld
            // still reads the id.
            if (!isEmpty(intake_->held)) depositHeld(*reply);
            intake_.reset();
    }
}

void CashctlSimulator::depositHeld(PeerReply& reply) {
    // Emptied as it is read, so a second confirm cannot deposit the same money again.
    const CountTbl10 held = std::exchange(intake_->held, {});
    const auto placed = unit_.Deposit(held);
    finish(reply,
           progress<InStatus>(intake_->id, cc::kDepositFinished, placed.value_or(CountTbl26{})));
}

// Sends the final notice and the balance in the order a test asked for, once. Usual is final,
// balance; BalanceFirst swaps them; RepeatFinal gives final, final, balance; RunningAfter gives
// final, balance, then a late running notice. Callers must have moved the money already, since the
// balance is read here.
template <class Notice>
void CashctlSimulator::finish(PeerReply& reply, const Notice& final) {
    const FinalOrder order = std::exchange(finalOrder_, FinalOrder::Usual);
    const ::AmountStatus after = balance(cc::kBalanceCounted, cc::kBalanceCounted);
    if (order == FinalOrder::BalanceFirst) reply.Notice(after);
    reply.Notice(final);
    if (order == FinalOrder::RepeatFinal) reply.Notice(final);
    if (order != FinalOrder::BalanceFirst) reply.Notice(after);
    if (order == FinalOrder::RunningAfter) {
        // Same id and money as the final notice; only the codes go back to running, like a message
        // that was overtaken.
        Notice stale = final;
        stale.CoinStatusCode = stale.BillStatusCode = runningCode(final);
        reply.Notice(stale);
    }
}

// Hands the held money back, reported as a payout under the intake's id. It never entered unit_,
// so the stock does not change.
void CashctlSimulator::returnHeld(PeerReply& reply) {
    const CountTbl10 held = std::exchange(intake_->held, {});
    // With nothing to return, one finished notice is enough. finish is not reached, so an armed
    // final order waits for a later operation.
    if (isEmpty(held)) {
        reply.Notice(progress<OutStatus>(intake_->id, cc::kPayoutFinished, {}));
        return;
    }
    reply.Notice(progress<OutStatus>(intake_->id, cc::kPayoutRunning, {}));
    finish(reply, progress<OutStatus>(intake_->id, cc::kPayoutFinished, inMain(held)));
}

// Adds pieces to the open intake and reports the running total, not just the new pieces. False
// without an open intake or when a count is negative or too large.
bool CashctlSimulator::InsertMoney(const CountTbl10& pieces) {
    std::lock_guard lock(mutex_);
    if (!intake_) return false;
    // Worked on as a copy, so that a bad count in a later place leaves the intake as it was.
    CountTbl10 held = intake_->held;
    for (size_t k = 0; k < held.size(); ++k) {
        // Compared by subtraction so that the sum cannot overflow. Were the limit 100 with 98
        // held, 2 more would pass and 3 would not.
        if (pieces[k] < 0 || pieces[k] > kMaxPieces - held[k]) return false;
        held[k] += pieces[k];
    }
    intake_->held = held;
    // A serial unit reports the money after what it is still reporting of earlier requests.
    const auto delay = PeerReply::BusyFor(oneAtATime_ ? &busyUntil_ : nullptr);
    publish_(delay, cc::Topic(InStatus::kTopicName),
             json::Encode(progress<InStatus>(intake_->id, cc::kDepositRunning, inMain(held))));
    // Moves the busy time up to this notice, so that later replies queue behind it; max keeps it
    // from moving back.
    if (oneAtATime_) busyUntil_ = std::max(busyUntil_, PeerReply::Clock::now() + delay);
    log_(fmt::format("cashctl: inserted, intake {} holds {} yen", intake_->id,
                     domain::Amount(held)));
    return true;
}

// ---------------------------------------------------------------- payout and collection

void CashctlSimulator::outStart(const std::string& body) {
    RequestOutStart request;
    // Armed for the next payout request, whatever becomes of it.
    const auto notesTakenAfter = std::exchange(notesTakenAfter_, std::nullopt);
    auto reply = begin(RequestOutStart::kTopicName, body, request);
    if (!reply) return;
    const auto& asked = request.OutStatusCashInfoTbl;
    // An outMode that is neither counts nor amount gives no plan and is refused like an amount the
    // stock cannot pay.
    const auto plan = request.OutMode == cc::kOutModeCounts   ? unit_.PlanCounts(asked.CountTbl)
                      : request.OutMode == cc::kOutModeAmount ? unit_.PlanAmount(asked.Amount)
                                                              : std::nullopt;
    // Returns before the deviations below are read, so they stay armed for the next payout that
    // can be paid.
    if (!plan) {
        return refuse<CashctlIdResult>(
            *reply, request.RequestInfo, kErrorCannotPay,
            fmt::format("outMode {} amount {}: not payable from the stock", request.OutMode,
                        asked.Amount));
    }
    // The deviations build on each other: first shortened, then moved to spare stock, then one
    // piece added. Each exchange disarms its own.
    CountTbl26 paid = Shorten(*plan, std::exchange(payShort_, 0));
    if (std::exchange(payFromSpare_, false)) paid = FromSpareStock(paid, unit_.Counts());
    if (std::exchange(payOnePieceOver_, false)) paid = OnePieceOver(paid, unit_.Counts());
    // The pieces really paid leave the stock, not those planned, so the balance that finish sends
    // agrees with the final notice. The helpers above needed the stock as it was before.
    unit_.Take(paid);
    const int64_t endCode =
        std::exchange(payoutFails_, false) ? cc::kPayoutFailed : cc::kPayoutFinished;
    const std::string id = newControlId();
    // Kept for a later collection that is to run under this id.
    lastPayoutId_ = id;
    reply->Result(okWithId(request.RequestInfo, id));
    reply->Notice(progress<OutStatus>(id, cc::kPayoutRunning, {}));
    if (notesTakenAfter) reply->Notice(unitStatus(true));
    finish(*reply, progress<OutStatus>(id, endCode, paid));
    // The notes lie at the outlet from the notice before finish until this one, which is held back
    // by the armed delay.
    if (notesTakenAfter) reply->NoticeAfter(unitStatus(false), *notesTakenAfter);
}

// Payouts finish at once here, so there is nothing left to stop.
void CashctlSimulator::outStop(const std::string& body) {
    RequestOutStop request;
    auto reply = begin(RequestOutStop::kTopicName, body, request);
    if (!reply) return;
    reply->Result(ok(request.RequestInfo));
}

// The collect phase takes out what lies in the overflow box.
void CashctlSimulator::collectStart(const std::string& body) {
    RequestCollectStart request;
    // The exchange stands first so that the flag is cleared even when no payout has been made yet;
    // the collection then gets an id of its own.
    const bool underPayoutId =
        std::exchange(collectUnderPayoutId_, false) && !lastPayoutId_.empty();
    auto reply = begin(RequestCollectStart::kTopicName, body, request);
    if (!reply) return;
    const std::string id = underPayoutId ? lastPayoutId_ : newControlId();
    // The box is emptied before anything is sent. The notice lists what was taken out, and no
    // balance notice follows.
    const CountTbl26 collected = unit_.EmptyOverflow();
    reply->Result(okWithId(request.RequestInfo, id));
    reply->Notice(progress<CollectStatus>(id, cc::kCollectCounted, collected));
}

// The collection was completed at its start, so this is only acknowledged; the id in the request
// is not checked.
void CashctlSimulator::collectStop(const std::string& body) {
    RequestCollectStop request;
    auto reply = begin(RequestCollectStop::kTopicName, body, request);
    if (!reply) return;
    reply->Result(ok(request.RequestInfo));
}

// ---------------------------------------------------------------- counts and status

void CashctlSimulator::setAmount(const std::string& body) {
    RequestCashctlSetAmount request;
    auto reply = begin(RequestCashctlSetAmount::kTopicName, body, request);
    if (!reply) return;
    // On false the request is refused before an id is drawn or a balance sent.
    if (!unit_.Set(request.ExCountTbl)) {
        return refuse<ResultCashctlSetAmount>(*reply, request.RequestInfo, kErrorInvalidCounts,
                                              "a count is negative or too large");
    }
    ResultCashctlSetAmount result;
    result.RequestInfo = request.RequestInfo;
    result.CashControlId = newControlId();
    result.Result = true;
    reply->Result(result);
    // Coins and notes finish with different codes here, so a client has to accept both.
    reply->Notice(balance(cc::kBalanceFinal, cc::kBalanceFinalAlt));
}

void CashctlSimulator::scrutinyStart(const std::string& body) {
    RequestScrutinyStart request;
    auto reply = begin(RequestScrutinyStart::kTopicName, body, request);
    if (!reply) return;
    reply->Result(okWithId(request.RequestInfo, newControlId()));
    // Nothing is recounted: the balance repeats what the stock already holds.
    reply->Notice(balance(cc::kBalanceFinal, cc::kBalanceFinalAlt));
}

void CashctlSimulator::amountStatus(const std::string& body) {
    RequestAmountStatus request;
    auto reply = begin(RequestAmountStatus::kTopicName, body, request);
    if (!reply) return;
    // The balance travels in the result itself and no notice follows. The codes are the ones
    // SetAmountResultCodes last left.
    const ::AmountStatus now = balance(amountCoinCode_, amountBillCode_);
    ResultAmountStatus result;
    result.RequestInfo = request.RequestInfo;
    result.Result = true;
    result.CoinStatusCode = now.CoinStatusCode;
    result.BillStatusCode = now.BillStatusCode;
    result.Amount = now.Amount;
    result.CountTbl = now.CountTbl;
    result.ExCountTbl = now.ExCountTbl;
    result.DepositTbl = now.DepositTbl;
    reply->Result(result);
}

void CashctlSimulator::status(const std::string& body) {
    RequestStatus request;
    auto reply = begin(RequestStatus::kTopicName, body, request);
    if (!reply) return;
    ResultStatus result;
    result.RequestInfo = request.RequestInfo;
    result.Result = true;
    // Fixed values for coins and notes alike; nothing in the stock or the intake changes them.
    for (StatusTbl* unit : {&result.CoinStatusTbl, &result.BillStatusTbl}) {
        unit->StatusCover = true;
        unit->StatusUnitSet = true;
        unit->StatusInCassette = true;
        unit->StatusOutCassette = true;
    }
    reply->Result(result);
}

// ---------------------------------------------------------------- test operations

void CashctlSimulator::PayShort(int64_t yen) {
    std::lock_guard lock(mutex_);
    // A negative shortfall counts as 0, which is also the disarmed value.
    payShort_ = std::max<int64_t>(0, yen);
}

void CashctlSimulator::PayShortAndFail(int64_t yen) {
    std::lock_guard lock(mutex_);
    payShort_ = std::max<int64_t>(0, yen);
    // Changes only the code of the final notice; the pieces paid still leave the stock.
    payoutFails_ = true;
}

void CashctlSimulator::PayFromSpare() {
    std::lock_guard lock(mutex_);
    payFromSpare_ = true;
}

void CashctlSimulator::PayOnePieceOver() {
    std::lock_guard lock(mutex_);
    payOnePieceOver_ = true;
}

void CashctlSimulator::CollectUnderPayoutId() {
    std::lock_guard lock(mutex_);
    collectUnderPayoutId_ = true;
}

void CashctlSimulator::LeaveNotesAtOutlet(std::chrono::milliseconds takenAfter) {
    std::lock_guard lock(mutex_);
    // Armed by holding any value, so a delay of 0 still produces both outlet notices.
    notesTakenAfter_ = std::max(std::chrono::milliseconds(0), takenAfter);
}

void CashctlSimulator::NextFinalOrder(FinalOrder order) {
    std::lock_guard lock(mutex_);
    // Used by the next deposit, return or payout that reaches finish; collections pass it by.
    finalOrder_ = order;
}

void CashctlSimulator::SetAmountResultCodes(int64_t coin, int64_t bill) {
    std::lock_guard lock(mutex_);
    // Unlike the armed deviations these stay until set again, for every amount request.
    amountCoinCode_ = coin;
    amountBillCode_ = bill;
}

// Goes straight to publishing, past the script, the stock and the busy time, so a test can send a
// body the simulator itself would not produce.
void CashctlSimulator::Inject(const std::string& topicName, std::string body) {
    publish_(std::chrono::milliseconds(0), cc::Topic(topicName), std::move(body));
}

CountTbl26 CashctlSimulator::Stock() const {
    std::lock_guard lock(mutex_);
    // Returned as a copy, so the caller keeps a snapshot that later requests do not alter.
    return unit_.Counts();
}

std::string CashctlSimulator::OpenIntake() const {
    std::lock_guard lock(mutex_);
    // Empty when no intake is open. After a cancel or confirm the id is still there.
    return intake_ ? intake_->id : std::string();
}

int64_t CashctlSimulator::HeldAmount() const {
    std::lock_guard lock(mutex_);
    // 0 stands both for no intake and for an empty one; OpenIntake tells them apart.
    return intake_ ? domain::Amount(intake_->held) : 0;
}

}  // namespace sim
