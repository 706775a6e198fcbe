#pragma once

#include <string>

namespace file {

// True when `name` exists and is not a folder.
bool FileExists(const std::string& name);

// True when `name` exists and is a folder.
bool FolderExists(const std::string& name);

// Absolute folder of the running program (from /proc/self/exe), without a trailing "/";
// empty when it cannot be found out.
std::string GetCurrentDir();

}  // namespace file
