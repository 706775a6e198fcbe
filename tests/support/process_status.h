#pragma once

// What /proc says about a running process: its thread count and resident memory, for tests
// that hold the service's resources bounded over a long run.

#include <sys/types.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace testing_support {

struct ProcessStatus {
    int64_t threads = 0;
    int64_t residentKiB = 0;  // VmRSS
};

// None when the process is gone or its status is unreadable.
inline std::optional<ProcessStatus> ReadProcessStatus(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/status");
    if (!file) return std::nullopt;
    ProcessStatus status;
    bool threads = false;
    bool resident = false;
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        std::string key;
        fields >> key;
        if (key == "Threads:") threads = static_cast<bool>(fields >> status.threads);
        if (key == "VmRSS:") resident = static_cast<bool>(fields >> status.residentKiB);
    }
    if (!threads || !resident) return std::nullopt;
    return status;
}

}  // namespace testing_support
