#include "infrastructure/logger.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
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
// How soon a log file deleted or renamed from outside is noticed.
constexpr int64_t kIdentityCheckPeriodNs = 1'000'000'000;
// The writer gathers lines this long (or this many bytes) before it writes them: fewer
// wake-ups of the writer beside the request path, lines in the file within 10 ms.
constexpr auto kGatherTime = std::chrono::milliseconds(10);
constexpr std::size_t kGatherBytes = 256 * 1024;
// Callers wait while this much is buffered, so a stuck disk cannot eat the memory.
constexpr std::size_t kMaxBufferedBytes = 2 * 1024 * 1024;
constexpr std::size_t kInitialBufferBytes = 64 * 1024;
// A buffer grown beyond this by a burst is given back once written.
constexpr std::size_t kKeptBufferBytes = 4 * kInitialBufferBytes;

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

struct WriteOutcome {
    size_t written = 0;
    bool complete = true;
    int error = 0;
};

// Moves past `written` bytes of the pieces; false when nothing is left.
bool advance(iovec*& pieces, int& count, size_t written) {
    while (count > 0 && written >= pieces->iov_len) {
        written -= pieces->iov_len;
        ++pieces;
        --count;
    }
    if (count == 0) return false;
    pieces->iov_base = static_cast<char*>(pieces->iov_base) + written;
    pieces->iov_len -= written;
    return true;
}

// Writes all pieces, continuing after a short write. Changes `pieces`.
WriteOutcome writeAll(int fd, iovec* pieces, int count) {
    WriteOutcome outcome;
    while (count > 0) {
        const ssize_t written = ::writev(fd, pieces, count);
        if (written < 0) {
            if (errno == EINTR) continue;
            return {outcome.written, false, errno};
        }
        outcome.written += static_cast<size_t>(written);
        if (!advance(pieces, count, static_cast<size_t>(written))) break;
    }
    return outcome;
}

// Writes what fits now and never waits: a pipe or socket nobody reads (a paused pager, a
// stuck collector) must not freeze every thread that logs.
WriteOutcome writeNoWait(int fd, iovec* pieces, int count) {
    WriteOutcome outcome;
    while (count > 0) {
        const ssize_t written = ::pwritev2(fd, pieces, count, -1, RWF_NOWAIT);
        if (written < 0) {
            if (errno == EINTR) continue;
            if (errno == EOPNOTSUPP && outcome.written == 0) {
                // Old kernels: write only when there is room for a line.
                pollfd ready{fd, POLLOUT, 0};
                if (::poll(&ready, 1, 0) == 1 && (ready.revents & POLLOUT) != 0)
                    return writeAll(fd, pieces, count);
            }
            return {outcome.written, false, errno};
        }
        outcome.written += static_cast<size_t>(written);
        if (!advance(pieces, count, static_cast<size_t>(written))) break;
    }
    return outcome;
}

// Standard output or error: regular files and terminals take the write as it is.
WriteOutcome writeConsole(int fd, iovec* pieces, int count) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return {0, false, errno};
    if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) return writeNoWait(fd, pieces, count);
    return writeAll(fd, pieces, count);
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
        writeConsole(fd, &piece, 1);
    } catch (...) {
    }
}

int64_t steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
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
    : maxLength_(maxLength), maxRotation_(maxRotation), stops_(stops) {
    files_[Normal].folder = baseFolder + "/log";
    files_[Verify].folder = baseFolder + "/verify";
    for (LogFile& file : files_) file.name = file.folder + "/" + std::string(kLogName);
    ensureFolder(files_[Normal].folder);
    pending_.text.reserve(kInitialBufferBytes);
    writer_ = std::thread([this] { writeLoop(); });
}

Logger::~Logger() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wakeWriter_.notify_all();
    writer_.join();  // writes everything still buffered first
    for (LogFile& file : files_) closeFile(file);
}

void Logger::SetSystemOperation(int64_t mode) {
    // Created here so the first verification line is not lost to a missing folder.
    if (mode == 1) ensureFolder(files_[Verify].folder);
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
    std::unique_lock lock(mutex_);
    progress_.wait(lock, [this] { return pending_.text.size() < kMaxBufferedBytes || stopping_; });

    std::string& text = pending_.text;
    const std::size_t offset = text.size();
    text.append(tagOf(level));
    appendStamp(text);  // under the lock, so the file stays in time order
    text.append(message);
    if (message.empty() || message.back() != '\n') text.push_back('\n');
    pending_.lines.push_back({offset, text.size() - offset, verifyMode_ == 1 ? Verify : Normal});
    ++linesQueued_;

    const bool wake = writerIdle_;
    writerIdle_ = false;
    lock.unlock();
    if (wake) wakeWriter_.notify_one();
}

// "yyyy/mm/dd hh:mm:ss.uuuuuu " of now. Under mutex_.
void Logger::appendStamp(std::string& text) {
    const auto now = std::chrono::system_clock::now();
    const int64_t micros =
        std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    const int64_t second = micros / 1'000'000;
    if (second != stampSecond_) {
        const lib::LocalTime t = lib::ToLocalTime(now);
        const auto end = fmt::format_to_n(stampText_, sizeof stampText_,
                                          "{:04d}/{:02d}/{:02d} {:02d}:{:02d}:{:02d}.", t.Year,
                                          t.Month, t.Day, t.Hour, t.Minute, t.Second);
        stampLength_ = std::min(end.size, sizeof stampText_);
        stampSecond_ = second;
    }
    text.append(stampText_, stampLength_);
    char digits[7] = {'0', '0', '0', '0', '0', '0', ' '};
    for (int64_t rest = micros % 1'000'000, i = 5; i >= 0; --i, rest /= 10)
        digits[i] = static_cast<char>('0' + rest % 10);
    text.append(digits, sizeof digits);
}

void Logger::Flush() {
    std::unique_lock lock(mutex_);
    const uint64_t queued = linesQueued_;
    flushWanted_ = true;
    wakeWriter_.notify_one();
    progress_.wait(lock, [&] { return linesWritten_ >= queued; });
}

void Logger::writeLoop() {
    // The writer takes only CPU time no other thread wants: any thread that wakes up runs
    // before it, so its batch writes never hold up a request on a busy core. Under a full
    // load the kernel still gives it a small share, and the bounded buffer makes callers
    // wait rather than lose a line. Without the policy (refused) it runs as a normal thread.
    const sched_param none{};
    pthread_setschedparam(pthread_self(), SCHED_IDLE, &none);
    Batch batch;
    batch.text.reserve(kInitialBufferBytes);
    std::unique_lock lock(mutex_);
    while (true) {
        writerIdle_ = true;
        wakeWriter_.wait(lock,
                         [this] { return !pending_.lines.empty() || stopping_ || flushWanted_; });
        writerIdle_ = false;
        if (pending_.lines.empty()) {
            flushWanted_ = false;
            progress_.notify_all();
            if (stopping_) return;
            continue;
        }
        // What arrives within the gathering time goes out in the same writes.
        wakeWriter_.wait_for(lock, kGatherTime, [this] {
            return stopping_ || flushWanted_ || pending_.text.size() >= kGatherBytes;
        });
        flushWanted_ = false;
        std::swap(batch, pending_);  // both keep their capacity: no allocation per batch
        const uint64_t count = batch.lines.size();
        progress_.notify_all();
        lock.unlock();

        writeBatch(batch);
        batch.text.clear();
        batch.lines.clear();
        if (batch.text.capacity() > kKeptBufferBytes) {
            batch = Batch{};
            batch.text.reserve(kInitialBufferBytes);
        }

        lock.lock();
        linesWritten_ += count;
        progress_.notify_all();
    }
}

void Logger::writeBatch(Batch& batch) {
    writeToConsole(batch.text);
    for (std::size_t first = 0; first < batch.lines.size();) {
        LogFile& file = files_[batch.lines[first].target];
        checkRotation(file);
        const bool open = ensureOpen(file);
        const std::size_t last = runEnd(file, batch, first);
        if (open) writeRun(file, batch, first, last);  // else lost, reported by ensureOpen
        first = last;
    }
}

void Logger::writeToConsole(std::string_view text) {
    char newline[] = "\n";
    iovec pieces[2] = {{newline, consoleBrokenLine_ ? 1u : 0u},
                       {const_cast<char*>(text.data()), text.size()}};
    const WriteOutcome shown = writeConsole(STDOUT_FILENO, pieces, 2);
    consoleBrokenLine_ = !shown.complete && (consoleBrokenLine_ || shown.written > 0);
}

// Lines after `first` for the same file, up to the one before which the file would rotate.
std::size_t Logger::runEnd(const LogFile& file, const Batch& batch, std::size_t first) const {
    const Target target = batch.lines[first].target;
    int64_t size = file.size + static_cast<int64_t>(batch.lines[first].length);
    std::size_t last = first + 1;
    while (last < batch.lines.size() && batch.lines[last].target == target &&
           (maxLength_ < 0 || size < maxLength_)) {
        size += static_cast<int64_t>(batch.lines[last].length);
        ++last;
    }
    return last;
}

void Logger::writeRun(LogFile& file, const Batch& batch, std::size_t first, std::size_t last) {
    const std::size_t begin = batch.lines[first].offset;
    const std::size_t end = batch.lines[last - 1].offset + batch.lines[last - 1].length;
    char newline[] = "\n";
    iovec pieces[2] = {{newline, file.brokenLine ? 1u : 0u},
                       {const_cast<char*>(batch.text.data() + begin), end - begin}};
    const WriteOutcome stored = writeAll(file.fd, pieces, 2);
    file.size += static_cast<int64_t>(stored.written);
    if (stored.complete) {
        file.brokenLine = false;
        return;
    }
    // A full disk, say: the next line starts on a line of its own, in a file opened anew.
    file.brokenLine = file.brokenLine || stored.written > 0;
    report(STDERR_FILENO, "local log Write Error write {}: {}", file.name,
           std::strerror(stored.error));
    closeFile(file);
}

bool Logger::ensureOpen(LogFile& file) {
    const int64_t now = steadyNs();
    if (file.fd >= 0 && now >= nextIdentityCheckNs_) {
        nextIdentityCheckNs_ = now + kIdentityCheckPeriodNs;
        if (movedFromOutside(file)) closeFile(file);
    }
    if (file.fd >= 0) return true;

    if (maxRotation_ > 0) deleteLog(file);
    file.fd = ::open(file.name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (file.fd < 0) {
        report(STDERR_FILENO, "local log Open Error open {}: {}", file.name, std::strerror(errno));
        return false;
    }
    struct stat info {};
    if (::fstat(file.fd, &info) != 0) {
        report(STDERR_FILENO, "Get File Size Error:{}  l:{}  fileinfo:<nil>", std::strerror(errno),
               file.name);
        closeFile(file);
        return false;
    }
    file.device = info.st_dev;
    file.inode = info.st_ino;
    file.size = info.st_size;
    if (info.st_size == 0) file.brokenLine = false;
    nextIdentityCheckNs_ = now + kIdentityCheckPeriodNs;
    return true;
}

// True when the name no longer leads to the open file (deleted, renamed or replaced).
bool Logger::movedFromOutside(const LogFile& file) const {
    struct stat info {};
    if (::stat(file.name.c_str(), &info) != 0) return true;
    return info.st_dev != file.device || info.st_ino != file.inode;
}

void Logger::closeFile(LogFile& file) {
    if (file.fd < 0) return;
    if (::close(file.fd) != 0)
        report(STDERR_FILENO, "local log Close Error close {}: {}", file.name,
               std::strerror(errno));
    file.fd = -1;
}

void Logger::checkRotation(LogFile& file) {
    if (maxLength_ < 0 || file.size < maxLength_) return;
    closeFile(file);

    // Highest first, so every file moves into a name that is free by then; a gap in the
    // numbers neither loses nor overwrites a file.
    std::vector<int64_t> numbers = ownNumbers(file.folder);
    std::sort(numbers.rbegin(), numbers.rend());
    for (const int64_t number : numbers) {
        if (maxRotation_ > 0 && number > maxRotation_ - 1) continue;  // deleteLog's part
        if (maxRotation_ > 0 && number == maxRotation_ - 1) {
            removeFile(numbered(file.name, number));
            continue;
        }
        renameFile(numbered(file.name, number), numbered(file.name, number + 1));
    }
    renameFile(file.name, numbered(file.name, 0));
    file.size = 0;
}

void Logger::deleteLog(const LogFile& file) {
    for (const int64_t number : ownNumbers(file.folder)) {
        if (number < maxRotation_) continue;
        const std::string path = numbered(file.name, number);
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
