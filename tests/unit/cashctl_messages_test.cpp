/*
 * Pins the JSON text and the decoding rules of the cash control messages, together with the
 * functions that interpret their status codes and money tables. The encoding tests fill a record
 * and compare the whole string, so key order and the writing of default values are part of the
 * contract. The decoding tests pass a body through json::Decode, check the record and in places
 * encode it again to see what survives. Further tests turn results into notices, classify codes
 * singly and in coin and bill pairs, and refuse implausible counts or bodies without unit codes.
 * The tests share constant header helpers and no mutable state.
 */
#include "domain/cashctl_messages.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "domain/cashctl_status_codes.h"

namespace {

namespace cc = domain::cashctl;

::RequestInfo header() {
    // The values are positional and must stay equal to those in kHeaderJson, or the encoding
    // comparisons fail.
    return {"0000abcd", "192.168.0.5", "KorMoney_7"};
}

// Holds just the member text, without the braces of the enclosing object, so that further keys can
// follow it.
constexpr const char* kHeaderJson =
    R"("requestInfo":{"processId":"0000abcd","pcId":"192.168.0.5","requestId":"KorMoney_7"})";

// Adds the opening brace only. The caller's rest must bring its own leading comma and the closing
// brace; a message with nothing but the header passes "}".
std::string withHeader(const std::string& rest) {
    return "{" + std::string(kHeaderJson) + rest;
}

TEST(CashctlMessages, RequestsWriteEveryKeyInOrder) {
    // CountClear is left unset here and still has to appear as false: requests write their
    // defaults instead of dropping them.
    RequestInStart inStart;
    inStart.RequestInfo = header();
    inStart.ModeOperation = 1;
    inStart.TargetDevice = 2;
    EXPECT_EQ(json::Encode(inStart),
              withHeader(R"(,"modeOperation":1,"countClear":false,"targetDevice":2})"));

    // The untouched identifier is written as an empty string and the device as 0, in contrast to
    // the empty error texts of results, which are left out.
    RequestInEnd inEnd;
    inEnd.RequestInfo = header();
    inEnd.StatusMode = 1;
    EXPECT_EQ(json::Encode(inEnd),
              withHeader(R"(,"cashControlId":"","targetDevice":0,"statusMode":1})"));

    // OutStatusCashInfoTbl is a nested record in C++ but has no key of its own in the JSON: its
    // amount and countTbl stand directly after outMode.
    RequestOutStart outStart;
    outStart.RequestInfo = header();
    outStart.StatusOutRejectBox = true;
    outStart.OutMode = cc::kOutModeCounts;
    outStart.OutStatusCashInfoTbl.Amount = 1650;
    // This table has 16 places. The counts agree with the amount: one piece each at places 3 to 6
    // gives 1000 + 500 + 100 + 50 = 1650.
    outStart.OutStatusCashInfoTbl.CountTbl = {0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(json::Encode(outStart),
              withHeader(R"(,"statusOutRejectBox":true,"outMode":1,"amount":1650,)"
                         R"("countTbl":[0,0,0,1,1,1,1,0,0,0,0,0,0,0,0,0]})"));

    // Here countTbl comes before amount, the reverse of the payout request above, so the two
    // layouts cannot share one expected text.
    RequestCollectStart collect;
    collect.RequestInfo = header();
    collect.CollectMode = 3;
    collect.Amount = 10000;
    collect.CountTbl[0] = 1;
    EXPECT_EQ(json::Encode(collect),
              withHeader(R"(,"collectMode":3,"countTbl":[1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0],)"
                         R"("amount":10000})"));

    // Carries both table sizes, 10 and 26 places. A single non-zero entry in each makes a shifted
    // place or a wrong table length visible in the compared string.
    RequestCashctlSetAmount setAmount;
    setAmount.RequestInfo = header();
    setAmount.OperationMode = 2;
    setAmount.Amount = 500;
    setAmount.CountTbl[4] = 1;
    setAmount.ExCountTbl[10] = 1;
    EXPECT_EQ(json::Encode(setAmount),
              withHeader(R"(,"operationMode":2,"amount":500,"countTbl":[0,0,0,0,1,0,0,0,0,0],)"
                         R"("exCountTbl":[0,0,0,0,0,0,0,0,0,0,1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]})"));

    RequestAmountStatus amountStatus;
    amountStatus.RequestInfo = header();
    EXPECT_EQ(json::Encode(amountStatus), withHeader("}"));
}

TEST(CashctlMessages, ResultsLeaveOutEmptyErrorsAndKeepTheirOrder) {
    // With both error texts empty, their keys vanish and cashControlId follows result directly.
    ResultInStart ok;
    ok.RequestInfo = header();
    ok.Result = true;
    ok.CashControlId = "CC-0001";
    EXPECT_EQ(json::Encode(ok), withHeader(R"(,"result":true,"cashControlId":"CC-0001"})"));

    // The error keys go between result and cashControlId, not at the end. Copying the good record
    // shows that the changed fields alone bring them in.
    ResultInStart failed = ok;
    failed.Result = false;
    failed.ErrorCode = "E101";
    failed.ErrorDetail = "jam";
    EXPECT_EQ(json::Encode(failed),
              withHeader(R"(,"result":false,"errorCode":"E101","errorDetail":"jam",)"
                         R"("cashControlId":"CC-0001"})"));

    // This result puts the identifier before the result flag, the other way round from
    // ResultInStart.
    ResultCashctlSetAmount setAmount;
    setAmount.RequestInfo = header();
    setAmount.CashControlId = "CC-0002";
    setAmount.Result = true;
    EXPECT_EQ(json::Encode(setAmount), withHeader(R"(,"cashControlId":"CC-0002","result":true})"));

    ResultOutStop outStop;
    outStop.RequestInfo = header();
    outStop.Result = true;
    EXPECT_EQ(json::Encode(outStop), withHeader(R"(,"result":true})"));
}

TEST(CashctlMessages, SwappedStopAndStartTopicsReadTheAnswerTheyCarry) {
    // Only the two result topics are crossed; the request topics below keep the names of their own
    // operations. Subscribing by the name of the C++ type instead of kTopicName would therefore
    // pick up the other answer.
    EXPECT_STREQ(ResultCollectStart::kTopicName, "result_out_stop");
    EXPECT_STREQ(ResultOutStop::kTopicName, "result_collect_start");
    EXPECT_STREQ(RequestOutStop::kTopicName, "request_out_stop");
    EXPECT_STREQ(RequestCollectStart::kTopicName, "request_collect_start");
    EXPECT_EQ(cc::Topic(ResultCollectStart::kTopicName), "/kor/helper/cashctl/result_out_stop");

    // The collect-start answer keeps its identifier; the out-stop answer has none.
    const std::string body = withHeader(R"(,"result":true,"cashControlId":"CC-9"})");
    // One body is decoded into both types. ResultOutStop has no place for cashControlId, so the
    // key is skipped without making the decode fail, and encoding the record again no longer shows
    // it.
    ResultCollectStart collectStart;
    ASSERT_TRUE(json::Decode(body, collectStart).Ok());
    EXPECT_EQ(collectStart.CashControlId, "CC-9");
    ResultOutStop outStop;
    ASSERT_TRUE(json::Decode(body, outStop).Ok());
    EXPECT_TRUE(outStop.Result);
    EXPECT_EQ(json::Encode(outStop), withHeader(R"(,"result":true})"));
}

TEST(CashctlMessages, DecodesProgressNoticeFromThePeer) {
    // A notice comes without requestInfo, and vendorExtra is a key the record does not know.
    // Neither may turn into a decode error. The counts match the amount: 1000 + 500 + 50 + 10 =
    // 1560.
    const char* body = R"({
        "cashControlId": "CC-0001",
        "coinStatusCode": 103,
        "billStatusCode": 103,
        "amount": 1560,
        "countTbl": [0, 0, 0, 1, 1, 0, 1, 1, 0, 0],
        "exCountTbl": [0, 0, 0, 1, 1, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0,
                       0, 0, 0, 0, 0, 0, 0, 0, 0, 0],
        "vendorExtra": {"temp": 31}
    })";
    InStatus notice;
    const auto decoded = json::Decode(body, notice);
    ASSERT_TRUE(decoded.Ok()) << decoded.error;
    EXPECT_EQ(notice.CashControlId, "CC-0001");
    EXPECT_EQ(notice.CoinStatusCode, cc::kDepositFinished);
    EXPECT_EQ(notice.BillStatusCode, cc::kDepositFinished);
    EXPECT_EQ(notice.Amount, 1560);
    EXPECT_EQ(notice.CountTbl, (CountTbl10{0, 0, 0, 1, 1, 0, 1, 1, 0, 0}));
    EXPECT_EQ(notice.ExCountTbl[7], 1);
    EXPECT_EQ(notice.ErrorCode, "");
    // Absent error keys stay absent when the record is written back.
    EXPECT_EQ(json::Encode(notice).find("error"), std::string::npos);
}

TEST(CashctlMessages, DecodesBalanceNoticeWithDepositTable) {
    // The amount covers countTbl alone: 10000 + 5000 + 1000 + 500 = 16500. The pieces in
    // depositTbl are not part of that sum.
    const char* body = R"({"coinStatusCode":504,"billStatusCode":509,"amount":16500,
        "countTbl":[1,1,0,1,1,0,0,0,0,0],
        "exCountTbl":[1,1,0,1,1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0],
        "depositTbl":[0,0,0,2,0,3,0,0,0,4],
        "errorCode":"W01","errorDetail":"coin cassette nearly full"})";
    AmountStatus notice;
    ASSERT_TRUE(json::Decode(body, notice).Ok());
    // 504 and 509 are different codes, yet both count as final, so the pair passes without being
    // equal.
    EXPECT_TRUE(cc::BothBalanceFinal(notice.CoinStatusCode, notice.BillStatusCode));
    EXPECT_EQ(notice.Amount, 16500);
    EXPECT_EQ(notice.DepositTbl, (CountTbl10{0, 0, 0, 2, 0, 3, 0, 0, 0, 4}));
    EXPECT_EQ(notice.ErrorDetail, "coin cassette nearly full");

    // The amount is worked out from the deposit counts, 2304 here, and not taken from
    // notice.Amount. The 26-place table stays zero because a deposit table has only ten places to
    // offer.
    const SortInfoTbl deposit = cc::DepositSortInfo(notice.DepositTbl);
    EXPECT_EQ(deposit.SortType, 10);
    EXPECT_EQ(deposit.Amount, 2 * 1000 + 3 * 100 + 4);
    EXPECT_EQ(deposit.CountTbl, notice.DepositTbl);
    EXPECT_EQ(deposit.ExCountTbl, CountTbl26{});
}

TEST(CashctlMessages, DecodesUnitStatusNotice) {
    // statusError is true for the coin unit, which has no error text, and false for the bill unit,
    // which reports a jam. Read true as "in order", whatever the name suggests. The error keys may
    // be missing for one unit and present for the other.
    const char* body = R"({"coinStatusCode":0,"billStatusCode":0,
        "coinStatusTbl":{"statusError":true,"statusCover":false,"statusUnitSet":true,
                         "statusInCassette":true,"statusOutCassette":true,"statusInsert":false,
                         "statusExit":false,"statusRjbox":true},
        "coinResidueInfoTbl":[{"title":"coin path","status":true}],
        "billStatusTbl":{"statusError":false,"errorCode":"B20","errorDetail":"bill jam",
                         "statusCover":true,"statusUnitSet":true,"statusInCassette":true,
                         "statusOutCassette":true,"statusInsert":false,"statusExit":true,
                         "statusRjbox":true},
        "billResidueInfoTbl":[],
        "deviceStatusInfoTbl":["ready","","bill jam"],
        "warningInfoTbl":[0,3]})";
    NoticeStatus notice;
    const auto decoded = json::Decode(body, notice);
    ASSERT_TRUE(decoded.Ok()) << decoded.error;
    EXPECT_TRUE(notice.CoinStatusTbl.StatusError);
    EXPECT_TRUE(notice.CoinStatusTbl.StatusRjbox);
    EXPECT_FALSE(notice.BillStatusTbl.StatusError);
    EXPECT_EQ(notice.BillStatusTbl.ErrorDetail, "bill jam");
    EXPECT_TRUE(notice.BillStatusTbl.StatusExit);
    // The size is asserted, not just expected, because the next line reads element 0 and the test
    // must stop if there is none.
    ASSERT_EQ(notice.CoinResidueInfoTbl.size(), 1u);
    EXPECT_EQ(notice.CoinResidueInfoTbl[0], (ResidueInfoTbl{"coin path", true}));
    EXPECT_TRUE(notice.BillResidueInfoTbl.empty());
    // The empty middle entry is kept, so the later text does not move to another position.
    EXPECT_EQ(notice.DeviceStatusInfoTbl, (std::vector<std::string>{"ready", "", "bill jam"}));
    EXPECT_EQ(notice.WarningInfoTbl, (std::vector<int64_t>{0, 3}));

    // A unit without error leaves its error keys out.
    EXPECT_EQ(json::Encode(notice.CoinStatusTbl),
              R"({"statusError":true,"statusCover":false,"statusUnitSet":true,)"
              R"("statusInCassette":true,"statusOutCassette":true,"statusInsert":false,)"
              R"("statusExit":false,"statusRjbox":true})");
}

TEST(CashctlMessages, CountTablesArePaddedOrCut) {
    // The last place of each table is the telling one: it is zero after padding, and after cutting
    // it must hold the last value that still fits.
    struct Case {
        const char* name;
        const char* body;
        int64_t last10;  // countTbl[9]
        int64_t last26;  // exCountTbl[25]
    };
    const Case cases[] = {
        {"short tables padded with zero", R"({"countTbl":[1,2],"exCountTbl":[1]})", 0, 0},
        {"empty tables", R"({"countTbl":[],"exCountTbl":[]})", 0, 0},
        {"long tables cut",
         R"({"countTbl":[1,1,1,1,1,1,1,1,1,7,99],)"
         R"("exCountTbl":[1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,8,99,99]})",
         7, 8},
    };
    // In the long case, 7 is the tenth of 11 entries and 8 the twenty-sixth of 28, so the 99s
    // behind them must disappear. A wrong length does not count as a decode error.
    for (const auto& c : cases) {
        OutStatus notice;
        EXPECT_TRUE(json::Decode(c.body, notice).Ok()) << c.name;
        EXPECT_EQ(notice.CountTbl[9], c.last10) << c.name;
        EXPECT_EQ(notice.ExCountTbl[25], c.last26) << c.name;
        // Written back always in full.
        const auto encoded = nlohmann::ordered_json::parse(json::Encode(notice));
        EXPECT_EQ(encoded["countTbl"].size(), 10u) << c.name;
        EXPECT_EQ(encoded["exCountTbl"].size(), 26u) << c.name;
    }
    // Padding goes behind the given values: 1 and 2 stay at places 0 and 1 and do not slide to the
    // end.
    OutStatus shortOne;
    ASSERT_TRUE(json::Decode(R"({"countTbl":[1,2]})", shortOne).Ok());
    EXPECT_EQ(shortOne.CountTbl, (CountTbl10{1, 2, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(CashctlMessages, BadFieldIsReportedButTheRestIsDecoded) {
    CollectStatus notice;
    const auto decoded =
        json::Decode(R"({"cashControlId":"CC-3","coinStatusCode":"302","amount":700})", notice);
    // parsed says that the text was valid JSON, while Ok() also requires every field to fit. A
    // caller that tests only parsed would miss the bad code.
    EXPECT_TRUE(decoded.parsed);
    EXPECT_FALSE(decoded.Ok());
    EXPECT_EQ(notice.CashControlId, "CC-3");
    // The string "302" is not converted to a number. The field keeps its default 0, and decoding
    // goes on to the amount behind it.
    EXPECT_EQ(notice.CoinStatusCode, 0);
    EXPECT_EQ(notice.Amount, 700);
}

TEST(CashctlMessages, BalanceResultReadsAsBalanceNotice) {
    ResultAmountStatus result;
    const std::string body =
        withHeader(R"(,"result":true,"coinStatusCode":504,"billStatusCode":504,"amount":11000,)"
                   R"("countTbl":[1,0,0,1,0,0,0,0,0,0],"depositTbl":[0,0,0,5,0,0,0,0,0,0],)"
                   R"("errorCode":"X1","errorDetail":"warn"})");
    ASSERT_TRUE(json::Decode(body, result).Ok());
    const AmountStatus notice = cc::ToAmountStatus(result);
    EXPECT_EQ(notice.CoinStatusCode, 504);
    EXPECT_EQ(notice.BillStatusCode, 504);
    EXPECT_EQ(notice.Amount, 11000);
    EXPECT_EQ(notice.CountTbl, result.CountTbl);
    EXPECT_EQ(notice.ErrorCode, "X1");
    EXPECT_EQ(notice.ErrorDetail, "warn");
    // The body brings five pieces at place 3 of depositTbl, but the conversion does not hand them
    // on; the notice has an all-zero deposit table.
    EXPECT_EQ(notice.DepositTbl, CountTbl10{});
}

TEST(CashctlMessages, StatusResultReadsAsUnitStatusNotice) {
    ResultStatus result;
    result.Result = false;
    result.ErrorCode = "E9";
    result.ErrorDetail = "cover open";
    result.CoinStatusCode = 1;
    result.BillStatusCode = 2;
    result.CoinStatusTbl.StatusCover = true;
    result.BillStatusTbl.StatusExit = true;
    // The two units get different flags and only one residue list is filled, so a conversion that
    // mixed up coin and bill would be noticed.
    result.BillResidueInfoTbl = {{"bill", true}};
    result.DeviceStatusInfoTbl = {"a"};
    result.WarningInfoTbl = {5};

    const NoticeStatus notice = cc::ToNoticeStatus(result);
    EXPECT_EQ(notice.CoinStatusCode, 1);
    EXPECT_EQ(notice.BillStatusCode, 2);
    // A result has one flag and one pair of error texts for the whole device. The conversion
    // copies them to both units, with StatusError taking the value of Result: false on failure.
    for (const NoticeStatusTbl* unit : {&notice.CoinStatusTbl, &notice.BillStatusTbl}) {
        EXPECT_FALSE(unit->StatusError);
        EXPECT_EQ(unit->ErrorCode, "E9");
        EXPECT_EQ(unit->ErrorDetail, "cover open");
    }
    EXPECT_TRUE(notice.CoinStatusTbl.StatusCover);
    EXPECT_FALSE(notice.CoinStatusTbl.StatusExit);
    EXPECT_TRUE(notice.BillStatusTbl.StatusExit);
    EXPECT_FALSE(notice.BillStatusTbl.StatusCover);
    EXPECT_EQ(notice.BillResidueInfoTbl, result.BillResidueInfoTbl);
    EXPECT_EQ(notice.DeviceStatusInfoTbl, result.DeviceStatusInfoTbl);
    EXPECT_EQ(notice.WarningInfoTbl, result.WarningInfoTbl);

    // The opposite case: a good result sets StatusError to true, the same sense as in the decoded
    // unit notice.
    result.Result = true;
    result.ErrorCode.clear();
    result.ErrorDetail.clear();
    EXPECT_TRUE(cc::ToNoticeStatus(result).BillStatusTbl.StatusError);
}

TEST(CashctlStatusCodes, ClassifiesEachUnitCode) {
    struct Case {
        int64_t code;
        // The flags are filled by position, so a new one needs a column in each row below and an
        // expectation in the loop.
        bool running, intermediate, depositDone, depositFailed, payoutDone, payoutFailed, collect,
            counted, final, announces;
    };
    // A code can have two true columns: 103 is a finished deposit and also announces a balance.
    // 203 only announces, and the failures 109 and 209 do not announce at all. The gaps 105 and
    // 303 show that codes are matched exactly and not by range.
    const Case cases[] = {
        // code  run    inter  depOk  depNg  payOk  payNg  coll   cnt    fin    ann
        {101, true, false, false, false, false, false, false, false, false, false},
        {102, false, true, false, false, false, false, false, false, false, false},
        {103, false, false, true, false, false, false, false, false, false, true},
        {104, false, false, true, false, false, false, false, false, false, true},
        {109, false, false, false, true, false, false, false, false, false, false},
        {201, true, false, false, false, false, false, false, false, false, false},
        {202, false, true, false, false, false, false, false, false, false, false},
        {203, false, false, false, false, false, false, false, false, false, true},
        {204, false, false, false, false, true, false, false, false, false, true},
        {209, false, false, false, false, false, true, false, false, false, false},
        {302, false, false, false, false, false, false, true, false, false, false},
        {304, false, false, false, false, false, false, true, false, false, false},
        {502, false, false, false, false, false, false, false, true, false, false},
        {504, false, false, false, false, false, false, false, false, true, false},
        {509, false, false, false, false, false, false, false, false, true, false},
        // Unknown codes match nothing.
        {0, false, false, false, false, false, false, false, false, false, false},
        {105, false, false, false, false, false, false, false, false, false, false},
        {303, false, false, false, false, false, false, false, false, false, false},
        {-103, false, false, false, false, false, false, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(cc::IsStepRunning(c.code), c.running);
        EXPECT_EQ(cc::IsIntermediate(c.code), c.intermediate);
        EXPECT_EQ(cc::IsDepositFinished(c.code), c.depositDone);
        EXPECT_EQ(cc::IsDepositFailed(c.code), c.depositFailed);
        EXPECT_EQ(cc::IsPayoutFinished(c.code), c.payoutDone);
        EXPECT_EQ(cc::IsPayoutFailed(c.code), c.payoutFailed);
        EXPECT_EQ(cc::IsCollectCounted(c.code), c.collect);
        EXPECT_EQ(cc::IsBalanceCounted(c.code), c.counted);
        EXPECT_EQ(cc::IsBalanceFinal(c.code), c.final);
        EXPECT_EQ(cc::AnnouncesBalance(c.code), c.announces);
    }
}

TEST(CashctlStatusCodes, ClassifiesCodePairs) {
    struct Case {
        int64_t coin, bill;
        bool announce, final, counted, collect;
    };
    // Announcing and final need both units, but not the same code: 104 with 204 announces. One
    // unit at 502 is enough for counted, even beside 504 or 0. Collection is stricter: 302 with
    // 304 fails although each code alone passes IsCollectCounted, because the pair has to be
    // equal.
    const Case cases[] = {
        {103, 103, true, false, false, false},  {104, 204, true, false, false, false},
        {103, 101, false, false, false, false}, {504, 509, false, true, false, false},
        {509, 509, false, true, false, false},  {504, 502, false, false, true, false},
        {0, 502, false, false, true, false},    {302, 302, false, false, false, true},
        {304, 304, false, false, false, true},  {302, 304, false, false, false, false},
        {302, 0, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.coin << "," << c.bill);
        EXPECT_EQ(cc::BothAnnounceBalance(c.coin, c.bill), c.announce);
        EXPECT_EQ(cc::BothBalanceFinal(c.coin, c.bill), c.final);
        EXPECT_EQ(cc::EitherBalanceCounted(c.coin, c.bill), c.counted);
        EXPECT_EQ(cc::CollectRecordUpdated(c.coin, c.bill), c.collect);
    }
}

TEST(CashctlMoneyPlausibility, RefusesCountsNoUnitHoldsAndBalancesWhoseAmountIsNotTheirCounts) {
    // The base record is consistent: 2 x 1000 + 1 x 500 = 2500, with the same pieces in both
    // tables. An empty string means plausible, and any other text is a refusal.
    AmountStatus counted;
    counted.ExCountTbl[3] = 2;   // two 1000-yen notes
    counted.ExCountTbl[20] = 1;  // a 500-yen coin in the overflow box
    counted.CountTbl[3] = 2;
    counted.CountTbl[4] = 1;
    counted.Amount = 2500;
    EXPECT_EQ(cc::ImplausibleMoney(counted), "");
    EXPECT_EQ(cc::ImplausibleMoney(AmountStatus{}), "");

    struct Case {
        const char* name;
        void (*change)(AmountStatus&);
    };
    // Each entry spoils one field of the base record. Clearing the overflow coin, for example,
    // leaves counts worth 2000 against an amount of 2500.
    const Case cases[] = {
        {"a negative count", [](AmountStatus& n) { n.ExCountTbl[5] = -1; }},
        {"2^31 pieces", [](AmountStatus& n) { n.ExCountTbl[0] = int64_t{1} << 31; }},
        {"2^63-1 pieces", [](AmountStatus& n) { n.CountTbl[9] = INT64_MAX; }},
        {"one piece too many",
         [](AmountStatus& n) { n.DepositTbl[2] = cc::kMaxPlausiblePieces + 1; }},
        {"an amount off its counts", [](AmountStatus& n) { n.Amount = 3000; }},
        // A short table: the counts the device left out read as zero.
        {"a table cut short", [](AmountStatus& n) { n.ExCountTbl[20] = 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, so that one spoiled field cannot cause the refusal expected
        // from the next.
        AmountStatus notice = counted;
        c.change(notice);
        EXPECT_NE(cc::ImplausibleMoney(notice), "");
    }

    OutStatus payout;
    payout.ExCountTbl[3] = -2;
    EXPECT_NE(cc::ImplausibleMoney(payout), "");
    // The limit itself is still accepted; one piece more was refused above. Amount is still 0
    // here, so a payout notice is judged by its counts and not by whether the amount matches them.
    payout.ExCountTbl[3] = cc::kMaxPlausiblePieces;
    EXPECT_EQ(cc::ImplausibleMoney(payout), "");
}

// A notice must name both units' codes; any other object would read as a notice of zeros.
TEST(CashctlNoticeUnitCodes, ABodyWithoutBothCodesIsRefused) {
    // A code of 0 counts as present; what matters is that both keys are there. An encoded default
    // record passes because its zero codes are written out.
    EXPECT_EQ(cc::MissingUnitCodes(R"({"coinStatusCode":502,"billStatusCode":0})"), "");
    EXPECT_EQ(cc::MissingUnitCodes(json::Encode(AmountStatus{})), "");
    // A null code is treated like a missing one. An array and broken JSON give a refusal text too,
    // so the caller needs no separate parse check first.
    for (const char* body : {R"({})", R"({"requestInfo":5})", R"({"coinStatusCode":502})",
                             R"({"billStatusCode":502,"coinStatusCode":null})", "[]", "{"})
        EXPECT_NE(cc::MissingUnitCodes(body), "") << body;
}

}  // namespace
