/*
 * Joins each report's builder to the link that sends it, and spaces the two cash notices.
 */
#include "interfaces/operations/supply_reports.h"

#include <thread>

namespace {

// The builder picks the supply type by the step; no refund is involved here.
constexpr int64_t kSupplyStatus = 0;

}  // namespace

bool SupplyReports::ReportSafeInfo(const KorContext& ctx) {
    return kordtSendRecv_.SendRequestReportSafeInfo(ctx, kormyHandler_.RequestReportSafeInfo(ctx));
}

bool SupplyReports::ReportChangeSupply(const KorContext& ctx) {
    return statusTxSendRecv_.SendRequestChangeSupply(
        ctx, changeStatus_.RequestChangeSupply(ctx, kSupplyStatus));
}

void SupplyReports::PublishIndataNotices(const KorContext& ctx) {
    // The deadline is fixed before the first notice, so its own duration counts: a call lasting
    // 0.5 s leaves 1.5 s to sleep.
    const auto amountDue = std::chrono::steady_clock::now() + kNoticePause;
    kormyHandler_.SetKormyNoticeIndata(ctx, true);
    std::this_thread::sleep_until(amountDue);
    kormyHandler_.SetKormyNoticeAmountData(ctx);
}
