#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Tracing context of one request (or of one piece of internal work). Its unique key
// begins every log line written on behalf of the request, in 【】 brackets.
class KorContext {
  public:
    // Takes the next process-wide number (1 .. 999999, then 1 again).
    explicit KorContext(std::string_view receivingTopicName = {});

    const std::string& GetUniqueKey() const { return uniqueKey_; }
    const std::string& ReceivingTopicName() const { return receivingTopicName_; }

  private:
    std::string uniqueKey_;
    std::string receivingTopicName_;
};

KorContext NewKorContext(std::string_view receivingTopicName = {});

// "request_pay_cash" -> "req_pay_cash"; other names unchanged.
std::string shorteningTopicName(std::string_view name);

// For tests: the next context gets number `last` + 1 (wrapping after 999999).
void SetKorContextCounterForTest(int64_t last);
