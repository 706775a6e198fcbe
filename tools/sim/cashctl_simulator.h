#pragma once

// The simulated cash-control service: answers the requests under "/kor/helper/cashctl" as
// the recycling unit would, with the money model of RecyclingUnit, and sends the progress
// and balance notices of each operation (README.md lists the code sequences).
//
// Threading: Handle runs on the simulator's worker thread; the test operations may be
// called from any thread. One lock guards the model and the open operation; publishing only
// queues, so it is called under the lock.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "domain/cashctl_messages.h"
#include "sim/answer_script.h"
#include "sim/peer_reply.h"
#include "sim/recycling_unit.h"
#include "sim/stock_file.h"

namespace sim {

// Error codes of the simulated device in results with `result` false.
inline constexpr const char* kErrorBusy = "SIME001";           // money still in the intake
inline constexpr const char* kErrorUnknownId = "SIME002";      // no open intake with that id
inline constexpr const char* kErrorCannotPay = "SIME003";      // the stock cannot pay it
inline constexpr const char* kErrorInvalidCounts = "SIME004";  // a negative or huge count

// statusMode of request_in_end.
inline constexpr int64_t kInEndCancel = 0;
inline constexpr int64_t kInEndEnd = 1;
inline constexpr int64_t kInEndConfirm = 2;

class CashctlSimulator {
  public:
    CashctlSimulator(const StockSetup& stock, AnswerScript& script, Publish publish, Log log,
                     std::chrono::milliseconds step, bool oneAtATime = true);

    // A request on "/kor/helper/cashctl/" + topicName.
    void Handle(const std::string& topicName, const std::string& body);

    // The customer puts money into the open intake: an in-status notice 101/101 with the
    // money held so far. False when no intake is open or a count is negative.
    bool InsertMoney(const CountTbl10& pieces);
    // The next payout pays `yen` less than asked (and reports what it paid).
    void PayShort(int64_t yen);
    // As PayShort, and the payout ends with 209/209 (failed) instead of 204/204.
    void PayShortAndFail(int64_t yen);
    // The next payout pays the coins planned from the main stock out of the spare stock.
    void PayFromSpare();
    // The next payout pays one piece more than asked (and reports what it paid).
    void PayOnePieceOver();
    // The next collect phase is answered and reported under the last payout's cashControlId,
    // as some units do, instead of a new one.
    void CollectUnderPayoutId();
    // The next payout leaves its notes at the outlet: a unit status with the outlet occupied
    // before its end, and one with the outlet clear `takenAfter` later. The unit goes on with
    // other requests meanwhile.
    void LeaveNotesAtOutlet(std::chrono::milliseconds takenAfter);
    // How the next deposit or payout reports its end; a real unit does either now and then.
    enum class FinalOrder {
        Usual,         // the final count, then the balance
        RepeatFinal,   // the final count twice, then the balance
        BalanceFirst,  // the balance, then the final count
        RunningAfter,  // the final count, the balance, then a stale running notice of it
    };
    void NextFinalOrder(FinalOrder order);
    // Codes of the amount-status result (504/504 unless set).
    void SetAmountResultCodes(int64_t coin, int64_t bill);
    // Publishes a notice (or any body) on "/kor/helper/cashctl/" + topicName at once.
    void Inject(const std::string& topicName, std::string body);

    CountTbl26 Stock() const;
    // The cashControlId of the open intake, empty when none.
    std::string OpenIntake() const;
    // What the open intake holds, in yen (0 when none is open).
    int64_t HeldAmount() const;

  private:
    struct Intake {
        std::string id;
        CountTbl10 held{};  // inserted, not yet confirmed or returned
    };

    void inStart(const std::string& body);
    void inEnd(const std::string& body);
    void outStart(const std::string& body);
    void outStop(const std::string& body);
    void collectStart(const std::string& body);
    void collectStop(const std::string& body);
    void setAmount(const std::string& body);
    void scrutinyStart(const std::string& body);
    void amountStatus(const std::string& body);
    void status(const std::string& body);

    // Decodes the request and takes its scripted answer; none when the request was
    // undecodable, stays silent, or was refused (the refusal is then sent).
    template <class Request>
    std::optional<PeerReply> begin(const std::string& topicName, const std::string& body,
                                   Request& request);
    template <class Result>
    void refuse(PeerReply& reply, const RequestInfo& header, const char* code,
                const std::string& detail);

    void depositHeld(PeerReply& reply);
    void returnHeld(PeerReply& reply);
    // The final progress notice of an operation and the balance after it, in the order the
    // next final order asks.
    template <class Notice>
    void finish(PeerReply& reply, const Notice& final);
    ::AmountStatus balance(int64_t coin, int64_t bill) const;
    std::string newControlId();
    // Both units set and free of errors; `notesAtOutlet` occupies the bill outlet.
    static ::NoticeStatus unitStatus(bool notesAtOutlet);

    AnswerScript& script_;
    Publish publish_;
    Log log_;
    std::chrono::milliseconds step_;
    const bool oneAtATime_;

    mutable std::mutex mutex_;
    RecyclingUnit unit_;
    std::optional<Intake> intake_;
    int64_t payShort_ = 0;
    bool payoutFails_ = false;
    bool payFromSpare_ = false;
    bool payOnePieceOver_ = false;
    bool collectUnderPayoutId_ = false;
    std::string lastPayoutId_;
    std::optional<std::chrono::milliseconds> notesTakenAfter_;
    FinalOrder finalOrder_ = FinalOrder::Usual;
    int64_t amountCoinCode_;
    int64_t amountBillCode_;
    uint64_t operations_ = 0;
    // The unit reports one operation before it answers the next request.
    PeerReply::Clock::time_point busyUntil_{};
};

}  // namespace sim
