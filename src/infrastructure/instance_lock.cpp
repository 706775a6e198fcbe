/*
 * Opens or creates the lock file, then tries a non-blocking flock on it; the open descriptor in
 * fd_ carries the lock, so closing it releases the lock while the file stays on disk.
 */
#include "infrastructure/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr const char* kLockFileName = "kor_money.lock";

}  // namespace

std::string InstanceLock::LockPathFor(const std::string& settingsFolder) {
    // Tested first because back() on an empty string is undefined; the bare name then resolves
    // against the working directory.
    if (settingsFolder.empty()) return kLockFileName;
    if (settingsFolder.back() == '/') return settingsFolder + kLockFileName;
    return settingsFolder + "/" + kLockFileName;
}

InstanceLock::Result InstanceLock::Acquire(const std::string& settingsFolder) {
    path_ = LockPathFor(settingsFolder);
    // O_NOFOLLOW: a link planted in the folder must not make us create or lock its target.
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        error_ = std::strerror(errno);
        return Result::Failed;
    }
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return Result::Acquired;
    // Saved before close, which may overwrite errno.
    const int lockErrno = errno;
    ::close(fd_);
    fd_ = -1;
    // Contention is an expected outcome, so error_ is left unset.
    if (lockErrno == EWOULDBLOCK) return Result::HeldByAnotherCopy;
    error_ = std::strerror(lockErrno);
    return Result::Failed;
}

InstanceLock::~InstanceLock() {
    if (fd_ >= 0) ::close(fd_);
}
