#pragma once

#include <string>
#include <vector>

// Service registration on Linux: a systemd unit named after the service, managed through
// systemctl run with fork/exec (never a shell).
namespace service_host {

inline constexpr const char* kServiceName = "kormy";
inline constexpr const char* kDisplayName = "NORVA KOR Money";

bool IsControlVerb(const std::string& verb);

// Performs "install", "uninstall", "start", "stop" or "restart"; true on success.
bool Control(const std::string& verb);

// The unit file text for the running binary and installation folder.
std::string UnitFileText(const std::string& binaryPath, const std::string& norvaPath);

// Runs a program with arguments, waits for it; true when it exits 0.
bool RunProgram(const std::vector<std::string>& argv);

}  // namespace service_host
