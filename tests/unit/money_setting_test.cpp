/*
 * Checks how the money settings turn into JSON and back, and how the reserve counts map onto the
 * 26-entry count table. Encoded text is compared literally, so the order of the keys is part of
 * what is tested.
 */
#include "domain/money_setting.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

// The shortage list has three entries and the third is dropped; the excess list has one and the
// second stays at its default. Encoding therefore yields two entries for both.
TEST(MoneySetting, JsonAlwaysHasTwoAlertEntries) {
    MoneySetting setting;
    EXPECT_TRUE(json::Decode(R"({"changeShortageCount":{"registerDataTbl":[)"
                             R"({"alertLevel":1,"m10Count":3},{"alertLevel":2},{"alertLevel":3}]},)"
                             R"("excessChangeCount":{"registerDataTbl":[{"alertLevel":7}]}})",
                             setting)
                    .Ok());
    EXPECT_EQ(setting.ChangeShortageCount.RegisterDataTbl[0].M10Count, 3);
    EXPECT_EQ(setting.ChangeShortageCount.RegisterDataTbl[1].AlertLevel, 2);
    EXPECT_EQ(setting.ExcessChangeCount.RegisterDataTbl[0].AlertLevel, 7);
    EXPECT_EQ(setting.ExcessChangeCount.RegisterDataTbl[1], ExRegisterDataTbl{});

    const auto out = nlohmann::ordered_json::parse(json::Encode(setting));
    EXPECT_EQ(out["changeShortageCount"]["registerDataTbl"].size(), 2u);
    EXPECT_EQ(out["excessChangeCount"]["registerDataTbl"].size(), 2u);
    EXPECT_EQ(out["excessChangeCount"]["registerDataTbl"][1]["coinOverBox"], 0);
}

TEST(MoneySetting, KeyOrder) {
    const std::string counts =
        R"("m10000Count":0,"m5000Count":0,"m2000Count":0,"m1000Count":0,"m500Count":0,)"
        R"("m100Count":0,"m50Count":0,"m10Count":0,"m5Count":0,"m1Count":0,"s500Count":0,)"
        R"("s100Count":0,"s50Count":0,"s10Count":0,"s5Count":0,"s1Count":0)";
    ChangeReserveCount reserve;
    EXPECT_EQ(json::Encode(reserve), R"({"lastRegistDate":"","lastRegistTime":"",)" + counts + "}");
    const ExcessChangeCount excess = DefaultExcessChangeCount();
    EXPECT_EQ(json::Encode(excess),
              R"({"lastRegistDate":"","lastRegistTime":"","registerDataTbl":[)"
              R"({"alertLevel":1,)" +
                  counts + R"(,"billOverBox":0,"coinOverBox":0},{"alertLevel":2,)" + counts +
                  R"(,"billOverBox":0,"coinOverBox":0}]})");
    // Position 0 means that the text begins with the reserve part.
    EXPECT_EQ(json::Encode(MoneySetting{}).find(R"({"changeReserveCount":{)"), 0u);
}

// Counts land in key order: M10000 at index 0, M1 at 9, S500 at 10 and S1 at 15. The entries from
// 16 to 25 have no reserve field and stay zero.
TEST(MoneySetting, ReserveAsExCountTable) {
    ChangeReserveCount reserve;
    reserve.M10000Count = 1;
    reserve.M1Count = 10;
    reserve.S500Count = 11;
    reserve.S1Count = 16;
    const std::array<int64_t, 26> expected{1, 0, 0, 0, 0, 0, 0, 0, 0, 10, 11, 0, 0, 0, 0, 16};
    EXPECT_EQ(reserve.ExCountTbl(), expected);
}
