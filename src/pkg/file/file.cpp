/*
 * Tells folders from other paths with stat, which follows symbolic links, and finds the running
 * program's folder by cutting its /proc/self/exe path at the last slash.
 */
#include "pkg/file/file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>

namespace file {

bool FileExists(const std::string& name) {
    struct stat st {};
    return ::stat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool FolderExists(const std::string& name) {
    struct stat st {};
    return ::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string GetCurrentDir() {
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    // readlink adds no terminating NUL, so the length must come from n.
    const std::string exe(path, static_cast<std::size_t>(n));
    const auto slash = exe.rfind('/');
    if (slash == std::string::npos) return {};
    if (slash == 0) return "/";
    return exe.substr(0, slash);
}

}  // namespace file
