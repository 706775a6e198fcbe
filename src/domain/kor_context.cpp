/*
 * Builds the log key of a context by joining a shortened topic name to a number drawn from one
 * process-wide counter. A mutex guards the counter, so contexts created on several threads take
 * their numbers one at a time.
 */
#include "domain/kor_context.h"

#include <fmt/core.h>

#include <mutex>

namespace {

constexpr int64_t kMaxContextNumber = 999999;

std::mutex contextMutex;
int64_t contextCounter = 0;

int64_t nextContextNumber() {
    std::lock_guard lock(contextMutex);
    // The limit is tested before adding: 999998 is followed by 999999, and that by 1.
    contextCounter = contextCounter >= kMaxContextNumber ? 1 : contextCounter + 1;
    return contextCounter;
}

}  // namespace

KorContext::KorContext(std::string_view receivingTopicName)
    : receivingTopicName_(receivingTopicName) {
    const int64_t number = nextContextNumber();
    if (receivingTopicName.empty()) {
        uniqueKey_ = fmt::format("korMoney-{:06d}", number);
    } else {
        uniqueKey_ = fmt::format("{}-{:06d}", shorteningTopicName(receivingTopicName), number);
    }
}

KorContext NewKorContext(std::string_view receivingTopicName) {
    return KorContext(receivingTopicName);
}

std::string shorteningTopicName(std::string_view name) {
    const auto firstEnd = name.find('_');
    const std::string_view first = name.substr(0, firstEnd);
    // The rest keeps its underscore: "result_status" splits into "result" and "_status" and gives
    // "res_status".
    const std::string_view rest = firstEnd == std::string_view::npos ? "" : name.substr(firstEnd);
    if (first == "notice") return "not" + std::string(rest);
    if (first == "result") return "res" + std::string(rest);
    if (first == "request") return "req" + std::string(rest);
    return std::string(name);
}

void SetKorContextCounterForTest(int64_t last) {
    std::lock_guard lock(contextMutex);
    contextCounter = last;
}
