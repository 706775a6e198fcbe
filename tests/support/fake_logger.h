/*
 * Collects log lines under a mutex so that tests can search them while other threads write.
 */
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "domain/handler/logger_repository.h"

// Keeps every line in memory, tagged like the real log ("[DEBUG] text").
class FakeLogger : public LoggerRepository {
  public:
    void SetSystemOperation(int64_t mode) override { systemOperation = mode; }
    // Every level counts as enabled, so callers that ask first still write their debug lines.
    bool IsEnabled(LogLevel) const override { return true; }
    void Write(LogLevel level, std::string_view message) override {
        // Indexed by the numeric LogLevel, so the order and number of tags must match that enum.
        static const char* const tags[] = {"[DEBUG] ", "[TRACE] ", "[INFO ] ", "[WARN ] ",
                                           "[ERROR] "};
        std::lock_guard lock(mutex_);
        lines_.push_back(tags[static_cast<int>(level)] + std::string(message));
    }

    std::vector<std::string> Lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // Matches a substring within a single line, tag included; text spanning two lines is not
    // found.
    bool Contains(std::string_view text) const {
        std::lock_guard lock(mutex_);
        for (const auto& line : lines_)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

    int64_t systemOperation = 0;

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};
