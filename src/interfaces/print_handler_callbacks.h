#pragma once

// What the print-service link calls on the report request handler: the print service's
// answer to a supply request, which the handler turns into its client result. The handler
// registers itself with the link (SetAddressPrintReport) when it is built; while none is
// registered the answer only completes the wait.
//
// Threading: called from the task that received the answer, while the handler's own
// request task may still be blocked in the link's send.

#include "domain/kor_context.h"
#include "domain/print_messages.h"

class PrintReportCallbacks {
  public:
    virtual ~PrintReportCallbacks() = default;
    virtual void SendResult(const KorContext& ctx, const ResultSupply& result) = 0;
};
