#pragma once

// Messages of the payment service, which keeps the terminal's sales figures, under
// "/kor/selvo/payment".

#include "domain/json_mapping.h"
#include "domain/kordt_messages.h"
#include "domain/request_info.h"

struct RequestGetSalesinfo : RequestInfoOnly {
    static constexpr const char* kTopicName = "request_get_salesinfo";
};

struct ResultGetSalesinfo : ResultEnvelope {
    static constexpr const char* kTopicName = "result_get_salesinfo";
    ::InfoSales InfoSales;

    template <class V>
    void Fields(V& v) {
        ResultEnvelope::Fields(v);
        v("infoSales", InfoSales);
    }
};
