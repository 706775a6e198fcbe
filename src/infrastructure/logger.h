#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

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
// The current file stays open between lines. It is opened again after a rotation, after a
// failed write, and when it was removed or renamed from outside (checked about once a
// second), so external rotation and deletion keep working. The folder is listed for the
// clean-up only when a file is opened and at rotation: the numbered files change only by
// our own rotation. The console copy never blocks: when standard output is a pipe or
// socket nobody reads, the copy is dropped; the file copy never is.
//
// Threading: any thread may call any operation at any time. Write takes the writer's mutex
// for the whole line (rotation, cleanup, open, write), so lines never interleave and a
// rotation never splits a line. It blocks only on file-system calls and on other writers.
// This mutex is the innermost lock of the service: nothing is called back while it is held.
// IsEnabled reads the switches, which never change, without the lock.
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

    void writeLocalLog(std::string_view tag, std::string_view message);
    void checkRotation(LogFile& file);
    void deleteLog(const LogFile& file);
    bool ensureOpen(LogFile& file);
    bool movedFromOutside(const LogFile& file) const;
    void closeFile(LogFile& file);

    const int64_t maxLength_;
    const int64_t maxRotation_;
    const LogStopSwitches stops_;

    std::mutex mutex_;
    LogFile files_[2];
    int64_t verifyMode_ = 0;
    int64_t nextIdentityCheckNs_ = 0;  // steady clock
    bool consoleBrokenLine_ = false;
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
