#include "infrastructure/logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "pkg/lib/date_time.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogName = "kor_money.log";

std::string_view tagOf(LogLevel level) {
    switch (level) {
        case LogLevel::Debug:
            return "[DEBUG] ";
        case LogLevel::Trace:
            return "[TRACE] ";
        case LogLevel::Info:
            return "[INFO ] ";
        case LogLevel::Warn:
            return "[WARN ] ";
        case LogLevel::Error:
            return "[ERROR] ";
    }
    return "[ERROR] ";
}

// Writes all pieces, continuing after a short write.
bool writeAll(int fd, iovec* pieces, int count) {
    while (count > 0) {
        const ssize_t written = ::writev(fd, pieces, count);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        auto left = static_cast<size_t>(written);
        while (count > 0 && left >= pieces->iov_len) {
            left -= pieces->iov_len;
            ++pieces;
            --count;
        }
        if (count > 0) {
            pieces->iov_base = static_cast<char*>(pieces->iov_base) + left;
            pieces->iov_len -= left;
        }
    }
    return true;
}

// The writer's own reports, without tag or time. Written straight to the descriptor and
// never throwing: a closed or broken standard stream (journald restarted, say) must not
// turn a log line into an exception in whatever thread was logging.
template <typename... Args>
void report(int fd, fmt::format_string<Args...> format, Args&&... args) noexcept {
    try {
        fmt::memory_buffer text;
        fmt::format_to(std::back_inserter(text), format, std::forward<Args>(args)...);
        text.push_back('\n');
        iovec piece{text.data(), text.size()};
        writeAll(fd, &piece, 1);
    } catch (...) {
    }
}

void ensureFolder(const std::string& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) report(STDERR_FILENO, "local log Folder Error {}: {}", folder, ec.message());
}

// The number of a rotated file ("kor_money.log12" -> 12). Anything else in the folder,
// kor_money.log.bak or kor_money.log01 alike, is not the log's own and is never touched.
std::optional<int64_t> ownNumber(std::string_view entry) {
    if (entry.size() <= kLogName.size() || !entry.starts_with(kLogName)) return std::nullopt;
    const std::string_view digits = entry.substr(kLogName.size());
    if (digits.size() > 18 || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
    int64_t number = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return number;
}

std::vector<int64_t> ownNumbers(const std::string& folder) {
    std::vector<int64_t> numbers;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (it->is_directory(typeError)) continue;
        if (auto number = ownNumber(it->path().filename().native())) numbers.push_back(*number);
    }
    return numbers;
}

std::string numbered(const std::string& fileName, int64_t number) {
    return fileName + std::to_string(number);
}

void removeFile(const std::string& path) {
    std::error_code ec;
    fs::remove(path, ec);
    if (ec) report(STDERR_FILENO, "local log Delete Error {}: {}", path, ec.message());
}

void renameFile(const std::string& from, const std::string& to) {
    if (std::rename(from.c_str(), to.c_str()) == 0 || errno == ENOENT) return;
    report(STDERR_FILENO, "local log Rename Error {} -> {}: {}", from, to, std::strerror(errno));
}

}  // namespace

Logger::Logger(std::string baseFolder, int64_t maxLength, int64_t maxRotation,
               LogStopSwitches stops)
    : folder_{baseFolder + "/log", baseFolder + "/verify"},
      fileName_{folder_[Normal] + "/" + std::string(kLogName),
                folder_[Verify] + "/" + std::string(kLogName)},
      maxLength_(maxLength),
      maxRotation_(maxRotation),
      stops_(stops) {
    ensureFolder(folder_[Normal]);
}

void Logger::SetSystemOperation(int64_t mode) {
    // Created here so the first verification line is not lost to a missing folder.
    if (mode == 1) ensureFolder(folder_[Verify]);
    std::lock_guard lock(mutex_);
    verifyMode_ = mode;
}

bool Logger::IsEnabled(LogLevel level) const {
    switch (level) {
        case LogLevel::Debug:
            return !stops_.Debug;
        case LogLevel::Trace:
            return !stops_.Trace;
        case LogLevel::Info:
            return !stops_.Info;
        case LogLevel::Warn:
            return !stops_.Warn;
        case LogLevel::Error:
            return !stops_.Error;
    }
    return false;
}

void Logger::Write(LogLevel level, std::string_view message) {
    if (!IsEnabled(level)) return;
    writeLocalLog(tagOf(level), message);
}

void Logger::writeLocalLog(std::string_view tag, std::string_view message) {
    std::lock_guard lock(mutex_);
    const Target target = verifyMode_ == 1 ? Verify : Normal;
    checkRotation(target);
    if (maxRotation_ > 0) deleteLog(target);

    // Stamped under the lock so the file stays in time order.
    const lib::LocalTime t = lib::Now();
    char prefix[64];
    const auto prefixEnd = fmt::format_to_n(
        prefix, sizeof prefix, "{}{:04d}/{:02d}/{:02d} {:02d}:{:02d}:{:02d}.{:06d} ", tag, t.Year,
        t.Month, t.Day, t.Hour, t.Minute, t.Second, t.Microsecond);
    const bool needsNewline = message.empty() || message.back() != '\n';
    char newline[] = "\n";
    const iovec line[3] = {{prefix, prefixEnd.size},
                           {const_cast<char*>(message.data()), message.size()},
                           {newline, needsNewline ? 1u : 0u}};

    iovec toConsole[3] = {line[0], line[1], line[2]};
    writeAll(STDOUT_FILENO, toConsole, 3);

    const std::string& fileName = fileName_[target];
    const int fd = ::open(fileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        report(STDERR_FILENO, "local log Open Error open {}: {}", fileName, std::strerror(errno));
        return;
    }
    iovec toFile[3] = {line[0], line[1], line[2]};
    if (!writeAll(fd, toFile, 3))
        report(STDERR_FILENO, "local log Write Error write {}: {}", fileName, std::strerror(errno));
    struct stat info {};
    if (::fstat(fd, &info) == 0) {
        size_[target] = info.st_size;
    } else {
        report(STDERR_FILENO, "Get File Size Error:{}  l:{}  fileinfo:<nil>", std::strerror(errno),
               fileName);
    }
    if (::close(fd) != 0)
        report(STDERR_FILENO, "local log Close Error close {}: {}", fileName, std::strerror(errno));
}

void Logger::checkRotation(Target target) {
    if (maxLength_ < 0 || size_[target] < maxLength_) return;
    const std::string& fileName = fileName_[target];

    // Highest first, so every file moves into a name that is free by then; a gap in the
    // numbers neither loses nor overwrites a file.
    std::vector<int64_t> numbers = ownNumbers(folder_[target]);
    std::sort(numbers.rbegin(), numbers.rend());
    for (const int64_t number : numbers) {
        if (maxRotation_ > 0 && number > maxRotation_ - 1) continue;  // deleteLog's part
        if (maxRotation_ > 0 && number == maxRotation_ - 1) {
            removeFile(numbered(fileName, number));
            continue;
        }
        renameFile(numbered(fileName, number), numbered(fileName, number + 1));
    }
    renameFile(fileName, numbered(fileName, 0));
    size_[target] = 0;
}

void Logger::deleteLog(Target target) {
    for (const int64_t number : ownNumbers(folder_[target])) {
        if (number < maxRotation_) continue;
        const std::string path = numbered(fileName_[target], number);
        std::error_code ec;
        if (fs::remove(path, ec)) {
            report(STDOUT_FILENO, "file deleted.:{}", path);
        } else if (ec) {
            report(STDERR_FILENO, "local log Delete Error {}: {}", path, ec.message());
        }
    }
}

std::string LogBaseFolder() {
    const char* base = std::getenv("NORVAPATH");
    return base != nullptr && *base != '\0' ? std::string(base) : std::string(".");
}

std::unique_ptr<LoggerRepository> NewLogger(int64_t maxLength, int64_t maxRotation,
                                            bool logStopInfo, bool logStopTrace, bool logStopMqtt,
                                            bool logStopDebug, bool logStopMutex, bool logStopWarn,
                                            bool logStopError, bool logStopFatal,
                                            bool logStopSequence) {
    const LogStopSwitches stops{logStopInfo,  logStopTrace, logStopMqtt,
                                logStopDebug, logStopMutex, logStopWarn,
                                logStopError, logStopFatal, logStopSequence};
    return NewLogger(LogBaseFolder(), maxLength, maxRotation, stops);
}

std::unique_ptr<LoggerRepository> NewLogger(std::string baseFolder, int64_t maxLength,
                                            int64_t maxRotation, LogStopSwitches stops) {
    return std::make_unique<Logger>(std::move(baseFolder), maxLength, maxRotation, stops);
}
