/*
 * Builds a running cash engine for each test and captures what it emits. The fixture constructs
 * the managers in dependency order, fills the safe inventory, registers one recording callback per
 * notice kind and starts the engine last, so no notice sent from the start onwards is missed. A
 * test then drives the engine directly or through the helper methods and reads the records, which
 * lock on every access. The free functions build expected values from one 26-entry table, deriving
 * the amount and the ToCountTbl10 table from it so that the three agree.
 */
#pragma once

// The cash engine with the real status store, safe inventory, aggregates and maintenance
// mode, and a record of every notice it publishes.

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <vector>

#include "support/count_tables.h"
#include "support/fake_logger.h"
#include "usecases/cash_engine.h"

// The settings file is not looked at by these tests.
class StubIniService : public SettingsWriter {
  public:
    void UpdateIni(const KorContext&, const std::string&, const std::string&,
                   const std::string&) override {}
    void MultipleUpdateIni(const KorContext&, const SectionKeyValue&) override {}
};

// Notices as the publisher received them; callbacks may come from several threads.
template <class Record>
class Published {
  public:
    void Add(const Record& record) {
        std::lock_guard lock(mutex_);
        records_.push_back(record);
    }
    // Hands out a copy, so a test can walk it while callbacks keep appending.
    std::vector<Record> All() const {
        std::lock_guard lock(mutex_);
        return records_;
    }
    std::size_t Size() const {
        std::lock_guard lock(mutex_);
        return records_.size();
    }
    // With nothing recorded this is a default-built record, which a test could mistake for a real
    // notice; Size tells the two apart.
    Record Last() const {
        std::lock_guard lock(mutex_);
        return records_.empty() ? Record{} : records_.back();
    }

  private:
    mutable std::mutex mutex_;
    std::vector<Record> records_;
};

inline SortInfoTbl sortRecord(int64_t sortType, const CountTbl26& counts) {
    return {sortType, domain::Amount(counts), domain::ToCountTbl10(counts), counts};
}

// A progress notice (deposit, payout or collection) carrying `counts`.
template <class Notice>
Notice progress(int64_t coin, int64_t bill, const CountTbl26& counts = {},
                const std::string& id = "CC-1") {
    // Notice may be any type that has these six members, so one helper serves several notice
    // kinds.
    Notice n;
    n.CashControlId = id;
    n.CoinStatusCode = coin;
    n.BillStatusCode = bill;
    n.Amount = domain::Amount(counts);
    n.CountTbl = domain::ToCountTbl10(counts);
    n.ExCountTbl = counts;
    return n;
}

inline AmountStatus balance(int64_t coin, int64_t bill, const CountTbl26& counts) {
    AmountStatus a;
    a.CoinStatusCode = coin;
    a.BillStatusCode = bill;
    a.Amount = domain::Amount(counts);
    a.CountTbl = domain::ToCountTbl10(counts);
    a.ExCountTbl = counts;
    return a;
}

class EngineFixture : public ::testing::Test {
  protected:
    // A test of the outlet wait can pass its own bound here; it goes unchanged to the engine.
    explicit EngineFixture(std::chrono::milliseconds outletWaitBound = kOutletWaitBound)
        : safe(logger, ini, config),
          aggregates(logger, config, safe, ini),
          maintenance(logger, config, aggregates, safe, ini),
          engine(logger, config, *errors, safe, aggregates, store, maintenance, outletWaitBound) {
        safe.InitSafeInfo();
        // The callbacks capture `this`, so they write straight into the records of this fixture
        // object.
        engine.RegisterCallbackNoticeIndata(
            [this](const KorContext&, const StatusIndata& r) { indata.Add(r); });
        engine.RegisterCallbackNoticeOutdata(
            [this](const KorContext&, const StatusOutdata& r) { outdata.Add(r); });
        engine.RegisterCallbackNoticeCollectdata(
            [this](const KorContext&, const StatusCollectData& r) { collectdata.Add(r); });
        engine.RegisterCallbackNoticeAmountData(
            [this](const KorContext&, const StatusAmount& r) { amount.Add(r); });
        engine.RegisterCallbackNoticeStatusdata(
            [this](const KorContext&, const StatusCash& r) { cash.Add(r); });
        engine.RegisterCallbackNoticeReportStatusdata(
            [this](const KorContext&, const StatusReport& r) { report.Add(r); });
        engine.RegisterCallbackNoticeExchangeStatusdata(
            [this](const KorContext&, const StatusExchange& r) { exchange.Add(r); });
        engine.Start();
    }

    SortInfoTbl sort(int64_t sortType) { return safe.GetSortInfo(ctx, sortType).Info; }

    // The unit started operation `id` at step `sequence`, which is now in progress: its
    // notices are the service's.
    void operationAt(int64_t sequence, const std::string& id = "CC-1") {
        // The sequence is set before the request is reported as sent and answered, so the
        // operation is already at its step when its id becomes known.
        engine.SetSequence(ctx, sequence);
        // The request id derives from the operation id: "CC-1" is started by request "start-CC-1".
        const RequestInfo start{"p", "c", "start-" + id};
        engine.DeviceRequestSent(ctx, start, std::nullopt);
        engine.DeviceRequestAnswered(ctx, start, id, true);
    }

    void startMaintenance(int64_t mode) {
        RequestMaintenanceMode request;
        request.Mode = mode;
        request.Action = true;
        // SetStatusStart is given no mode, so the request carrying it has to be stored first.
        maintenance.SetReceiveData(ctx, request);
        maintenance.SetStatusStart(ctx);
    }

    // The unit state with the outlet holding bills or clear.
    NoticeStatus unitStatus(bool exit) {
        // Only the bill unit's exit flag follows the argument; StatusError is true for both units
        // either way.
        NoticeStatus n;
        n.CoinStatusTbl.StatusError = true;
        n.BillStatusTbl.StatusError = true;
        n.BillStatusTbl.StatusExit = exit;
        return n;
    }

    // Members are constructed in declaration order: the logger, settings and configuration come
    // first, and the engine follows everything its constructor takes.
    FakeLogger logger;
    StubIniService ini;
    config::Configuration config;
    std::unique_ptr<ErrorTable> errors = NewErrorManager();
    SafeInfoManager safe;
    AggregateManager aggregates;
    MaintenanceModeManager maintenance;
    MoneyStatusStore store{logger};
    CashEngineCore engine;
    KorContext ctx;

    Published<StatusIndata> indata;
    Published<StatusOutdata> outdata;
    Published<StatusCollectData> collectdata;
    Published<StatusAmount> amount;
    Published<StatusCash> cash;
    Published<StatusReport> report;
    Published<StatusExchange> exchange;
};
