/*
 * Checks the numbered keys given to new contexts and the shortening of topic names used in them.
 */
#include "domain/kor_context.h"

#include <gtest/gtest.h>

TEST(KorContext, NumbersWrapAfter999999) {
    // The counter holds the last number used: 999998 gives 999999, then the count restarts at
    // 000001, not 000000.
    SetKorContextCounterForTest(999998);
    EXPECT_EQ(NewKorContext().GetUniqueKey(), "korMoney-999999");
    EXPECT_EQ(NewKorContext("request_pay_cash").GetUniqueKey(), "req_pay_cash-000001");
    EXPECT_EQ(NewKorContext("result_get_terminfo_now").GetUniqueKey(),
              "res_get_terminfo_now-000002");
}

TEST(KorContext, ShorteningTopicName) {
    // Only a complete first word is shortened, so "requests_x" and names starting with a slash
    // stay unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"notice_amount_status", "not_amount_status"},
        {"result_in_start", "res_in_start"},
        {"request_pay_cash", "req_pay_cash"},
        {"/kor/selvo/money/request_pay_cash", "/kor/selvo/money/request_pay_cash"},
        {"requests_x", "requests_x"},
        {"notice", "not"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(shorteningTopicName(in), out) << in;
}
