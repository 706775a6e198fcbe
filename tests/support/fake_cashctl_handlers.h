/*
 * Stands in for the seven client operation handlers and turns each callback into a line of text.
 * FakeCashctlHandlers owns the journal, the fakes and the registry that points at them; code given
 * that registry calls a fake, which appends its line to the journal. Because the fakes share one
 * journal, the order of calls across different handlers can be checked as well. A test on another
 * thread can block in WaitFor until an expected line turns up.
 */
#pragma once

// Client operation handlers as the cash-control link sees them: every call is recorded in
// one shared journal as "handler.Operation" (with the completion kind or the id), so a test
// can check what was called, how often and in which order.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "interfaces/operation_callbacks.h"
#include "interfaces/operation_registry.h"

// Entries keep their arrival order and duplicates stay, so repeated calls can be counted.
class CallJournal {
  public:
    // The lock is released before the waiters are notified, so a woken waiter does not run
    // straight into a mutex still held here.
    void Add(std::string call) {
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(std::move(call));
        }
        cv_.notify_all();
    }
    std::vector<std::string> Calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // WaitFor searches the whole journal, so clear it before waiting for a repeat of a call that
    // has already been recorded.
    void Clear() {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }
    // Compares whole entries: "outCash.SendResult" does not count "outCash.SendResultForOutStop",
    // and an entry with an id or a kind needs that part too.
    int Count(const std::string& call) const {
        std::lock_guard lock(mutex_);
        int n = 0;
        for (const auto& c : calls_) n += c == call ? 1 : 0;
        return n;
    }
    // Returns true at once when the call is already recorded, so a call that came before the wait
    // is not lost. False means the timeout passed without it.
    bool WaitFor(const std::string& call, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        // The predicate runs with the mutex held and again after each wake-up, so spurious
        // wake-ups and unrelated calls just continue the wait.
        return cv_.wait_for(lock, timeout, [&] {
            for (const auto& c : calls_)
                if (c == call) return true;
            return false;
        });
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> calls_;
};

// Puts the completion kind into the entry: "payCash.SenSorSendFinish" with kind 2 becomes
// "payCash.SenSorSendFinish(2)".
inline std::string kindCall(const char* name, int64_t kind) {
    return std::string(name) + "(" + std::to_string(kind) + ")";
}

// Like the other fakes, it holds the journal by reference, so the journal has to outlive it.
struct FakeMoneyInit : MoneyInitCallbacks {
    explicit FakeMoneyInit(CallJournal& j) : journal(j) {}
    bool SendResult(const KorContext&, const std::string& id) override {
        // The id follows after a space, so id "CC-1" is matched as "moneyInit.SendResult CC-1".
        journal.Add("moneyInit.SendResult " + id);
        return true;
    }
    void SenSorSendFinish(const KorContext&, StepCompletion done) override {
        journal.Add(kindCall("moneyInit.SenSorSendFinish", done.kind));
    }
    CallJournal& journal;
};

// Both SendResult overloads would leave the same text, so the entry names the result type in
// brackets.
struct FakeMoneyExchange : MoneyExchangeCallbacks {
    explicit FakeMoneyExchange(CallJournal& j) : journal(j) {}
    void SendResult(const KorContext&, const ResultInStart&) override {
        journal.Add("moneyExchange.SendResult(InStart)");
    }
    void SendResult(const KorContext&, const ResultInEnd&) override {
        journal.Add("moneyExchange.SendResult(InEnd)");
    }
    void SenSorIndataSendFinish(const KorContext&, StepCompletion done) override {
        journal.Add(kindCall("moneyExchange.SenSorIndataSendFinish", done.kind));
    }
    // Deposit and payout completions have separate entries here, unlike the single
    // SenSorSendFinish of the other handlers.
    void SenSorOutdataSendFinish(const KorContext&, StepCompletion done) override {
        journal.Add(kindCall("moneyExchange.SenSorOutdataSendFinish", done.kind));
    }
    void PayoutAnswered(const KorContext&, const ResultOutStart&) override {
        journal.Add("moneyExchange.PayoutAnswered");
    }
    CallJournal& journal;
};

// The three result methods report success every time, so a caller never sees a failed send from
// this fake.
struct FakeMoneyAddReplenish : MoneyAddReplenishCallbacks {
    explicit FakeMoneyAddReplenish(CallJournal& j) : journal(j) {}
    bool SendResult(const KorContext&, const ResultInStart&) override {
        journal.Add("moneyAddReplenish.SendResult");
        return true;
    }
    bool SendResultForInEnd(const KorContext&, const ResultInEnd&) override {
        journal.Add("moneyAddReplenish.SendResultForInEnd");
        return true;
    }
    bool SendResultForInEndForDB(const KorContext&, const ResultInEnd&) override {
        journal.Add("moneyAddReplenish.SendResultForInEndForDB");
        return true;
    }
    void SenSorSendFinish(const KorContext&, StepCompletion done) override {
        journal.Add(kindCall("moneyAddReplenish.SenSorSendFinish", done.kind));
    }
    CallJournal& journal;
};

// Of the results only the collect start is recorded with its CashControlId; the others leave a
// fixed text.
struct FakeMoneyCollect : MoneyCollectCallbacks {
    explicit FakeMoneyCollect(CallJournal& j) : journal(j) {}
    void SendResult(const KorContext&, const ResultOutStart&) override {
        journal.Add("moneyCollect.SendResult");
    }
    void SendResultOutStop(const KorContext&, const ResultOutStop&) override {
        journal.Add("moneyCollect.SendResultOutStop");
    }
    void SendResultCollectStart(const KorContext&, const ResultCollectStart& r) override {
        journal.Add("moneyCollect.SendResultCollectStart " + r.CashControlId);
    }
    void SendResultCollectStop(const KorContext&, const ResultCollectStop&) override {
        journal.Add("moneyCollect.SendResultCollectStop");
    }
    void SenSorSendFinish(const KorContext&, StepCompletion done) override {
        journal.Add(kindCall("moneyCollect.SenSorSendFinish", done.kind));
    }
    CallJournal& journal;
};

struct FakeSetAmount : SetAmountCallbacks {
    explicit FakeSetAmount(CallJournal& j) : journal(j) {}
    void SendResult(const KorContext&, const ResultCashctlSetAmount&) override {
        journal.Add("setAmount.SendResult");
    }
    void SenSorSendFinish(const KorContext&, StepCompletion done) override {
        journal.Add(kindCall("setAmount.SenSorSendFinish", done.kind));
    }
    CallJournal& journal;
};

struct FakePayCash : PayCashCallbacks {
    explicit FakePayCash(CallJournal& j) : journal(j) {}
    bool SendResult(const KorContext&, const ResultInStart&) override {
        journal.Add("payCash.SendResult");
        // The call is recorded whatever is returned, so a test that sets `published` to false
        // still sees the attempt.
        return published;
    }
    bool SendResultResultInEnd(const KorContext&, const ResultInEnd&) override {
        journal.Add("payCash.SendResultResultInEnd");
        return true;
    }
    void SenSorSendFinish(const KorContext&, StepCompletion done) override {
        journal.Add(kindCall("payCash.SenSorSendFinish", done.kind));
    }
    CallJournal& journal;
    bool published = true;  // what SendResult reports
};

struct FakeOutCash : OutCashCallbacks {
    explicit FakeOutCash(CallJournal& j) : journal(j) {}
    bool SendResult(const KorContext&, const ResultOutStart&) override {
        journal.Add("outCash.SendResult");
        return true;
    }
    bool SendResultForOutStop(const KorContext&, const ResultOutStop&) override {
        journal.Add("outCash.SendResultForOutStop");
        return true;
    }
    // The payout status itself is not kept; the journal shows only that the refund was set.
    void SetOutCashRefund(const KorContext&, const OutStatus&) override {
        journal.Add("outCash.SetOutCashRefund");
    }
    void SenSorSendFinish(const KorContext&, StepCompletion done) override {
        journal.Add(kindCall("outCash.SenSorSendFinish", done.kind));
    }
    void PayoutEndedShort(const KorContext&) override { journal.Add("outCash.PayoutEndedShort"); }
    CallJournal& journal;
};

// All seven, registered in `operations`, the registry a link under test reads.
struct FakeCashctlHandlers {
    // Runs after all members are built, so the registry receives pointers to finished handlers.
    // They stay valid only as long as this object lives.
    FakeCashctlHandlers() {
        operations.moneyInit = &moneyInit;
        operations.moneyExchange = &moneyExchange;
        operations.moneyAddReplenish = &moneyAddReplenish;
        operations.moneyCollect = &moneyCollect;
        operations.setAmount = &setAmount;
        operations.payCash = &payCash;
        operations.outCash = &outCash;
    }
    // A copy would have a registry still pointing at the source's handlers, and handlers still
    // writing to the source's journal. Declaring these also leaves the type without a move.
    FakeCashctlHandlers(const FakeCashctlHandlers&) = delete;
    FakeCashctlHandlers& operator=(const FakeCashctlHandlers&) = delete;
    // Declared before the handlers because each one binds a reference to it on construction; it is
    // also destroyed after them.
    CallJournal journal;
    FakeMoneyInit moneyInit{journal};
    FakeMoneyExchange moneyExchange{journal};
    FakeMoneyAddReplenish moneyAddReplenish{journal};
    FakeMoneyCollect moneyCollect{journal};
    FakeSetAmount setAmount{journal};
    FakePayCash payCash{journal};
    FakeOutCash outCash{journal};
    OperationRegistry operations;
};
