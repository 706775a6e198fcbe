/*
 * Checks the last step of a notice: a record is encoded, or a ready text taken as it is, and
 * published to the given topic. The returned string is the outcome, empty on success and an error
 * text otherwise.
 */
#include "interfaces/notice_sender.h"

#include <gtest/gtest.h>

#include "domain/request_info.h"
#include "support/fake_logger.h"
#include "support/fake_mqtt.h"

namespace {

TEST(NoticeSendTest, EncodesTheRecordInKeyOrderAndPublishesIt) {
    FakeLogger logger;
    FakeMqtt mqtt;
    NoticeSender sender(mqtt, logger);
    KorContext ctx;
    // The two empty strings at the end do not appear in the expected JSON: empty error fields are
    // left out.
    ResultEnvelope notice{{"p", "pc", "r"}, true, "", ""};

    EXPECT_EQ(sender.Send(ctx, notice, "/kor/selvo/money/notice_amount"), "");
    EXPECT_EQ(sender.SendText(ctx, R"({"x":1})", "/t/text"), "");

    const auto published = mqtt.Published();
    ASSERT_EQ(published.size(), 2u);
    EXPECT_EQ(published[0].topic, "/kor/selvo/money/notice_amount");
    EXPECT_EQ(published[0].body,
              R"({"requestInfo":{"processId":"p","pcId":"pc","requestId":"r"},"result":true})");
    EXPECT_EQ(published[1].body, R"({"x":1})");
}

TEST(NoticeSendTest, ClosedConnectionIsReportedNotSwallowed) {
    FakeLogger logger;
    ClosedMqtt mqtt;
    NoticeSender sender(mqtt, logger);
    KorContext ctx;
    // Just the presence of an error text is checked, not its wording; the log line must name the
    // topic.
    EXPECT_NE(sender.SendText(ctx, "{}", "/t"), "");
    EXPECT_TRUE(logger.Contains("noticeSend Send Publish:/t"));
}

}  // namespace
