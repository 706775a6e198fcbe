/*
 * Drives the safe inventory query from end to end: a request is delivered on a fake MQTT broker,
 * and the answer is read back from what was published. The tests first put counts and amounts into
 * the safe, the engine and the store, then compare the JSON answer with them. A query is not a
 * pure read, since it can bring the logical cash into line with the device's, so the order of
 * queries and snapshots matters.
 */
#include "interfaces/operations/get_safe_info.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/engine_fixture.h"
#include "support/fake_mqtt.h"
#include "usecases/syslog_manager.h"

namespace {

using Json = nlohmann::json;

constexpr const char* kSafeInfoTopic = "/kor/selvo/money/request_get_safeinfo";
constexpr const char* kSafeInfoResult = "/kor/selvo/money/result_get_safeinfo";

class GetSafeInfoTest : public EngineFixture {
  protected:
    // The members below are already built when this body runs. The operation keeps to the
    // declaration order too: it is made from mqtt and syslog, so both must stay above it.
    GetSafeInfoTest() { op->Start(); }

    // The answer to one query.
    Json query() {
        // The requestId S is what the answer has to echo.
        const std::string body = R"({"requestInfo":{"processId":"P","pcId":"C","requestId":"S"}})";
        EXPECT_TRUE(mqtt.Deliver(kSafeInfoTopic, body));
        // The fake keeps earlier messages, so the last match is the answer to this query. Without
        // an answer the result stays null.
        Json last;
        for (const auto& m : mqtt.Published())
            if (m.topic == kSafeInfoResult) last = Json::parse(m.body);
        return last;
    }
    // Comparing the encoded form covers all fields that are sent, in one step.
    static Json encoded(const SortInfoTbl& sort) { return Json::parse(json::Encode(sort)); }
    int resultCount() const {
        int count = 0;
        for (const auto& m : mqtt.Published()) count += m.topic == kSafeInfoResult;
        return count;
    }

    FakeMqtt mqtt;
    std::unique_ptr<SystemLogEvents> syslog = NewSyslogManager(mqtt);
    std::unique_ptr<GetSafeInfoOperation> op = std::make_unique<GetSafeInfoOperation>(
        mqtt, logger, *syslog, safe, engine, std::chrono::milliseconds(0));
};

TEST_F(GetSafeInfoTest, AnswersTheInventoryTheCountersTheDeviceCashAndTheDifference) {
    safe.UpdateSortInfoCumulative(ctx, kSortTransactionIn, 3000, {0, 0, 0, 3}, ex({{3, 3}}));
    safe.UpdateSalesCompleteAmount(ctx, 1200);
    safe.CountUpSalesCompleteCount(ctx);
    safe.CountUpCollectCount(ctx);
    // Four 1000-yen bills in the device against the three booked above: index 3 of the extended
    // counts stands for 1000 yen.
    safe.UpdateDeviceCashAvailable(ctx, sortRecord(0, ex({{3, 4}})));
    MoneySetting limits;
    limits.ChangeShortageCount.RegisterDataTbl[1].M1000Count = 9;
    engine.SetMoneySetting(limits);
    StatusAmount balance;
    balance.ExCountTbl = ex({{3, 4}});
    store.UpdateStatusAmountData(ctx, balance);
    // Taken before the query, because the query itself may change the logical counts.
    const SafeInfo before = safe.GetSafeInfo(ctx);

    const Json answer = query();
    EXPECT_EQ(answer["requestInfo"]["requestId"], "S");
    EXPECT_EQ(answer["result"], true);
    EXPECT_FALSE(answer.contains("errorCode"));
    EXPECT_EQ(answer["salesComplete"], 1200);
    EXPECT_EQ(answer["salesCount"], 1);
    EXPECT_EQ(answer["collectCount"], 1);
    const Json& sorts = answer["infoSafe"]["sortInfotbl"];
    ASSERT_EQ(sorts.size(), 14u);
    // The position in the table is not the type: positions 11, 12 and 13 hold types 90
    // (replenishment net), 91 (device cash) and 92 (difference).
    const int expectedTypes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 90, 91, 92};
    for (std::size_t i = 0; i < 14; ++i) EXPECT_EQ(sorts[i]["sortType"], expectedTypes[i]) << i;
    for (std::size_t i = 0; i < 11; ++i) EXPECT_EQ(sorts[i], encoded(before.SortInfoTbl[i])) << i;
    EXPECT_EQ(sorts[12]["amount"], 4000);
    // Device 4 bills, logical 3: the difference is one 1000-yen bill.
    EXPECT_EQ(sorts[13]["amount"], 1000);
    EXPECT_EQ(sorts[13]["exCountTbl"][3], 1);
    // Four 1000-yen bills are below the shortage limit of nine set above, which gives status 2 at
    // index 3 and 0 elsewhere.
    EXPECT_EQ(answer["infoSafe"]["currentStatusTbl"], Json({0, 0, 0, 2, 0, 0, 0, 0, 0, 0}));
}

TEST_F(GetSafeInfoTest, ReplenishmentNetIsTheSavedOneMinusTodays) {
    EXPECT_EQ(query()["infoSafe"]["sortInfotbl"][11],
              encoded({kSortReplenishmentNetInOperation, 0, {}, {}}));

    safe.UpdateSortInfoCumulative(ctx, kSortReplenishmentIn, 5000, {0, 0, 0, 5}, ex({{3, 5}}));
    safe.UpdateBalanceInfo(ctx);
    const Json net = query()["infoSafe"]["sortInfotbl"][11];
    // Nothing is saved yet, so the net is 0 - 5000, and the counts turn negative in the same way.
    EXPECT_EQ(net["amount"], -5000);
    EXPECT_EQ(net["countTbl"][3], -5);
    EXPECT_EQ(net["exCountTbl"][3], -5);

    // This saves today's replenishment, so the next net is 5000 - 5000 = 0.
    safe.UpdateBeforeReplenishmentBalance(ctx);
    EXPECT_EQ(query()["infoSafe"]["sortInfotbl"][11]["amount"], 0);
}

// Same total, other distribution: no difference, and the logical cash takes the device's.
TEST_F(GetSafeInfoTest, EqualTotalsGiveNoDifferenceAndTheDeviceDistribution) {
    safe.UpdateSortInfoCumulative(ctx, kSortTransactionIn, 1000, {0, 0, 0, 1}, ex({{3, 1}}));
    // Two pieces at index 4 are worth the same 1000 yen as the one bill at index 3.
    safe.UpdateDeviceCashAvailable(ctx, sortRecord(0, ex({{4, 2}})));

    const Json first = query()["infoSafe"]["sortInfotbl"];
    EXPECT_EQ(first[13], encoded({kSortBalanceDifference, 0, {}, {}}));
    EXPECT_EQ(first[0]["exCountTbl"][3], 1);  // read before the difference
    // Only a second query can show the distribution that the first one stored.
    const Json later = query()["infoSafe"]["sortInfotbl"];
    EXPECT_EQ(later[0]["exCountTbl"], later[12]["exCountTbl"]);
}

TEST_F(GetSafeInfoTest, AnUndecodableRequestIsAnsweredByNothing) {
    // Empty text, a cut-off object, an array and a requestInfo of the wrong type: each must fail
    // to decode.
    for (const char* body : {"", "{", "[]", R"({"requestInfo":"x"})"})
        ASSERT_TRUE(mqtt.Deliver(kSafeInfoTopic, body));
    EXPECT_EQ(resultCount(), 0);
    int failures = 0;
    // Each failure shows up as one syslog request with this id, four in all, while the result
    // topic stays silent.
    for (const auto& m : mqtt.Published())
        failures += m.topic == topics::kSyslogRequest &&
                    m.body.find("\"requestId\":\"KRMY131\"") != std::string::npos;
    EXPECT_EQ(failures, 4);
}

}  // namespace
