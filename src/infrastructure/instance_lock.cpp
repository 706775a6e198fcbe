#include "infrastructure/instance_lock.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace {

// FNV-1a: stable across runs and builds, unlike std::hash.
uint64_t fnv1a(const std::string& text) {
    uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

std::string lockFolder() {
    const char* runtime = std::getenv("RUNTIME_DIRECTORY");
    if (runtime != nullptr && *runtime != '\0') {
        std::string folder(runtime);
        // systemd may list several folders separated by ':'.
        return folder.substr(0, folder.find(':'));
    }
    return "/tmp";
}

}  // namespace

std::string InstanceLock::LockPathFor(const std::string& settingsFolder) {
    std::error_code ec;
    auto absolute = std::filesystem::weakly_canonical(settingsFolder, ec);
    const std::string key = ec ? settingsFolder : absolute.string();
    return fmt::format("{}/kormy-{:016x}.lock", lockFolder(), fnv1a(key));
}

bool InstanceLock::Acquire(const std::string& settingsFolder) {
    path_ = LockPathFor(settingsFolder);
    fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) return false;
    if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        close(fd_);
        fd_ = -1;
        return false;
    }
    return true;
}

InstanceLock::~InstanceLock() {
    if (fd_ >= 0) close(fd_);
}
