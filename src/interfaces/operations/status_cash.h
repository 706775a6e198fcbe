#pragma once

#include <memory>
#include <string>

#include "domain/request_info.h"
#include "domain/status_records.h"
#include "interfaces/request_handler.h"
#include "usecases/status_store.h"

// "request_status_cash": the caller's header; the cash-control id is accepted and ignored.
struct RequestStatusCash {
    ::RequestInfo RequestInfo;  // qualified: the member shares the type's name
    std::string CashControlId;

    template <class V>
    void Fields(V& v) {
        v("requestInfo", RequestInfo);
        v("cashControlId", CashControlId);
    }
};

// The fields of "result_status_cash" ahead of the status's.
struct ResultStatusCashHeader {
    ::RequestInfo RequestInfo;
    bool Result = true;

    template <class V>
    void Fields(V& v) {
        v("requestInfo", RequestInfo);
        v("result", Result);
    }
};

// "result_status_cash": the header, then the stored cash status field for field, in one
// flat object. Sent as the header's text with the status's kept text appended (see
// StatusCashSnapshot).
struct ResultStatusCash {
    ResultStatusCashHeader Header;
    StatusCash Status;

    template <class V>
    void Fields(V& v) {
        Header.Fields(v);
        Status.Fields(v);
    }
};

// The text of a result: the same as json::Encode of the whole ResultStatusCash.
std::string EncodeResultStatusCash(const ResultStatusCashHeader& header,
                                   const StatusCashSnapshot& status);

// The cash status query: answered from the status store, touching no peer. It keeps no
// state of its own, so it is safe at any time, also during another money operation.
class StatusCashOperation : public RequestHandler {
  public:
    StatusCashOperation(MqttRepository& mqtt, LoggerRepository& logger, SystemLogEvents& syslogMng,
                        StatusStore& korMoneyNoticeManager);

  private:
    void Handle(const KorContext& ctx, const std::string& body) override;

    StatusStore& korMoneyNoticeManager_;
};

std::unique_ptr<StatusCashOperation> NewRequestStatusCash(MqttRepository& mqtt,
                                                          LoggerRepository& logger,
                                                          SystemLogEvents& syslogMng,
                                                          StatusStore& korMoneyNoticeManager);
