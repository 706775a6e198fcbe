/*
 * Maps the data service's messages to JSON through Fields templates, which hand a visitor each key
 * together with the member it belongs to. The Info records are building blocks: a
 * terminal-information result nests all four of them, while a safe report carries only the
 * inventory. Results derive from the common envelope and either add their own keys after it or use
 * it as it stands. The payment and print messages reuse some of these records, so a changed key or
 * member here changes those messages too.
 */
#pragma once

// Messages of the data service, which keeps the terminal's operation records, under
// "/kor/helper/dbdata". Every record names its topic (kTopicName, the part after the root).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/cash_tables.h"
#include "domain/json_mapping.h"
#include "domain/money.h"
#include "domain/request_info.h"

// The safe inventory as the data service keeps it: the shortage and excess levels and the
// sort types. Note the key spelling "sortInfotbl".
struct InfoSafe {
    // Ten counts from 10000 yen down to 1 yen, all places together. The braces zero the array,
    // which std::array would not do by itself.
    CountTbl10 CurrentStatusTbl{};
    std::vector<SortInfoTbl> SortInfotbl;

    template <class V>
    void Fields(V& v) {
        v("currentStatusTbl", CurrentStatusTbl);
        v("sortInfotbl", SortInfotbl);
    }
};

struct InfoTerm {
    int64_t StatusError = 0;
    int64_t TermErrorCode = 0;
    int64_t TermErrorState = 0;
    int64_t StatusHandling = 0;
    int64_t StatusSecurity = 0;
    int64_t StatusDoor = 0;
    int64_t StatuskeySw = 0;
    int64_t StatusCall = 0;
    int64_t PaymentMode = 0;

    template <class V>
    void Fields(V& v) {
        v("statusError", StatusError);
        v("termErrorCode", TermErrorCode);
        v("termErrorState", TermErrorState);
        v("statusHandling", StatusHandling);
        v("statusSecurity", StatusSecurity);
        v("statusDoor", StatusDoor);
        // The key has a small k in the middle, like the member, and is part of the wire format.
        v("statuskeySw", StatuskeySw);
        v("statusCall", StatusCall);
        v("paymentMode", PaymentMode);
    }
};

struct InfoTrade {
    bool StatusTrade = false;
    bool TypeTrade = false;
    int64_t BillingAmount = 0;
    int64_t DepositAmount = 0;
    int64_t PaymentPlanAmount = 0;
    int64_t PaymentAmount = 0;
    int64_t PayoutBlance = 0;
    int64_t PaymentType = 0;
    // Absent (written null) where the sender fills no trade, as in a print request.
    std::optional<std::vector<CashInfoTblGetTemNow>> CashInfoTbl;

    template <class V>
    void Fields(V& v) {
        v("statusTrade", StatusTrade);
        v("typeTrade", TypeTrade);
        v("billingAmount", BillingAmount);
        v("depositAmount", DepositAmount);
        v("paymentPlanAmount", PaymentPlanAmount);
        v("paymentAmount", PaymentAmount);
        // Spelled "Blance" in the key as well; correcting only this side would change the message.
        v("payoutBlance", PayoutBlance);
        v("paymentType", PaymentType);
        // Passed without json::OmitEmpty, unlike the envelope's error texts, so the key stays in
        // the message even when there is no list.
        v("cashInfoTbl", CashInfoTbl);
    }
};

struct SalesTypeTbl {
    int64_t SalesType = 0;
    int64_t PaymentType = 0;
    int64_t Amount = 0;
    int64_t Count = 0;

    template <class V>
    void Fields(V& v) {
        v("salesType", SalesType);
        v("paymentType", PaymentType);
        v("amount", Amount);
        v("count", Count);
    }
};

struct InfoSales {
    int64_t SalesAmount = 0;
    int64_t ExchangeTotal = 0;
    // The leading :: is needed because the member hides the type of the same name inside this
    // struct.
    std::optional<std::vector<::SalesTypeTbl>> SalesTypeTbl;  // absent: written null

    template <class V>
    void Fields(V& v) {
        v("salesAmount", SalesAmount);
        v("exchangeTotal", ExchangeTotal);
        v("salesTypeTbl", SalesTypeTbl);
    }
};

// Inherits Fields from RequestInfoOnly, so the body is the request header and nothing else.
struct RequestGetTermInfoNow : RequestInfoOnly {
    static constexpr const char* kTopicName = "request_get_terminfo_now";
};

struct ResultGetTermInfoNow : ResultEnvelope {
    static constexpr const char* kTopicName = "result_get_terminfo_now";
    int64_t ReportDate = 0;
    int64_t ReportTime = 0;
    ::InfoTerm InfoTerm;
    ::InfoTrade InfoTrade;
    ::InfoSales InfoSales;
    ::InfoSafe InfoSafe;

    template <class V>
    void Fields(V& v) {
        // This Fields hides the envelope's, so the base version has to be called by name. Without
        // the call the header, the result flag and the error texts would be missing from the
        // message.
        ResultEnvelope::Fields(v);
        v("reportDate", ReportDate);
        v("reportTime", ReportTime);
        v("infoTerm", InfoTerm);
        v("infoTrade", InfoTrade);
        v("infoSales", InfoSales);
        v("infoSafe", InfoSafe);
    }
};

// The safe inventory reported after a money operation; the data service dates it itself.
struct RequestReportSafeInfo {
    static constexpr const char* kTopicName = "request_report_safeinfo";
    ::RequestInfo RequestInfo;
    int64_t GenerateDate = 0;
    int64_t GenerateTime = 0;
    int64_t HistorySortCode = 0;
    std::string StatusDetail;
    ::InfoSafe InfoSafe;

    template <class V>
    void Fields(V& v) {
        v("requestInfo", RequestInfo);
        // Date and time go through without json::OmitEmpty, so both keys are present even while
        // the values are 0.
        v("generateDate", GenerateDate);
        v("generateTime", GenerateTime);
        v("historySortCode", HistorySortCode);
        v("statusDetail", StatusDetail);
        v("infoSafe", InfoSafe);
    }
};

// Adds no keys of its own: the envelope's result flag and error texts are the whole answer.
struct ResultReportSafeInfo : ResultEnvelope {
    static constexpr const char* kTopicName = "result_report_safeinfo";
};
