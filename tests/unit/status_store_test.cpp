/*
 * Checks a store that keeps the latest record of each status kind and tells on every update
 * whether it differs from the one before. Most tests follow the same path: update, look at the
 * returned flag, then read the record back. The cash status gets the closest look, with its
 * optional lists, prepared texts and snapshots. A finished report is the exception that counts as
 * a change even when repeated. The last test reads and writes from two threads at once.
 */
#include "usecases/status_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_logger.h"

namespace {

class NoticeManagerTest : public ::testing::Test {
  protected:
    // Declared before the store, which is built with it.
    FakeLogger logger;
    MoneyStatusStore store{logger};
    KorContext ctx;
};

// Stores `value` twice and zero once through one Get/Update pair.
template <class T>
void expectChangedOnce(MoneyStatusStore& store, T (MoneyStatusStore::*get)(const KorContext&),
                       bool (MoneyStatusStore::*update)(const KorContext&, T), const T& value,
                       const char* name) {
    // Member function pointers let one body serve every record kind. The store must still hold the
    // zero record of that kind on entry, and it holds zero again on return.
    KorContext ctx;
    EXPECT_EQ((store.*get)(ctx), T{}) << name << ": starts zero";
    EXPECT_TRUE((store.*update)(ctx, value)) << name;
    EXPECT_FALSE((store.*update)(ctx, value)) << name << ": same record again";
    EXPECT_EQ((store.*get)(ctx), value) << name;
    // Zero was the very first content, so this shows that the comparison is with the last stored
    // record and not with the initial one.
    EXPECT_TRUE((store.*update)(ctx, T{})) << name << ": back to zero";
}

TEST_F(NoticeManagerTest, EveryRecordReportsAChangeOnce) {
    StatusIndata in;
    // Each record below differs from zero in as little as one field, so the reported change hangs
    // on that field being compared.
    in.StatusActionEx = 9;
    expectChangedOnce(store, &MoneyStatusStore::GetStatusInData,
                      &MoneyStatusStore::UpdateStatusInData, in, "in");
    StatusOutdata out;
    // An entry far into the table is set, which a comparison of the first few entries would miss.
    out.ExCountTbl[25] = -1;
    expectChangedOnce(store, &MoneyStatusStore::GetStatusOutData,
                      &MoneyStatusStore::UpdateStatusOutData, out, "out");
    StatusCollectData collect;
    collect.ErrorDetail = "x";
    expectChangedOnce(store, &MoneyStatusStore::GetStatusCollectData,
                      &MoneyStatusStore::UpdateStatusCollectData, collect, "collect");
    StatusAmount amount;
    amount.Amount = 1;
    expectChangedOnce(store, &MoneyStatusStore::GetStatusAmountData,
                      &MoneyStatusStore::UpdateStatusAmountData, amount, "amount");
    StatusExchange exchange;
    exchange.ExchangeCountTbl[9] = 3;
    expectChangedOnce(store, &MoneyStatusStore::GetStatusExchangeData,
                      &MoneyStatusStore::UpdateStatusExchangeData, exchange, "exchange");
    StatusReport report;
    report.StatusPrint = 3;
    expectChangedOnce(store, &MoneyStatusStore::GetStatusReportData,
                      &MoneyStatusStore::UpdateStatusReportData, report, "report");
    expectChangedOnce(store, &MoneyStatusStore::GetStatusServiceData,
                      &MoneyStatusStore::UpdateStatusServiceData, StatusService{false, "", "X"},
                      "service");
    expectChangedOnce(store, &MoneyStatusStore::GetStatusSystemOperationData,
                      &MoneyStatusStore::UpdateStatusSystemOperationData,
                      StatusSystemData{1, "", ""}, "system operation");
    StatusCash cash;
    // The single entry is 0, so the difference from the unset list lies in the length, not in a
    // value.
    cash.WarningInfoTbl = std::vector<int64_t>{0};  // one entry against none
    expectChangedOnce(store, &MoneyStatusStore::GetStatusCashData,
                      &MoneyStatusStore::UpdateStatusCashData, cash, "cash");
}

TEST_F(NoticeManagerTest, AbsentResultDiffersFromPresentOne) {
    StatusIndata running;
    running.StatusAction = true;
    StatusIndata ended = running;
    // The copy differs from running in this field alone: false is a result that is present, while
    // running has none. Treating absent as false would hide the end of the operation.
    ended.StatusResult = false;
    EXPECT_TRUE(store.UpdateStatusInData(ctx, running));
    EXPECT_TRUE(store.UpdateStatusInData(ctx, ended));
    // Going back from a present result to an absent one counts as a change too.
    EXPECT_TRUE(store.UpdateStatusInData(ctx, running));

    StatusExchange exchange;
    exchange.StatusResult = true;
    EXPECT_TRUE(store.UpdateStatusExchangeData(ctx, exchange));
    // The same rule for another record, this time from true to absent.
    exchange.StatusResult.reset();
    EXPECT_TRUE(store.UpdateStatusExchangeData(ctx, exchange));
}

// Baseline for the cash tests. Flags that a case switches off start as true, and the lists start
// filled so that a case can alter, shorten or unset them. Changing a value here can turn a case of
// the field table into a change to the same value, which would then fail.
StatusCash startedCash() {
    StatusCash c;
    c.CashControlId = "C1";
    c.StatusReady = true;
    c.StatusMode = 1;
    c.StatusLine = true;
    c.StatusError = true;
    c.BillResidueInfoTbl = std::vector<BillResidueInfo>{{"1000円", true}};
    c.CoinResidueInfoTbl = std::vector<CoinResidueInfo>{{"500円", false}};
    // Six empty texts here and ten zeros below: the cases touch index 5 and index 9, the last
    // entry of each list.
    c.DeviceStatusInfoTbl = std::vector<std::string>(6);
    c.WarningInfoTbl = std::vector<int64_t>(10);
    return c;
}

TEST_F(NoticeManagerTest, CashStatusStoredTwiceChangesOnce) {
    EXPECT_TRUE(store.UpdateStatusCashData(ctx, startedCash()));
    // A second, separately built record with equal content, so the lists and texts must be
    // compared by value.
    EXPECT_FALSE(store.UpdateStatusCashData(ctx, startedCash()));
    EXPECT_EQ(store.GetStatusCashData(ctx), startedCash());
    EXPECT_TRUE(logger.Contains("更新 現金入出金制御ステータス通知={CashControlId:C1"));
    EXPECT_TRUE(logger.Contains("差分有"));
    // The first update logs that there is a difference, the second that there is none; both texts
    // have to be in the log.
    EXPECT_TRUE(logger.Contains("差分無"));
}

TEST_F(NoticeManagerTest, EverySingleFieldChangeOfTheCashStatusIsDetected) {
    // Each case alters one thing in the baseline. For a list that means a value inside an entry,
    // the length, or the list being unset, since each could be overlooked on its own. A field
    // added to the cash status needs a row here to be covered.
    const struct {
        const char* field;
        std::function<void(StatusCash&)> change;
    } cases[] = {
        {"cashControlId", [](StatusCash& c) { c.CashControlId = "C2"; }},
        {"statusReady", [](StatusCash& c) { c.StatusReady = false; }},
        {"statusMode", [](StatusCash& c) { c.StatusMode = 2; }},
        {"statusLine", [](StatusCash& c) { c.StatusLine = false; }},
        {"statusError", [](StatusCash& c) { c.StatusError = false; }},
        {"errorCode", [](StatusCash& c) { c.ErrorCode = "KRMYE001"; }},
        {"errorDetail", [](StatusCash& c) { c.ErrorDetail = "d"; }},
        {"statusCover", [](StatusCash& c) { c.StatusCover = true; }},
        {"statusAction", [](StatusCash& c) { c.StatusAction = 13; }},
        {"statusInsert", [](StatusCash& c) { c.StatusInsert = true; }},
        {"statusExit", [](StatusCash& c) { c.StatusExit = true; }},
        {"statusRjbox", [](StatusCash& c) { c.StatusRjbox = true; }},
        {"bill statusUnitSet", [](StatusCash& c) { c.BillStatusTbl.StatusUnitSet = true; }},
        {"bill statusInCassette", [](StatusCash& c) { c.BillStatusTbl.StatusInCassette = true; }},
        {"bill statusOutCassette", [](StatusCash& c) { c.BillStatusTbl.StatusOutCassette = true; }},
        {"bill statusAmountCount", [](StatusCash& c) { c.BillStatusTbl.StatusAmountCount = 1; }},
        {"coin statusUnitSet", [](StatusCash& c) { c.CoinStatusTbl.StatusUnitSet = true; }},
        {"coin statusInCassette", [](StatusCash& c) { c.CoinStatusTbl.StatusInCassette = true; }},
        {"coin statusOutCassette", [](StatusCash& c) { c.CoinStatusTbl.StatusOutCassette = true; }},
        {"coin statusAmountCount", [](StatusCash& c) { c.CoinStatusTbl.StatusAmountCount = 2; }},
        {"bill residue title", [](StatusCash& c) { (*c.BillResidueInfoTbl)[0].Title = "5000円"; }},
        {"bill residue status", [](StatusCash& c) { (*c.BillResidueInfoTbl)[0].Status = false; }},
        {"bill residue length", [](StatusCash& c) { c.BillResidueInfoTbl->push_back({}); }},
        {"bill residue unset", [](StatusCash& c) { c.BillResidueInfoTbl.reset(); }},
        {"coin residue title", [](StatusCash& c) { (*c.CoinResidueInfoTbl)[0].Title = "1円"; }},
        {"coin residue status", [](StatusCash& c) { (*c.CoinResidueInfoTbl)[0].Status = true; }},
        {"coin residue emptied", [](StatusCash& c) { c.CoinResidueInfoTbl->clear(); }},
        {"device text", [](StatusCash& c) { (*c.DeviceStatusInfoTbl)[5] = "cover open"; }},
        {"device texts shorter", [](StatusCash& c) { c.DeviceStatusInfoTbl->pop_back(); }},
        {"warning value", [](StatusCash& c) { (*c.WarningInfoTbl)[9] = 1; }},
        {"warnings unset", [](StatusCash& c) { c.WarningInfoTbl.reset(); }},
    };
    for (const auto& c : cases) {
        StatusCash changed = startedCash();
        c.change(changed);
        // Puts the baseline in place whatever the case before left behind. The returned flag is
        // not checked because it varies: true in the first round, when the store still holds zero,
        // and false later, when the baseline is already back.
        store.UpdateStatusCashData(ctx, startedCash());
        // With statusMode, for example, the store holds 1 and receives 2, so this must report a
        // change; the update below goes from 2 to 1.
        EXPECT_TRUE(store.UpdateStatusCashData(ctx, changed)) << c.field;
        EXPECT_EQ(store.GetStatusCashData(ctx), changed) << c.field << ": the new status is kept";
        EXPECT_TRUE(store.UpdateStatusCashData(ctx, startedCash())) << c.field << ": and back";
    }
}

// The texts are made at the update; a snapshot handed out before keeps the old ones.
TEST_F(NoticeManagerTest, CashStatusReadsCarryTheRecordsTextsMadeAtTheUpdate) {
    // Taken before any update and held through the test, to be looked at again at the end.
    const auto before = store.GetStatusCashSnapshot(ctx);
    // The text must exist for the zero record too, so a reader that comes before the first update
    // still gets valid JSON.
    EXPECT_EQ(before->Json, json::Encode(StatusCash{}));

    StatusCash odd = startedCash();
    // A line break, quotes and a control byte need escaping, so the stored texts are compared on
    // input where a simpler way of building them would differ.
    odd.ErrorDetail = "line\nbreak \"quoted\" \x1b[2J";
    store.UpdateStatusCashData(ctx, odd);
    const auto after = store.GetStatusCashSnapshot(ctx);
    EXPECT_EQ(after->Data, odd);
    EXPECT_EQ(after->Json, json::Encode(odd));
    // The snapshot carries two texts: the JSON form and the printed form that the log line below
    // uses.
    EXPECT_EQ(after->Printed, json::GoString(odd));
    EXPECT_TRUE(logger.Contains("取得 現金入出金制御ステータス通知=" + json::GoString(odd)));
    // The update must put a new snapshot in place instead of writing into the old one, or a reader
    // still holding it would see its data change.
    EXPECT_EQ(before->Data, StatusCash{});
    EXPECT_EQ(before->Json, json::Encode(StatusCash{}));
}

// Lists count by length and entries: never filled and empty are the same, but the new
// form is what the store keeps.
TEST_F(NoticeManagerTest, UnsetAndEmptyCashStatusListsAreTheSame) {
    StatusCash unset = startedCash();
    // Two lists of different element types are varied; the other fields stay equal, so they cannot
    // cause a difference.
    unset.BillResidueInfoTbl.reset();
    unset.WarningInfoTbl.reset();
    StatusCash empty = unset;
    empty.BillResidueInfoTbl.emplace();
    empty.WarningInfoTbl.emplace();
    EXPECT_TRUE(store.UpdateStatusCashData(ctx, unset));
    // Unset and empty both count as length 0, so no change is reported, although the stored record
    // is replaced.
    EXPECT_FALSE(store.UpdateStatusCashData(ctx, empty));
    EXPECT_EQ(store.GetStatusCashData(ctx), empty);
    // The same holds in the other direction, from empty to unset.
    EXPECT_FALSE(store.UpdateStatusCashData(ctx, unset));
}

TEST_F(NoticeManagerTest, FinishedReportCountsAsChangedEveryTime) {
    // An unfinished report follows the usual rule: reported once, then no change for the same
    // content.
    StatusReport printing{"S1", 3, 2, 1, std::nullopt};
    EXPECT_TRUE(store.UpdateStatusReportData(ctx, printing));
    EXPECT_FALSE(store.UpdateStatusReportData(ctx, printing));

    StatusReport finished{"S1", kStatusPrintFinished, 2, 2, true};
    EXPECT_TRUE(store.UpdateStatusReportData(ctx, finished));
    // The record is equal to the stored one and still counts as a change, so code that acts on the
    // flag acts on every finish, even two identical ones in a row.
    EXPECT_TRUE(store.UpdateStatusReportData(ctx, finished));
    EXPECT_EQ(store.GetStatusReportData(ctx), finished);

    // A finish reported without its result is still a finish.
    StatusReport finishedNoResult{"S1", kStatusPrintFinished, 2, 2, std::nullopt};
    EXPECT_TRUE(store.UpdateStatusReportData(ctx, finishedNoResult));
    // This second update is the telling one: the first differs from the stored record by its
    // missing result anyway, while here only the finished status can make the flag true.
    EXPECT_TRUE(store.UpdateStatusReportData(ctx, finishedNoResult));
}

TEST_F(NoticeManagerTest, BillBoxKeepsAmountAndTablesOfThePayoutNotice) {
    OutStatus notice;
    notice.CashControlId = "OUT9";
    notice.BillStatusCode = 204;
    notice.Amount = 15000;
    // Entries are set in both tables at different places, so a table left out or mixed up with the
    // other would show below.
    notice.CountTbl[0] = 1;
    notice.CountTbl[1] = 1;
    notice.ExCountTbl[20] = 1;
    store.UpdateStatusBillBox(ctx, notice);

    const StatusOutdataBillBox box = store.GetStatusOutDataBillBox(ctx);
    EXPECT_EQ(box.Amount, 15000);
    EXPECT_EQ(box.CountTbl, notice.CountTbl);
    EXPECT_EQ(box.ExCountTbl, notice.ExCountTbl);
    // Updating the bill box must not touch the payout record, which is still zero.
    EXPECT_EQ(store.GetStatusOutData(ctx), StatusOutdata{}) << "the payout record is separate";
}

// A log writer with every level off, so that the log's own lock does not pace the threads.
class SilentLogger : public FakeLogger {
  public:
    bool IsEnabled(LogLevel) const override { return false; }
};

// Readers must always see a record written whole by one writer.
TEST(NoticeManagerConcurrency, UpdatesNeverTearARecord) {
    SilentLogger logger;
    MoneyStatusStore store{logger};
    // Filled before the writer starts and not changed afterwards, so both threads can read it
    // without a lock.
    std::vector<StatusCash> written;
    for (int w = 0; w < 2; ++w) {
        StatusCash c = startedCash();
        // Record 0 holds 64 times the letter a, record 1 the letter b, and the same text fills the
        // six device entries. A mixture of the two would therefore differ from both originals.
        c.CashControlId = std::string(64, static_cast<char>('a' + w));
        // Doubles as the index into written, which tells the reader which original to compare
        // with.
        c.StatusAction = w;
        c.DeviceStatusInfoTbl = std::vector<std::string>(6, c.CashControlId);
        written.push_back(c);
    }
    std::atomic<bool> done{false};
    std::thread writer([&] {
        // i % 2 alternates between the two records, so each update after the first replaces one
        // with the other and the reader meets real changes.
        for (std::size_t i = 0; !done; ++i)
            store.UpdateStatusCashData(KorContext{}, written[i % 2]);
    });
    // The outcome is collected here and checked after the join: leaving the test early with a
    // joinable thread would end the whole program.
    bool whole = true;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (whole && std::chrono::steady_clock::now() < end) {
        const StatusCash c = store.GetStatusCashData(KorContext{});
        // Until the writer's first update the store holds the zero record, whose id is empty; it
        // matches neither original and is skipped.
        if (c.CashControlId.empty()) continue;
        // The range check has to come first, because a damaged StatusAction would otherwise index
        // outside the two records.
        whole = c.StatusAction >= 0 && c.StatusAction < 2 && c == written[c.StatusAction];
    }
    // Must be set before the join, since the writer loops until it sees it.
    done = true;
    writer.join();
    EXPECT_TRUE(whole);
}

}  // namespace
