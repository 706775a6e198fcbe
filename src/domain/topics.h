#pragma once

// Topic prefixes of the services on the broker: the owner's prefix, "/", then "request_",
// "result_" or "notice_" and the operation.
namespace topics {

inline constexpr const char* kMoney = "/kor/selvo/money";
inline constexpr const char* kCashctl = "/kor/helper/cashctl";
inline constexpr const char* kDbdata = "/kor/helper/dbdata";
inline constexpr const char* kStatus = "/kor/selvo/status";
inline constexpr const char* kPrint = "/norva/helper/print";
inline constexpr const char* kPayment = "/kor/selvo/payment";
// A whole topic, not a prefix.
inline constexpr const char* kSyslogRequest = "/norva/function/syslog/request_log";

}  // namespace topics
