#pragma once

#include <string>

// One running copy per installation: an exclusive lock on a file named after a hash of the
// settings folder. Two copies would share the settings file and, having the same client
// ids, throw each other off the broker.
class InstanceLock {
  public:
    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // True when this process now holds the lock of `settingsFolder`.
    bool Acquire(const std::string& settingsFolder);
    const std::string& Path() const { return path_; }

    static std::string LockPathFor(const std::string& settingsFolder);

  private:
    int fd_ = -1;
    std::string path_;
};
