#pragma once

#include <string>

// One running copy per installation: an exclusive flock on a lock file inside the settings
// folder. A copy under systemd and one started by hand share that folder, so they see the
// same lock, and only the installation's owner can create or open the file (mode 0600,
// never through a symbolic link). Two copies would share the settings file and, having the
// same client ids, throw each other off the broker.
//
// Used once by the start-up thread; the lock is held until the object is destroyed (or the
// process ends).
class InstanceLock {
  public:
    enum class Result { Acquired, HeldByAnotherCopy, Failed };

    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // `settingsFolder` with or without a trailing "/".
    Result Acquire(const std::string& settingsFolder);
    const std::string& Path() const { return path_; }
    // Why the lock could not be taken (Failed); empty otherwise.
    const std::string& Error() const { return error_; }

    static std::string LockPathFor(const std::string& settingsFolder);

  private:
    int fd_ = -1;
    std::string path_;
    std::string error_;
};
