/*
 * Keeps one scripted answer per request topic under a mutex; Set replaces it, and Take hands it
 * out and counts it down.
 */
#include "sim/answer_script.h"

namespace sim {

void AnswerScript::Set(const std::string& requestTopicName, Answer answer, int times) {
    std::lock_guard lock(mutex_);
    // Negative times also mean "until reset".
    entries_[requestTopicName] = Entry{std::move(answer), times < 0 ? kAlways : times};
}

void AnswerScript::Reset(const std::string& requestTopicName) {
    std::lock_guard lock(mutex_);
    entries_.erase(requestTopicName);
}

void AnswerScript::ResetAll() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

Answer AnswerScript::Take(const std::string& requestTopicName) {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(requestTopicName);
    if (it == entries_.end()) return Answer{};
    Answer answer = it->second.answer;
    // With times 2 the count goes 2, 1, then erased. Left at 0 the entry would read as kAlways and
    // never end.
    if (it->second.remaining != kAlways && --it->second.remaining == 0) entries_.erase(it);
    return answer;
}

std::string ResultTopicName(const std::string& requestTopicName) {
    static constexpr std::string_view kRequest = "request_";
    if (requestTopicName.rfind(kRequest, 0) != 0) return requestTopicName;
    return "result_" + requestTopicName.substr(kRequest.size());
}

}  // namespace sim
