#pragma once

// What a replenishment or a money initialisation tells the rest of the terminal once the
// unit has taken the money in: the safe to the data service, the supply to the status
// service (its supply type follows the step in progress), then the in-data notice, a pause
// and the amount notice. Each is one call; the operation chains them by the completion
// kinds the peers' answers raise.
//
// Threading: called from the operations' completion tasks. The two reports block the caller
// for their peer's answer (at most the peer time-out); the notices block it for the pause.

#include <chrono>

#include "domain/kor_context.h"
#include "interfaces/links/data_service_link.h"
#include "interfaces/links/status_service_link.h"
#include "usecases/cash_engine.h"
#include "usecases/change_status.h"

class SupplyReports {
  public:
    static constexpr auto kNoticePause = std::chrono::seconds(2);

    // The references must outlive the reports.
    SupplyReports(DataServiceLink& kordtSendRecv, StatusServiceRequests& statusTxSendRecv,
                  ChangeReportBuilder& changeStatus, CashEngine& kormyHandler)
        : kordtSendRecv_(kordtSendRecv),
          statusTxSendRecv_(statusTxSendRecv),
          changeStatus_(changeStatus),
          kormyHandler_(kormyHandler) {}
    SupplyReports(const SupplyReports&) = delete;
    SupplyReports& operator=(const SupplyReports&) = delete;

    // Each is true when the peer answered in time: its answer then completes the step.
    bool ReportSafeInfo(const KorContext& ctx);
    bool ReportChangeSupply(const KorContext& ctx);
    void PublishIndataNotices(const KorContext& ctx);

  private:
    DataServiceLink& kordtSendRecv_;
    StatusServiceRequests& statusTxSendRecv_;
    ChangeReportBuilder& changeStatus_;
    CashEngine& kormyHandler_;
};
