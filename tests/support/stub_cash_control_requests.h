#pragma once

// The cash-control link as the operations see it: records the device requests they would
// send and ends each send with `outcome` (answered by default; the answer itself is
// delivered by the test through the operation's callbacks).

#include <mutex>
#include <vector>

#include "interfaces/links/cash_control_link.h"

class StubCashControlRequests : public CashControlRequests {
  public:
    void Start() override {}
    void Stop() override {}
    void InitializeCashCtrlFlagOn(bool) override {}
    bool InitializeCashctl(std::stop_token) override { return true; }
    void CashId(const KorContext&, const std::string&) override {}
    SendOutcome SendRequestInStart(const KorContext&, const RequestInStart& r) override {
        return record(inStarts, r);
    }
    SendOutcome SendRequestInEnd(const KorContext&, const RequestInEnd& r) override {
        return record(inEnds, r);
    }
    SendOutcome SendRequestOutStart(const KorContext&, const RequestOutStart& r) override {
        return record(outStarts, r);
    }
    SendOutcome SendRequestCollectStart(const KorContext&, const RequestOutStop& r) override {
        return record(outStops, r);
    }
    SendOutcome SendRequestOutStop(const KorContext&, const RequestCollectStart&) override {
        return outcome;
    }
    SendOutcome SendRequestCollectStop(const KorContext&, const RequestCollectStop&) override {
        return outcome;
    }
    SendOutcome SendRequestCashctlSetAmount(const KorContext&, const RequestCashctlSetAmount&,
                                            int64_t) override {
        return outcome;
    }
    SendOutcome SendRequestAmountStatus(const KorContext&, int64_t, const RequestAmountStatus&,
                                        std::stop_token) override {
        return outcome;
    }
    SendOutcome SendRequestStatus(const KorContext&, const RequestStatus&,
                                  std::stop_token) override {
        return outcome;
    }
    SendOutcome SendRequestScrutinyStart(const KorContext&, std::shared_ptr<ScrutinyReplyQueue>,
                                         const RequestScrutinyStart&) override {
        return outcome;
    }

    // Set by the test before the request; read by the request's thread.
    SendOutcome outcome = SendOutcome::Answered;
    std::vector<RequestInStart> inStarts;
    std::vector<RequestInEnd> inEnds;
    std::vector<RequestOutStart> outStarts;
    std::vector<RequestOutStop> outStops;

  private:
    template <class Request>
    SendOutcome record(std::vector<Request>& sent, const Request& r) {
        std::lock_guard lock(mutex_);
        sent.push_back(r);
        return outcome;
    }

    std::mutex mutex_;
};
