#pragma once

// A private Mosquitto broker for one test: a free loopback port, a config of its own in a
// temporary folder, started as a child process. Stop() and Start() again keep the port,
// for broker-restart tests. The destructor kills the broker and removes the folder.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

extern char** environ;

namespace testing_support {

class Broker {
  public:
    // Starts the broker; Started() tells whether it came up.
    Broker() {
        char pattern[] = "/tmp/kormy-broker-XXXXXX";
        if (mkdtemp(pattern) != nullptr) dir_ = pattern;
        // Another process may take the port between our probe and the broker's bind.
        for (int attempt = 0; attempt < 5 && !started_; ++attempt) {
            port_ = freePort();
            writeConfig();
            started_ = Start();
        }
    }
    ~Broker() {
        Stop();
        std::error_code ignored;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
    }
    Broker(const Broker&) = delete;
    Broker& operator=(const Broker&) = delete;

    bool Started() const { return started_; }
    const std::string& Host() const { return host_; }
    int Port() const { return port_; }
    bool Running() const { return pid_ > 0; }
    // The broker's own output, for failure messages.
    std::string LogPath() const { return dir_ + "/mosquitto.log"; }

    // Starts the broker on the same port; true once it accepts connections (within 5 s).
    bool Start() {
        if (pid_ > 0) return true;
        if (dir_.empty() || port_ <= 0) return false;
        const std::string conf = dir_ + "/mosquitto.conf";
        const std::string log = dir_ + "/mosquitto.stdout";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        std::string program = "mosquitto";
        std::string flag = "-c";
        char* argv[] = {program.data(), flag.data(), const_cast<char*>(conf.c_str()), nullptr};
        pid_t pid = -1;
        // Debian installs the broker in /usr/sbin, which a user's PATH may lack.
        const char* path =
            access("/usr/sbin/mosquitto", X_OK) == 0 ? "/usr/sbin/mosquitto" : "mosquitto";
        const int rc = posix_spawnp(&pid, path, &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) return false;
        pid_ = pid;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            if (accepts()) return true;
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {  // died, e.g. port taken
                pid_ = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        Stop();
        return false;
    }

    // The broker stops answering while its connections stay open (SIGSTOP); Thaw resumes it.
    void Freeze() {
        if (pid_ > 0) kill(pid_, SIGSTOP);
    }
    void Thaw() {
        if (pid_ > 0) kill(pid_, SIGCONT);
    }

    // Terminates the broker (SIGTERM, SIGKILL after 3 s) and reaps it.
    void Stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGCONT);  // a frozen broker could not act on the SIGTERM
        kill(pid_, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        pid_ = -1;
    }

  private:
    static int freePort() {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) return -1;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        socklen_t len = sizeof(addr);
        int port = -1;
        if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
            port = ntohs(addr.sin_port);
        }
        close(fd);
        return port;
    }

    void writeConfig() const {
        std::ofstream conf(dir_ + "/mosquitto.conf", std::ios::trunc);
        conf << "listener " << port_ << " " << host_ << "\n"
             << "allow_anonymous true\n"
             << "persistence false\n"
             // Results fan out to several subscribers back to back: without it the broker's
             // second packet to a client waits for the delayed ACK of the first.
             << "set_tcp_nodelay true\n"
             // As root, mosquitto would switch to its own user and lose the log folder.
             << "user " << (geteuid() == 0 ? "root" : "mosquitto") << "\n"
             << "log_dest file " << LogPath() << "\n";  // flushed per line, unlike stdout
    }

    bool accepts() const {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) return false;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port_));
        inet_pton(AF_INET, host_.c_str(), &addr.sin_addr);
        const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
        close(fd);
        return ok;
    }

    std::string host_ = "127.0.0.1";
    std::string dir_;
    int port_ = -1;
    pid_t pid_ = -1;
    bool started_ = false;
};

}  // namespace testing_support
