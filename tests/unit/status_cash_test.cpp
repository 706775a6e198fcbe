/*
 * Drives the cash-status request from broker message to published answer, with a fake broker and
 * logger but the real store and system-log manager. A request is decoded, its header is returned,
 * and the body comes from whatever status the store last received. The handler asks no device, so
 * a test fills the store before it delivers the request. Success and failure are told apart by the
 * system-log event, because an undecodable request gets no answer at all.
 */
#include "interfaces/operations/status_cash.h"

#include <gtest/gtest.h>

#include "support/fake_logger.h"
#include "support/fake_mqtt.h"
#include "usecases/syslog_manager.h"

namespace {

constexpr const char* kRequestTopic = "/kor/selvo/money/request_status_cash";
constexpr const char* kResultTopic = "/kor/selvo/money/result_status_cash";

// Starts the handler before each test, so the request topic is already subscribed when a test body
// begins.
class StatusCashTest : public ::testing::Test {
  protected:
    StatusCashTest() { handler->Start(); }

    std::vector<FakeMqtt::Message> published(const std::string& topic) const {
        std::vector<FakeMqtt::Message> out;
        for (const auto& m : mqtt.Published())
            if (m.topic == topic) out.push_back(m);
        return out;
    }
    // Searches the raw text for the event code in the requestId field. It depends on the encoder
    // writing no space after the colon.
    bool syslogEventSent(const std::string& code) const {
        for (const auto& m : published(topics::kSyslogRequest))
            if (m.body.find("\"requestId\":\"" + code + "\"") != std::string::npos) return true;
        return false;
    }

    FakeLogger logger;
    FakeMqtt mqtt;
    std::unique_ptr<SystemLogEvents> syslog = NewSyslogManager(mqtt);
    MoneyStatusStore store{logger};
    std::unique_ptr<StatusCashOperation> handler =
        NewRequestStatusCash(mqtt, logger, *syslog, store);
};

TEST_F(StatusCashTest, AnswersWithTheCallersHeaderAndTheStoredStatus) {
    StatusCash stored;
    stored.CashControlId = "CC1";
    stored.StatusReady = true;
    stored.StatusError = true;
    // This list is set but empty, while the other lists stay unset. The answer must keep the
    // difference: [] here, null for the others.
    stored.WarningInfoTbl = std::vector<int64_t>{};
    store.UpdateStatusCashData(KorContext(), stored);

    // The caller also sends a cashControlId. The answer must carry CC1 from the store, so the
    // field in the request has no effect.
    ASSERT_TRUE(mqtt.Deliver(kRequestTopic,
                             R"({"requestInfo":{"processId":"P","pcId":"C","requestId":"R"},)"
                             R"("cashControlId":"ignored"})"));
    const auto results = published(kResultTopic);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(
        results[0].body,
        R"({"requestInfo":{"processId":"P","pcId":"C","requestId":"R"},"result":true,)"
        R"("cashControlId":"CC1","statusReady":true,"statusMode":0,"statusLine":false,)"
        R"("statusError":true,"statusCover":false,"statusAction":0,"statusInsert":false,)"
        R"("statusExit":false,"statusRjbox":false,)"
        R"("billStatusTbl":{"statusUnitSet":false,"statusInCassette":false,"statusOutCassette":false},)"
        R"("coinStatusTbl":{"statusUnitSet":false,"statusInCassette":false,"statusOutCassette":false},)"
        R"("billResidueInfoTbl":null,"coinResidueInfoTbl":null,"deviceStatusInfoTbl":null,)"
        R"("warningInfoTbl":[]})");
    EXPECT_TRUE(syslogEventSent("KRMY110"));
    EXPECT_TRUE(logger.Contains("START:要求受信 request_status_cash 現金入出金制御ステータス要求"));
    EXPECT_TRUE(logger.Contains("END:要求受信 request_status_cash 現金入出金制御ステータス要求"));
    EXPECT_TRUE(logger.Contains("】- RequestID R"));
}

// The result is the header's text with the stored status's appended: byte for byte the
// whole record encoded at once.
TEST(StatusCashResultText, ReadsAsTheWholeRecordEncoded) {
    StatusCash filled;
    // Quotes, a line break and Japanese text need care in encoding, so a fault in joining two
    // pieces of text would show here. The default status covers the unset lists.
    filled.CashControlId = "C\"1\"";
    filled.ErrorDetail = "紙幣詰まり\n";
    filled.BillResidueInfoTbl = std::vector<BillResidueInfo>{{"1000円", true}, {"5000円", false}};
    filled.DeviceStatusInfoTbl = std::vector<std::string>(6);
    filled.WarningInfoTbl = std::vector<int64_t>{1, 0, 2};
    for (const StatusCash& status : {StatusCash{}, filled}) {
        ResultStatusCash whole;
        whole.Header = {{"P", "C", "R"}, true};
        whole.Status = status;
        StatusCashSnapshot snapshot;
        // The snapshot carries the status as text that is already encoded, so answering a request
        // only has to encode the header. Both ways must give the same bytes, or clients would see
        // a different record.
        snapshot.Json = json::Encode(status);
        EXPECT_EQ(EncodeResultStatusCash(whole.Header, snapshot), json::Encode(whole));
    }
}

TEST_F(StatusCashTest, UndecodableBodiesGetNoAnswerAndRaiseTheFailureEvent) {
    // The last body is valid JSON, but its processId is a number where text is expected, so the
    // type check has to refuse it as well.
    const char* bodies[] = {"not json", "", "[]",
                            R"({"requestInfo":{"processId":1,"pcId":"C","requestId":"R"}})"};
    for (const char* body : bodies) {
        mqtt.Deliver(kRequestTopic, body);
        EXPECT_TRUE(published(kResultTopic).empty()) << body;
    }
    // Four bodies give exactly four events, so a failed request raises its failure event and no
    // other.
    EXPECT_EQ(published(topics::kSyslogRequest).size(), std::size(bodies));
    EXPECT_TRUE(syslogEventSent("KRMY111"));
    EXPECT_TRUE(logger.Contains("[ERROR] statusCash recvRequest json.Unmarshal:"));
    // Every way out writes the END line.
    EXPECT_TRUE(logger.Contains("END:要求受信 request_status_cash"));
}

TEST_F(StatusCashTest, ControlServiceStopsAndRestartsTheHandler) {
    handler->ControlService(false);
    EXPECT_FALSE(mqtt.IsSubscribed(kRequestTopic));
    handler->ControlService(true);
    // An empty requestInfo is still decodable and gets an answer. Exactly one result shows that
    // the restart did not subscribe the handler twice.
    EXPECT_TRUE(mqtt.Deliver(kRequestTopic, R"({"requestInfo":{}})"));
    EXPECT_EQ(published(kResultTopic).size(), 1u);
}

}  // namespace
