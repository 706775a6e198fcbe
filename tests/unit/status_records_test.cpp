/*
 * Pins the JSON text of the status records, byte for byte. Small builders fill one record each
 * with a typical state, and a single table test encodes them and compares the result with the
 * expected body. Key order, keys that are left out and the difference between null and an empty
 * list are all part of what is checked. A changed field or mapping therefore fails here, even
 * where a JSON reader would see no difference.
 */
#include "domain/status_records.h"

#include <gtest/gtest.h>

#include <string>

#include "domain/json_mapping.h"

namespace {

// Written without spaces, because the encoder's output is compared as plain text.
const std::string kZero10 = "[0,0,0,0,0,0,0,0,0,0]";
const std::string kZero26 = "[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]";
// There is no statusAmountCount here: a level of 0 is left out of the body.
const std::string kUnitClear =
    R"({"statusUnitSet":false,"statusInCassette":false,"statusOutCassette":false})";

// One 1000-yen note and one 500-yen coin make the 1500. StatusResult stays unset while the deposit
// runs, which keeps its key out of the body.
StatusIndata runningDeposit() {
    StatusIndata d;
    d.CashControlId = "IN1";
    d.StatusAction = true;
    d.Amount = 1500;
    d.CountTbl[3] = 1;
    d.CountTbl[4] = 1;
    return d;
}

StatusIndata failedDeposit() {
    StatusIndata d = runningDeposit();
    d.StatusAction = false;
    // False is a result, unlike unset, so the key must now appear. The amount and counts of the
    // running deposit are kept, since the money was already taken in.
    d.StatusResult = false;
    d.ErrorCode = "E100";
    d.ErrorDetail = "jam";
    d.StatusActionEx = 4;
    return d;
}

// A finished state is an ended action with a result set; the amount is one 10000-yen note.
StatusOutdata finishedPayout() {
    StatusOutdata d;
    d.CashControlId = "OUT1";
    d.StatusResult = true;
    d.Amount = 10000;
    d.CountTbl[0] = 1;
    return d;
}

// 10000 + 5000 + 1000 = 16000. The encoder writes this amount under the key cashType, not amount.
StatusAmount balance() {
    StatusAmount a;
    a.Amount = 16000;
    a.CountTbl[0] = 1;
    a.CountTbl[1] = 1;
    a.CountTbl[3] = 1;
    return a;
}

// The cash status as the engine's start leaves it, with levels on both units.
StatusCash startedCashWithLevels() {
    StatusCash c;
    c.StatusReady = true;
    c.StatusMode = 1;
    c.StatusLine = true;
    c.StatusError = true;
    c.BillStatusTbl.StatusAmountCount = 1;
    c.CoinStatusTbl.StatusUnitSet = true;
    c.CoinStatusTbl.StatusAmountCount = 2;
    // Creates the list without entries, so it is written as [] and not as null.
    c.BillResidueInfoTbl.emplace();
    c.CoinResidueInfoTbl = std::vector<CoinResidueInfo>{{"500円", true}};
    // Six empty strings are still six entries; the body must list each of them.
    c.DeviceStatusInfoTbl = std::vector<std::string>(6);
    c.WarningInfoTbl = std::vector<int64_t>(10);
    return c;
}

StatusExchange exchangeDeposit() {
    StatusExchange e;
    e.CashControlId = "EX1";
    e.InOutType = 1;
    e.StatusAction = true;
    e.Amount = 1000;
    // Ten 100-yen coins match the 1000 yen of the amount. They go into the exchange table, so the
    // ordinary count table stays at zero.
    e.ExchangeCountTbl[5] = 10;
    return e;
}

// An empty result leaves the statusResult key out of the body.
StatusReport report(int64_t statusPrint, std::optional<bool> result) {
    StatusReport r;
    r.SlipPrintId = "S1";
    r.StatusPrint = statusPrint;
    r.CountPlan = 2;
    // Only the finished state has all planned slips done, 2 of 2; with any other state the count
    // stands at 1.
    r.CountEnd = statusPrint == kStatusPrintFinished ? 2 : 1;
    r.StatusResult = result;
    return r;
}

TEST(StatusRecords, NoticeBodiesAreExact) {
    const struct {
        const char* name;
        std::string actual;
        std::string expected;
    } cases[] = {
        {"deposit running: no statusResult, no error keys", json::Encode(runningDeposit()),
         R"({"cashControlId":"IN1","statusAction":true,"amount":1500,"countTbl":[0,0,0,1,1,0,0,0,0,0],"exCountTbl":)" +
             kZero26 + R"(,"statusActionEx":0})"},
        {"deposit failed: statusResult false and the error", json::Encode(failedDeposit()),
         R"({"cashControlId":"IN1","statusAction":false,"statusResult":false,"amount":1500,"countTbl":[0,0,0,1,1,0,0,0,0,0],"exCountTbl":)" +
             kZero26 + R"(,"errorCode":"E100","errorDetail":"jam","statusActionEx":4})"},
        {"payout finished", json::Encode(finishedPayout()),
         R"({"cashControlId":"OUT1","statusAction":false,"statusResult":true,"amount":10000,"countTbl":[1,0,0,0,0,0,0,0,0,0],"exCountTbl":)" +
             kZero26 + "}"},
        {"collection zero", json::Encode(StatusCollectData{}),
         R"({"cashControlId":"","statusAction":false,"amount":0,"countTbl":)" + kZero10 +
             R"(,"exCountTbl":)" + kZero26 + "}"},
        {"amount under cashType", json::Encode(balance()),
         R"({"cashType":16000,"countTbl":[1,1,0,1,0,0,0,0,0,0],"exCountTbl":)" + kZero26 + "}"},
        {"cash status never filled: lists null, levels 0 left out", json::Encode(StatusCash{}),
         R"({"cashControlId":"","statusReady":false,"statusMode":0,"statusLine":false,"statusError":false,)"
         R"("statusCover":false,"statusAction":0,"statusInsert":false,"statusExit":false,"statusRjbox":false,)"
         R"("billStatusTbl":)" +
             kUnitClear + R"(,"coinStatusTbl":)" + kUnitClear +
             R"(,"billResidueInfoTbl":null,"coinResidueInfoTbl":null,"deviceStatusInfoTbl":null,"warningInfoTbl":null})"},
        {"cash status started: empty lists, levels 1 and 2 written",
         json::Encode(startedCashWithLevels()),
         R"({"cashControlId":"","statusReady":true,"statusMode":1,"statusLine":true,"statusError":true,)"
         R"("statusCover":false,"statusAction":0,"statusInsert":false,"statusExit":false,"statusRjbox":false,)"
         R"("billStatusTbl":{"statusUnitSet":false,"statusInCassette":false,"statusOutCassette":false,"statusAmountCount":1},)"
         R"("coinStatusTbl":{"statusUnitSet":true,"statusInCassette":false,"statusOutCassette":false,"statusAmountCount":2},)"
         R"("billResidueInfoTbl":[],"coinResidueInfoTbl":[{"title":"500円","status":true}],)"
         R"("deviceStatusInfoTbl":["","","","","",""],"warningInfoTbl":)" +
             kZero10 + "}"},
        {"exchange deposit side", json::Encode(exchangeDeposit()),
         R"({"cashControlId":"EX1","inOutType":1,"statusAction":true,"amount":1000,"countTbl":)" +
             kZero10 + R"(,"exCountTbl":)" + kZero26 +
             R"(,"exchangeCountTbl":[0,0,0,0,0,10,0,0,0,0]})"},
        {"report printing: no statusResult", json::Encode(report(3, std::nullopt)),
         R"({"slipPrintId":"S1","statusPrint":3,"countPlan":2,"countEnd":1})"},
        {"report finished", json::Encode(report(kStatusPrintFinished, true)),
         R"({"slipPrintId":"S1","statusPrint":5,"countPlan":2,"countEnd":2,"statusResult":true})"},
        {"service state: ids left out", json::Encode(StatusService{true, "", ""}),
         R"({"statusService":true})"},
        {"service state with ids", json::Encode(StatusService{false, "D1", "X1"}),
         R"({"statusService":false,"idDevice":"D1","idExtSys":"X1"})"},
        {"system operation: ids always written", json::Encode(StatusSystemData{1, "", ""}),
         R"({"statusSystemOperation":1,"idDevice":"","idExtSys":""})"},
    };
    // The bodies are long and much alike, so the case name in the failure message tells which
    // record differs. EXPECT_EQ lets the remaining cases run after a mismatch.
    for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
}

}  // namespace
