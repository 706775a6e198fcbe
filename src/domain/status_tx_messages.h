#pragma once

// Messages of the status service (terminal status management) under "/kor/selvo/status":
// the reports of money supplied or taken, of an exchange booked as a sale and of a staff
// operation, and their answers. Every record names its topic (kTopicName, after the root).

#include <cstdint>
#include <string>

#include "domain/json_mapping.h"
#include "domain/kordt_messages.h"
#include "domain/request_info.h"

// The status service reads the safe in the data service's shape.
using InfoSafeInfo = InfoSafe;

struct RequestChangeSupply {
    static constexpr const char* kTopicName = "request_change_supply";
    ::RequestInfo RequestInfo;
    int64_t SupplyType = 0;
    ::InfoTrade InfoTrade;
    InfoSafeInfo InfoSafe;

    template <class V>
    void Fields(V& v) {
        v("requestInfo", RequestInfo);
        v("supplyType", SupplyType);
        v("infoTrade", InfoTrade);
        v("infoSafe", InfoSafe);
    }
};

struct RequestChangePayment {
    static constexpr const char* kTopicName = "request_change_payment";
    ::RequestInfo RequestInfo;
    int64_t TradeType = 0;
    bool CancelFlag = false;
    std::string RequestId;
    std::string DispRequestId;
    int64_t ResultCode = 0;
    // Never filled by this service; left out.
    std::string PaymentDetail;
    int64_t ReceiptCount = 0;
    int64_t DetailSheetCount = 0;
    int64_t OthersPrintCount1 = 0;
    int64_t OthersPrintCount2 = 0;
    std::string FilePath;
    ::InfoTrade InfoTrade;
    ::InfoSales InfoSales;
    InfoSafeInfo InfoSafe;

    template <class V>
    void Fields(V& v) {
        v("requestInfo", RequestInfo);
        v("tradeType", TradeType);
        v("cancelFlag", CancelFlag, json::OmitEmpty);
        v("requestId", RequestId);
        v("dispRequestId", DispRequestId, json::OmitEmpty);
        v("resultCode", ResultCode);
        v("paymentDetail", PaymentDetail, json::OmitEmpty);
        v("receiptCount", ReceiptCount, json::OmitEmpty);
        v("specificationCount", DetailSheetCount, json::OmitEmpty);
        v("othersPrintCount1", OthersPrintCount1, json::OmitEmpty);
        v("othersPrintCount2", OthersPrintCount2, json::OmitEmpty);
        v("filePath", FilePath, json::OmitEmpty);
        v("infoTrade", InfoTrade);
        v("infoSales", InfoSales);
        v("infoSafe", InfoSafe);
    }
};

struct RequestChangeStaffOperation {
    static constexpr const char* kTopicName = "request_change_staffoperation";
    ::RequestInfo RequestInfo;
    int64_t OperationType = 0;
    std::string OperationDetail;

    template <class V>
    void Fields(V& v) {
        v("requestInfo", RequestInfo);
        v("operationType", OperationType);
        v("operationDetail", OperationDetail, json::OmitEmpty);
    }
};

// The terminal's state as the status service reports it: the data service's numbers plus
// the texts of the current error and its recovery guide.
struct InfoTermStatusTx : InfoTerm {
    std::string ErrorContent;
    std::string ErrorDetailCode;
    std::string ErrorDetailContent;
    std::string RecoverGuideMessage;
    std::string RecoverGuidePicture;
    std::string RecoverGuideMovie;

    template <class V>
    void Fields(V& v) {
        InfoTerm::Fields(v);
        v("errorContent", ErrorContent);
        v("errorDetailCode", ErrorDetailCode);
        v("errorDetailContent", ErrorDetailContent);
        v("recoverGuideMessage", RecoverGuideMessage);
        v("recoverGuidePicture", RecoverGuidePicture);
        v("recoverGuideMovie", RecoverGuideMovie);
    }
};

// "result_change_supply" and "result_status".
struct ResultStatusStatusTx : ResultEnvelope {
    static constexpr const char* kTopicName = "result_change_supply";
    static constexpr const char* kStatusTopicName = "result_status";
    InfoTermStatusTx InfoTerm;

    template <class V>
    void Fields(V& v) {
        ResultEnvelope::Fields(v);
        v("infoTerm", InfoTerm);
    }
};

struct ResultChangePayment : ResultEnvelope {
    static constexpr const char* kTopicName = "result_change_payment";
};

struct ResultChangeStaffOperation : ResultEnvelope {
    static constexpr const char* kTopicName = "result_change_staffoperation";
};
