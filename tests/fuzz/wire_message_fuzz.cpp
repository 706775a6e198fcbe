// Any message on any topic the service reads: the input is "<topic>\n<body>", and the body is
// decoded into the record the service decodes for that topic, then checked and converted as
// the links do before anything is booked. Nothing crashes, and what decodes encodes again.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "domain/cashctl_messages.h"
#include "domain/client_requests.h"
#include "domain/json_mapping.h"
#include "domain/kordt_messages.h"
#include "domain/maintenance_mode_request.h"
#include "domain/payment_messages.h"
#include "domain/print_messages.h"
#include "domain/request_header.h"
#include "domain/request_info.h"
#include "domain/service_messages.h"
#include "domain/status_tx_messages.h"
#include "domain/topics.h"
#include "interfaces/operations/amount_cash.h"
#include "interfaces/operations/clear_cash_info.h"
#include "interfaces/operations/coin_cassette_control.h"
#include "interfaces/operations/intake_messages.h"
#include "interfaces/operations/money_exchange.h"
#include "interfaces/operations/print_report.h"
#include "interfaces/operations/register_money_setting.h"
#include "interfaces/operations/reverse_exchange_calculation.h"
#include "interfaces/operations/sales_info.h"
#include "interfaces/operations/scrutiny.h"
#include "interfaces/operations/status_cash.h"

namespace {

namespace cashctl = domain::cashctl;

// Decodes, then encodes what decoded: the service's own output must decode again.
template <class T>
T decodeAndRoundTrip(std::string_view body) {
    // Both records are value-initialised, so a field the body doesn't mention has a defined value
    // when it is encoded.
    T record{};
    const json::DecodeResult decoded = json::Decode(body, record);
    T again{};
    // This runs for refused bodies too, since `decoded` is looked at only further down; the record
    // must be encodable in whatever state the decoder left it.
    if (!json::Decode(json::Encode(record), again).Ok()) __builtin_trap();
    json::GoString(record);
    // A refused body yields a fresh record rather than the one the decoder worked on, so the
    // checks and conversions in the callers below see either a fully decoded message or plain
    // defaults.
    if (!decoded.Ok()) return T{};
    return record;
}

// Drops the record, which gives the instance the signature `Reader` holds; it can then be put in
// the table directly, without a lambda for each topic.
template <class T>
void decodeOnly(std::string_view body) {
    decodeAndRoundTrip<T>(body);
}

// The device notices are judged before they are booked; the results are converted.
template <class Notice>
void progressNotice(std::string_view body) {
    // The verdict is ignored. What matters is that judging gets through any counts and amounts a
    // body can carry, including the defaults left by a refused one.
    cashctl::ImplausibleMoney(decodeAndRoundTrip<Notice>(body));
}

// Unlike the other progress notices, this one also has its deposit table turned into sort
// information, so it needs a reader of its own beside progressNotice.
void amountNotice(std::string_view body) {
    const AmountStatus notice = decodeAndRoundTrip<AmountStatus>(body);
    cashctl::ImplausibleMoney(notice);
    cashctl::DepositSortInfo(notice.DepositTbl);
}

// The result is a different type from the notice, so it is converted first and then judged as a
// notice. The sort information is made from the result's own deposit table, not from the converted
// copy.
void amountResult(std::string_view body) {
    const ResultAmountStatus result = decodeAndRoundTrip<ResultAmountStatus>(body);
    const AmountStatus asNotice = cashctl::ToAmountStatus(result);
    cashctl::ImplausibleMoney(asNotice);
    cashctl::DepositSortInfo(result.DepositTbl);
}

// The converted notice is dropped; the conversion only has to survive any decoded result.
void statusResult(std::string_view body) {
    cashctl::ToNoticeStatus(decodeAndRoundTrip<ResultStatus>(body));
}

using Reader = std::function<void(std::string_view)>;

// Joins with a single slash, so "a" and "b" give "a/b". The input's first line must equal this
// text byte for byte to reach the reader.
std::string topic(const char* root, const char* name) {
    return std::string(root) + "/" + name;
}

// Every topic the service subscribes, with the record it decodes there.
const std::map<std::string, Reader, std::less<>>& readers() {
    // Built once, on the first input, and reused for the rest of the run. The transparent
    // `std::less<>` lets the lookup take a string_view without making a string for each input.
    static const std::map<std::string, Reader, std::less<>> table = [] {
        std::map<std::string, Reader, std::less<>> t;
        const char* money = topics::kMoney;
        // Request topics are spelled out because several share a record: three use IntakeRequest
        // and two RequestInfoOnly. Assigning through [] means a topic listed twice silently keeps
        // only the later reader.
        t[topic(money, "request_status_cash")] = decodeOnly<RequestStatusCash>;
        t[topic(money, "request_pay_cash")] = decodeOnly<IntakeRequest>;
        t[topic(money, "request_money_add_replenish")] = decodeOnly<IntakeRequest>;
        t[topic(money, "request_money_init")] = decodeOnly<IntakeRequest>;
        t[topic(money, "request_money_exchange")] = decodeOnly<RequestMoneyExchange>;
        t[topic(money, "request_out_cash")] = decodeOnly<RequestOutCash>;
        t[topic(money, "request_money_collect")] = decodeOnly<RequestMoneyCollect>;
        t[topic(money, "request_set_amount")] = decodeOnly<RequestSetAmount>;
        t[topic(money, "request_coincassette_control")] = decodeOnly<RequestCoincassetteControl>;
        t[topic(money, "request_print_report")] = decodeOnly<RequestPrintReport>;
        t[topic(money, "request_maintenance_mode")] = decodeOnly<RequestMaintenanceMode>;
        t[topic(money, "request_get_service")] = decodeOnly<RequestGetService>;
        t[topic(money, "request_control_service")] = decodeOnly<RequestControlService>;
        t[topic(money, "request_change_system_operation")] =
            decodeOnly<RequestChangeSystemOperation>;
        t[topic(money, "request_scrutiny")] = decodeOnly<RequestScrutiny>;
        t[topic(money, "request_amount_cash")] = decodeOnly<RequestAmountCash>;
        t[topic(money, "request_sales_info")] = decodeOnly<RequestSalesInfo>;
        t[topic(money, "request_clear_cashinfo")] = decodeOnly<RequestClearCashInfo>;
        t[topic(money, "request_reverseexchange_calculation")] =
            decodeOnly<RequestReverseExchangeCalculation>;
        t[topic(money, "request_get_safeinfo")] = decodeOnly<RequestInfoOnly>;
        t[topic(money, "request_register_moneysetting")] =
            decodeOnly<RequestRegisterMoneySetting>;
        t[topic(money, "request_get_moneysetting")] = decodeOnly<RequestInfoOnly>;

        const char* unit = topics::kCashctl;
        // From here on the names come from the record types themselves, so a renamed topic is
        // followed here without an edit.
        t[topic(unit, ResultInStart::kTopicName)] = decodeOnly<ResultInStart>;
        t[topic(unit, ResultInEnd::kTopicName)] = decodeOnly<ResultInEnd>;
        t[topic(unit, ResultOutStart::kTopicName)] = decodeOnly<ResultOutStart>;
        t[topic(unit, ResultOutStop::kTopicName)] = decodeOnly<ResultOutStop>;
        t[topic(unit, ResultCollectStart::kTopicName)] = decodeOnly<ResultCollectStart>;
        t[topic(unit, ResultCollectStop::kTopicName)] = decodeOnly<ResultCollectStop>;
        t[topic(unit, ResultScrutinyStart::kTopicName)] = decodeOnly<ResultScrutinyStart>;
        t[topic(unit, ResultCashctlSetAmount::kTopicName)] = decodeOnly<ResultCashctlSetAmount>;
        // These two results go through a conversion after decoding, so they have readers of their
        // own instead of decodeOnly.
        t[topic(unit, ResultAmountStatus::kTopicName)] = amountResult;
        t[topic(unit, ResultStatus::kTopicName)] = statusResult;
        // InStatus, OutStatus and CollectStatus are each entered twice. Under the result topic
        // they are only decoded; under the notice topic, a few lines down, they are judged for
        // implausible money as well.
        t[topic(unit, InStatus::kResultTopicName)] = decodeOnly<InStatus>;
        t[topic(unit, OutStatus::kResultTopicName)] = decodeOnly<OutStatus>;
        t[topic(unit, CollectStatus::kResultTopicName)] = decodeOnly<CollectStatus>;
        t[topic(unit, InStatus::kTopicName)] = progressNotice<InStatus>;
        t[topic(unit, OutStatus::kTopicName)] = progressNotice<OutStatus>;
        t[topic(unit, CollectStatus::kTopicName)] = progressNotice<CollectStatus>;
        t[topic(unit, AmountStatus::kTopicName)] = amountNotice;
        t[topic(unit, NoticeStatus::kTopicName)] = decodeOnly<NoticeStatus>;

        const char* data = topics::kDbdata;
        t[topic(data, ResultGetTermInfoNow::kTopicName)] = decodeOnly<ResultGetTermInfoNow>;
        t[topic(data, ResultReportSafeInfo::kTopicName)] = decodeOnly<ResultReportSafeInfo>;
        const char* status = topics::kStatus;
        // One record serves both the result topic and the status topic, so both keys lead to the
        // same reader. PrintStatus below is entered under two topics in the same way.
        t[topic(status, ResultStatusStatusTx::kTopicName)] = decodeOnly<ResultStatusStatusTx>;
        t[topic(status, ResultStatusStatusTx::kStatusTopicName)] =
            decodeOnly<ResultStatusStatusTx>;
        t[topic(status, ResultChangePayment::kTopicName)] = decodeOnly<ResultChangePayment>;
        t[topic(status, ResultChangeStaffOperation::kTopicName)] =
            decodeOnly<ResultChangeStaffOperation>;
        const char* print = topics::kPrint;
        t[topic(print, ResultSupply::kTopicName)] = decodeOnly<ResultSupply>;
        t[topic(print, PrintStatus::kTopicName)] = decodeOnly<PrintStatus>;
        t[topic(print, PrintStatus::kResultTopicName)] = decodeOnly<PrintStatus>;
        t[topic(topics::kPayment, ResultGetSalesinfo::kTopicName)] =
            decodeOnly<ResultGetSalesinfo>;
        // The filled map is moved into the static, which is const, so the readers can't change
        // between inputs.
        return t;
    }();
    return table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // Only the first newline splits the input, so the body may hold more of them. "a/b\n{}" splits
    // at 3 into the topic "a/b" and the body "{}".
    const std::size_t newline = input.find('\n');
    // Without a newline there is no topic to choose a record by, so the input is passed over.
    if (newline == std::string_view::npos) return 0;
    // When the newline is the last byte, `newline + 1` equals the size, which substr accepts, and
    // the body is empty; the readers have to cope with that too.
    const std::string_view body = input.substr(newline + 1);
    // Every result is first read for its header alone, to find who waits for it.
    ReadRequestHeader(body);
    const auto reader = readers().find(input.substr(0, newline));
    // An unknown topic is no error: its body has been through the header reader and goes no
    // further. A corpus entry therefore needs an exact topic line to reach a record decoder.
    if (reader != readers().end()) reader->second(body);
    return 0;
}
