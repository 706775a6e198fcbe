/*
 * Translates an error number into the code and text of a result. NewErrorManager creates the
 * object, whose constructor takes the rows from createErrorInfoTbl, and GetErrorInfo searches them
 * from the front. The rows never change after that, which is why lookups need no lock.
 */
#include "usecases/error_manager.h"

#include <fmt/core.h>

#include <utility>

namespace {

// Must keep the denomination order of the status table, because the position is added to the first
// error number.
constexpr const char* kFaceValues[] = {"10000", "5000", "2000", "1000", "500",
                                       "100",   "50",   "10",   "5",    "1"};

// The number is padded to three digits: 7 gives KRMYE007 and 100 gives KRMYE100.
void addRow(std::vector<ErrorInfo>& table, int64_t number, std::string detail) {
    table.push_back({number, fmt::format("KRMYE{:03d}", number), "", std::move(detail)});
}

// Ten rows, one per face value in the denomination order, from `first` on.
void addDenominationRows(std::vector<ErrorInfo>& table, int64_t first, const char* prefix) {
    // With `first` 18, k = 4 makes row 22, its text ending in 500.
    for (int64_t k = 0; k < 10; ++k) addRow(table, first + k, std::string(prefix) + kFaceValues[k]);
}

class ErrorManager : public ErrorTable {
  public:
    ErrorManager() : table_(createErrorInfoTbl()) {}
    ErrorManager(const ErrorManager&) = delete;
    ErrorManager& operator=(const ErrorManager&) = delete;

    ErrorCodeDetail GetErrorInfo(int64_t errorTypeCode) const override {
        for (const ErrorInfo& row : table_) {
            if (row.ErrorTypeCode != errorTypeCode) continue;
            // The first row with the number wins, so a duplicate added further down would have no
            // effect.
            return {row.Convert.empty() ? row.ErrorCode : row.Convert, row.ErrorDetail};
        }
        return {};
    }

  private:
    const std::vector<ErrorInfo> table_;
};

}  // namespace

std::vector<ErrorInfo> createErrorInfoTbl() {
    std::vector<ErrorInfo> table;
    table.reserve(75);
    table.push_back({900, "KORMY900", "", "サポートしていない要求"});
    // Both strings are empty, so a lookup of 998 gives the same result as a number without a row.
    table.push_back({998, "", "", ""});
    table.push_back({999, "KORMY999", "", "内部エラー"});
    addRow(table, 1, "入金ステータス通知受信失敗");
    addRow(table, 2, "出金ステータス通知受信失敗");
    addRow(table, 3, "回収ステータス通知受信失敗");
    addRow(table, 4, "有高ステータス通知受信失敗");
    addRow(table, 5, "現金入出金機ステータス通知受失敗");
    addRow(table, 6, "入金開始要求送信失敗");
    addRow(table, 7, "入金開始要求受信失敗");
    addRow(table, 8, "入金終了要求送信失敗");
    addRow(table, 9, "入金終了要求応答失敗");
    addRow(table, 10, "出金開始要求送信失敗");
    addRow(table, 11, "出金開始要求応答失敗");
    addRow(table, 12, "出金停止要求送信失敗");
    addRow(table, 13, "出金停止要求応答失敗");
    addRow(table, 14, "回収開始要求送信失敗");
    addRow(table, 15, "回収開始要求応答失敗");
    addRow(table, 16, "回収停止要求送信失敗");
    addRow(table, 17, "回収停止要求応答失敗");
    // The first numbers 18, 28, 47 and 57 must equal the bases in kLevelErrors of
    // current_status.cpp, or a limit error would show another denomination's text.
    addDenominationRows(table, 18, "不足エラー枚数:");
    addDenominationRows(table, 28, "あふれエラー:");
    addRow(table, 38, "あふれ金庫硬貨枚数が制限値以上");
    addRow(table, 39, "プロセスID不一致");
    addRow(table, 40, "PCID不一致");
    addRow(table, 41, "リクエストID不一致");
    addRow(table, 42, "通信失敗");
    addRow(table, 43, "硬貨トビラ開");
    addRow(table, 44, "硬貨残留あり");
    addRow(table, 45, "紙幣トビラ開");
    addRow(table, 46, "紙幣残留あり");
    addDenominationRows(table, 47, "不足注意枚数:");
    addDenominationRows(table, 57, "あふれ注意:");
    addRow(table, 67, "あふれ金庫硬貨枚数が制限値以上");
    addRow(table, 68, "あふれ金庫紙幣枚数が制限値以上");
    addRow(table, 69, "あふれ金庫紙幣枚数が制限値以上");
    addRow(table, 71, "有高不足エラー");
    addRow(table, 72, "レポートID不一致");
    addRow(table, 100, "釣銭不一致");
    return table;
}

std::unique_ptr<ErrorTable> NewErrorManager() {
    return std::make_unique<ErrorManager>();
}
