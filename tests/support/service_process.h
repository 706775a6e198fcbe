/*
 * Runs a program as a child process against a throwaway installation folder, so that a test can
 * drive the whole service from outside. An Installation writes the settings, its Path() is handed
 * to ServiceProcess as the child's NORVAPATH, and the test then polls the captured output or waits
 * for the exit. The two objects share nothing but that path, so the Installation has to outlive
 * the process that works in it. A failed start does not throw: ask Started() before relying on the
 * rest.
 */
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_folder.h"

extern char** environ;

namespace testing_support {

// An installation folder for one copy of the service: ini/kor_money.ini pointing at a test
// broker, and log/ where the service writes.
class Installation {
  public:
    explicit Installation(int brokerPort, const std::string& extraSettings = "") {
        std::filesystem::create_directories(folder_.File("ini"));
        // extraSettings lands right after the [SYSTEM] keys, so a bare key joins that section and
        // a key of another section needs its own header.
        folder_.Write("ini/kor_money.ini",
                      "[MQTT]\nServer=127.0.0.1\nPort=" + std::to_string(brokerPort) +
                          "\n[SYSTEM]\nMaxLength=4194304\nMaxRotation=4\n" + extraSettings);
    }
    const std::string& Path() const { return folder_.Path(); }
    std::string Log() const { return folder_.Read("log/kor_money.log"); }
    std::string Settings() const { return folder_.Read("ini/kor_money.ini"); }

  private:
    TempFolder folder_;
};

// The real service binary (or `program`), run in the foreground with NORVAPATH set; its
// standard output and error go to a file. `extraEnv` ("NAME=value") replaces or adds
// variables; `arguments` follow the program's name.
class ServiceProcess {
  public:
    ServiceProcess(const std::string& norvaPath, const std::string& outputPath,
                   const std::vector<std::string>& extraEnv = {},
                   std::string program = KORMY_BINARY, std::vector<std::string> arguments = {})
        : outputPath_(outputPath) {
        std::vector<std::string> own = extraEnv;
        own.push_back("NORVAPATH=" + norvaPath);
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry(*e);
            // The name keeps its "=", so NORVAPATH= replaces only that variable and not one called
            // NORVAPATH_OLD.
            const std::string name = entry.substr(0, entry.find('=') + 1);
            bool replaced = false;
            for (const auto& o : own) replaced = replaced || o.rfind(name, 0) == 0;
            if (!replaced) env.push_back(entry);
        }
        env.insert(env.end(), own.begin(), own.end());
        // These pointers lead into the strings of env, which must stay unchanged until the spawn.
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // File actions run in the order they were added: standard error copies the descriptor just
        // opened, and the shared offset keeps the two streams from overwriting each other.
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        std::vector<char*> argv{program.data()};
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~ServiceProcess() {
        // A stored exit code means the child was already reaped and its pid may belong to another
        // process; otherwise kill it and wait, so that no zombie stays behind.
        if (pid_ > 0 && !exitCode_) {
            kill(pid_, SIGKILL);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    void Signal(int signal) const {
        // kill with a pid of -1 would signal every process the user may reach.
        if (pid_ > 0) kill(pid_, signal);
    }

    // The exit code once the process has ended within `timeout` (-1 for a signal death).
    std::optional<int> WaitExit(std::chrono::milliseconds timeout) {
        // A reaped child cannot be waited for twice, so the stored code answers later calls; a
        // failed start gives nullopt at once.
        if (exitCode_ || pid_ <= 0) return exitCode_;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                return exitCode_;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::nullopt;
    }

    std::string Output() const { return TempFolder::ReadFile(outputPath_); }

    // Polls the output until it contains `text` or the time-out passes.
    bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        // Looks at least once, even with a zero time-out, whereas WaitExit then returns without
        // checking.
        do {
            if (Output().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }

  private:
    std::string outputPath_;
    pid_t pid_ = -1;
    std::optional<int> exitCode_;
};

}  // namespace testing_support
