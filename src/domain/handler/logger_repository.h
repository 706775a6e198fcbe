#pragma once

#include <fmt/core.h>

#include <cstdint>
#include <string_view>

// The service's text log. Any thread may call any operation; a level that is
// switched off costs nothing (the message is not even formatted).
enum class LogLevel { Debug, Trace, Info, Warn, Error };

class LoggerRepository {
  public:
    virtual ~LoggerRepository() = default;

    template <typename... Args>
    void Debug(fmt::format_string<Args...> format, Args&&... args) {
        Log(LogLevel::Debug, format, std::forward<Args>(args)...);
    }
    template <typename... Args>
    void Trace(fmt::format_string<Args...> format, Args&&... args) {
        Log(LogLevel::Trace, format, std::forward<Args>(args)...);
    }
    template <typename... Args>
    void Info(fmt::format_string<Args...> format, Args&&... args) {
        Log(LogLevel::Info, format, std::forward<Args>(args)...);
    }
    template <typename... Args>
    void Warn(fmt::format_string<Args...> format, Args&&... args) {
        Log(LogLevel::Warn, format, std::forward<Args>(args)...);
    }
    template <typename... Args>
    void Error(fmt::format_string<Args...> format, Args&&... args) {
        Log(LogLevel::Error, format, std::forward<Args>(args)...);
    }

    // 1 sends the following lines to the verify file, anything else to the normal file.
    virtual void SetSystemOperation(int64_t mode) = 0;

    virtual bool IsEnabled(LogLevel level) const = 0;
    // Writes one finished message (without tag and time stamp) at the given level.
    virtual void Write(LogLevel level, std::string_view message) = 0;
    // Returns once every line written so far is stored (for writers that buffer).
    virtual void Flush() {}

  private:
    template <typename... Args>
    void Log(LogLevel level, fmt::format_string<Args...> format, Args&&... args) {
        if (!IsEnabled(level)) return;
        // The format was checked at compile time; the formatting itself is compiled once, in
        // logger_repository.cpp, not again in every file that logs.
        LogFormatted(level, format, fmt::make_format_args(args...));
    }
    void LogFormatted(LogLevel level, fmt::string_view format, fmt::format_args args);
};
