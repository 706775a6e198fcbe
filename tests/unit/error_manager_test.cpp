/*
 * Checks the table that maps error numbers to a code and a Japanese text, first through the
 * manager's lookup and then row by row. The lookup cases include gaps in the numbering, where an
 * unknown number gives two empty strings. The second test fixes the shape of the whole table, so
 * adding or removing a row means changing its counts too.
 */
#include "usecases/error_manager.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(ErrorTable, LooksUpCodeAndText) {
    const auto manager = NewErrorManager();
    const struct {
        int64_t number;
        const char* code;
        const char* detail;
    } cases[] = {
        {900, "KORMY900", "サポートしていない要求"},
        {999, "KORMY999", "内部エラー"},
        {998, "", ""},
        {70, "", ""},
        {0, "", ""},
        {1, "KRMYE001", "入金ステータス通知受信失敗"},
        {5, "KRMYE005", "現金入出金機ステータス通知受失敗"},
        {18, "KRMYE018", "不足エラー枚数:10000"},
        {20, "KRMYE020", "不足エラー枚数:2000"},
        {27, "KRMYE027", "不足エラー枚数:1"},
        {28, "KRMYE028", "あふれエラー:10000"},
        {37, "KRMYE037", "あふれエラー:1"},
        {47, "KRMYE047", "不足注意枚数:10000"},
        {66, "KRMYE066", "あふれ注意:1"},
        {69, "KRMYE069", "あふれ金庫紙幣枚数が制限値以上"},
        {71, "KRMYE071", "有高不足エラー"},
        {100, "KRMYE100", "釣銭不一致"},
        {101, "", ""},
    };
    for (const auto& c : cases) {
        const auto [code, detail] = manager->GetErrorInfo(c.number);
        EXPECT_EQ(code, c.code) << c.number;
        EXPECT_EQ(detail, c.detail) << c.number;
    }
}

TEST(ErrorTable, TableHasSeventyFiveRowsWithMatchingCodes) {
    const auto table = createErrorInfoTbl();
    ASSERT_EQ(table.size(), 75u);
    // A set drops repeats, so 75 entries here beside 75 rows means that no number occurs twice.
    std::set<int64_t> numbers;
    for (const auto& row : table) {
        numbers.insert(row.ErrorTypeCode);
        EXPECT_TRUE(row.Convert.empty());
        // Numbers from 900 up carry another prefix, as in KORMY900. Below that the number is
        // padded to three digits: 5 gives KRMYE005, 18 gives KRMYE018.
        if (row.ErrorTypeCode < 900) {
            EXPECT_EQ(row.ErrorCode, "KRMYE" +
                                         std::string(row.ErrorTypeCode < 10    ? "00"
                                                     : row.ErrorTypeCode < 100 ? "0"
                                                                               : "") +
                                         std::to_string(row.ErrorTypeCode));
        }
    }
    EXPECT_EQ(numbers.size(), 75u);
    EXPECT_EQ(numbers.count(70), 0u);
}

}  // namespace
