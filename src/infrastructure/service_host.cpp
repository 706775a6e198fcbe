/*
 * Registers the service with systemd and switches it by running systemctl as a child process.
 * Control picks the action for a verb: install writes the text from UnitFileText to the unit path,
 * then reloads systemd and enables the unit; uninstall takes it away again; start, stop and
 * restart go straight to systemctl. Failures surface only as false, without a reason.
 */
#include "infrastructure/service_host.h"

#include <fmt/core.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace service_host {
namespace {

const char* const kUnitPath = "/etc/systemd/system/kormy.service";

std::string currentBinary() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : path.string();
}

// A non-empty NORVAPATH wins, made absolute because the unit uses it as working directory; if that
// conversion fails, the raw value is kept. Otherwise the binary's own folder is taken, so
// /opt/a/kormy gives /opt/a.
std::string installationFolder() {
    const char* norva = std::getenv("NORVAPATH");
    if (norva != nullptr && *norva != '\0') {
        std::error_code ec;
        auto absolute = std::filesystem::absolute(norva, ec);
        return ec ? std::string(norva) : absolute.string();
    }
    std::error_code ec;
    return std::filesystem::path(currentBinary()).parent_path().string();
}

bool systemctl(const std::string& verb) {
    return RunProgram({"systemctl", verb, kServiceName});
}

bool install() {
    const std::string binary = currentBinary();
    if (binary.empty()) return false;
    {
        // The inner scope closes the file before systemd reloads it. The flush also catches an
        // open that failed, since the stream then stays in its failed state.
        std::ofstream unit(kUnitPath, std::ios::trunc);
        unit << UnitFileText(binary, installationFolder());
        if (!unit.flush()) return false;
    }
    return RunProgram({"systemctl", "daemon-reload"}) && systemctl("enable");
}

bool uninstall() {
    // The result is ignored so that a failed disable doesn't keep the file from being removed. A
    // file already gone sets no error either.
    RunProgram({"systemctl", "disable", "--now", kServiceName});
    std::error_code ec;
    std::filesystem::remove(kUnitPath, ec);
    return !ec && RunProgram({"systemctl", "daemon-reload"});
}

}  // namespace

bool IsControlVerb(const std::string& verb) {
    return verb == "install" || verb == "uninstall" || verb == "start" || verb == "stop" ||
           verb == "restart";
}

std::string UnitFileText(const std::string& binaryPath, const std::string& norvaPath) {
    return fmt::format(
        "[Unit]\n"
        "Description={}\n"
        "After=network-online.target mosquitto.service\n"
        "Wants=network-online.target\n"
        "\n"
        "[Service]\n"
        // Ready once the start-up exchanges are through; it may wait for its peers as long
        // as they take, saying so in its status line.
        "Type=notify\n"
        "NotifyAccess=main\n"
        "TimeoutStartSec=infinity\n"
        "WatchdogSec=30\n"
        "ExecStart=\"{}\"\n"
        "Environment=\"NORVAPATH={}\"\n"
        "WorkingDirectory={}\n"
        "Restart=on-failure\n"
        "\n"
        "[Install]\n"
        "WantedBy=multi-user.target\n",
        kDisplayName, binaryPath, norvaPath, norvaPath);
}

bool Control(const std::string& verb) {
    if (verb == "install") return install();
    if (verb == "uninstall") return uninstall();
    if (verb == "start" || verb == "stop" || verb == "restart") return systemctl(verb);
    return false;
}

bool RunProgram(const std::vector<std::string>& argv) {
    if (argv.empty()) return false;
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return false;
    // Reached in the child only if execvp fails; _exit skips the parent's exit handlers and stdio
    // buffers copied by fork, and 127 makes the caller see false.
    if (pid == 0) {
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    // A signal handler may interrupt the wait; retrying still reaps the child and gets its status.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace service_host
