#pragma once

// Writes every message an end-to-end observer sees, and the topics the service subscribed,
// into the folder that KORMY_RECORD_DIR names, for the offline check of the message schemas
// (tests/api/). Without the variable nothing is recorded.
//
// One file per fixture: "<pid>-<n>.messages.jsonl", a line {"topic":..., "body":...} per
// message in arrival order (the body as the raw text it came as), and
// "<pid>-<n>.subscribed", one topic a line.

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

// The topics of the service's "(MQTT) Subscribe Success:<topic>" log lines, in log order
// (a topic subscribed again after a reconnect is listed again).
inline std::vector<std::string> SubscribedTopics(const std::string& log) {
    static constexpr std::string_view kMark = "(MQTT) Subscribe Success:";
    std::vector<std::string> topics;
    std::size_t at = 0;
    while ((at = log.find(kMark, at)) != std::string::npos) {
        at += kMark.size();
        const std::size_t end = log.find_first_of("\r\n", at);
        topics.push_back(log.substr(at, end == std::string::npos ? std::string::npos : end - at));
    }
    return topics;
}

class MessageRecorder {
  public:
    static constexpr const char* kFolderVariable = "KORMY_RECORD_DIR";

    // Null when the variable is unset or empty.
    static std::unique_ptr<MessageRecorder> FromEnvironment() {
        const char* folder = std::getenv(kFolderVariable);
        if (folder == nullptr || *folder == '\0') return nullptr;
        static std::atomic<int> counter{0};
        const std::string stem = std::string(folder) + "/" + std::to_string(getpid()) + "-" +
                                 std::to_string(++counter);
        return std::unique_ptr<MessageRecorder>(new MessageRecorder(stem));
    }

    void Record(std::string_view topic, std::string_view body) {
        const nlohmann::json line{{"topic", topic}, {"body", body}};
        std::lock_guard lock(mutex_);
        // A body that is not UTF-8 is kept readable; the check reports it all the same.
        messages_ << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
        messages_.flush();
    }

    void RecordSubscriptions(const std::string& log) {
        std::ofstream out(stem_ + ".subscribed", std::ios::trunc);
        for (const std::string& topic : SubscribedTopics(log)) out << topic << '\n';
    }

  private:
    explicit MessageRecorder(std::string stem)
        : stem_(std::move(stem)), messages_(stem_ + ".messages.jsonl", std::ios::trunc) {}

    const std::string stem_;
    std::mutex mutex_;
    std::ofstream messages_;
};

}  // namespace testing_support
