#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "domain/handler/logger_repository.h"

// Per-level switches from the settings; true silences the level completely.
// Mqtt, Mutex, Fatal and Sequence select no level the service writes today.
struct LogStopSwitches {
    bool Info = false;
    bool Trace = false;
    bool Mqtt = false;
    bool Debug = false;
    bool Mutex = false;
    bool Warn = false;
    bool Error = false;
    bool Fatal = false;
    bool Sequence = false;
};

// The service's text log: <base>/log/kor_money.log, or <base>/verify/kor_money.log while
// verification mode is on. Each line goes to the file and to standard output; the writer's
// own failures go to standard error. Files rotate by size: kor_money.log0 is the newest
// rotated file, then kor_money.log1 and so on.
//
// A caller only stamps its line and appends it to a buffer; one writer thread of the
// logger's own takes the buffer at most 10 ms after the first line arrived and writes
// it: no file-system call happens on a request's path. The writer runs at the idle
// scheduling policy, after every thread that has work. The buffer is bounded (a caller
// waits when it is full, so the file copy is never dropped) and everything buffered is
// written before the destructor returns.
//
// The current file stays open between lines. It is opened again after a rotation, after a
// failed write, and when it was removed or renamed from outside (checked about once a
// second), so external rotation and deletion keep working. The folder is listed for the
// clean-up only when a file is opened and at rotation: the numbered files change only by
// our own rotation. The console copy never blocks: when standard output is a pipe or
// socket nobody reads, the copy is dropped; the file copy never is.
//
// Threading: any thread may call any operation at any time. Lines keep the order in which
// their calls took the buffer's lock, and a rotation never splits a line. Write blocks only
// while the buffer is full. The buffer's lock is the innermost lock of the service: nothing
// is called back while it is held. IsEnabled reads the switches, which never change,
// without the lock.
class Logger final : public LoggerRepository {
  public:
    // maxLength < 0 means no size limit (no rotation); maxRotation <= 0 keeps every file.
    Logger(std::string baseFolder, int64_t maxLength, int64_t maxRotation, LogStopSwitches stops);
    ~Logger() override;
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    void SetSystemOperation(int64_t mode) override;
    bool IsEnabled(LogLevel level) const override;
    void Write(LogLevel level, std::string_view message) override;
    // Returns once every line written before the call is in its file.
    void Flush() override;

  private:
    enum Target { Normal = 0, Verify = 1 };
    // One log file (normal or verify) and what the writer knows about it.
    struct LogFile {
        std::string folder;
        std::string name;
        int fd = -1;
        dev_t device = 0;
        ino_t inode = 0;
        // Measured at open, then counted per line; kept apart per file so that switching
        // between the normal and the verify file never rotates one by the other's size.
        int64_t size = 0;
        // The last write stopped inside a line: the next line starts on a fresh one.
        bool brokenLine = false;
    };
    // One buffered line: where it is in the buffer and which file it goes to.
    struct BufferedLine {
        std::size_t offset;
        std::size_t length;
        Target target;
    };
    struct Batch {
        std::string text;
        std::vector<BufferedLine> lines;
    };

    // Writer thread.
    void appendStamp(std::string& text);
    void writeLoop();
    void writeBatch(Batch& batch);
    void writeToConsole(std::string_view text);
    // Writes lines [first, last) of `batch`, all for one file that needs no rotation
    // between them.
    void writeRun(LogFile& file, const Batch& batch, std::size_t first, std::size_t last);
    std::size_t runEnd(const LogFile& file, const Batch& batch, std::size_t first) const;
    void checkRotation(LogFile& file);
    void deleteLog(const LogFile& file);
    bool ensureOpen(LogFile& file);
    bool movedFromOutside(const LogFile& file) const;
    void closeFile(LogFile& file);

    const int64_t maxLength_;
    const int64_t maxRotation_;
    const LogStopSwitches stops_;

    // Shared between callers and the writer, under mutex_.
    std::mutex mutex_;
    std::condition_variable wakeWriter_;
    std::condition_variable progress_;  // buffer taken or written: for waiting callers
    Batch pending_;
    uint64_t linesQueued_ = 0;
    uint64_t linesWritten_ = 0;
    bool writerIdle_ = false;
    bool flushWanted_ = false;
    bool stopping_ = false;
    int64_t verifyMode_ = 0;
    // "yyyy/mm/dd hh:mm:ss." of the second of the last line: the local time is worked out
    // once a second, not once a line.
    int64_t stampSecond_ = -1;
    char stampText_[32] = {};
    std::size_t stampLength_ = 0;

    // Writer thread only.
    LogFile files_[2];
    int64_t nextIdentityCheckNs_ = 0;  // steady clock
    bool consoleBrokenLine_ = false;

    std::thread writer_;  // last: started when everything above exists
};

// NORVAPATH, or "." when it is not set or empty.
std::string LogBaseFolder();

std::unique_ptr<LoggerRepository> NewLogger(int64_t maxLength, int64_t maxRotation,
                                            bool logStopInfo, bool logStopTrace, bool logStopMqtt,
                                            bool logStopDebug, bool logStopMutex, bool logStopWarn,
                                            bool logStopError, bool logStopFatal,
                                            bool logStopSequence);

std::unique_ptr<LoggerRepository> NewLogger(std::string baseFolder, int64_t maxLength,
                                            int64_t maxRotation, LogStopSwitches stops);
