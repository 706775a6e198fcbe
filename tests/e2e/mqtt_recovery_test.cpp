/*
 * Checks that an adapter whose connection broke on a protocol error connects again by itself and
 * still delivers to its handler. BrokenBroker takes the port of the stopped real broker and spoils
 * the connection from its own thread; then the real broker returns to that port and a second
 * client publishes until the handler has counted a message. Both servers use one port, so each has
 * to be stopped before the other starts.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "infrastructure/mqtt_adapter.h"
#include "support/broker.h"
#include "support/fake_logger.h"
#include "support/test_mqtt_client.h"

namespace {

using namespace std::chrono_literals;
using testing_support::Broker;
using testing_support::TestMqttClient;

// Answers every connection on a port with an AUTH packet, which MQTT 3.1.1 does not know:
// a protocol error that closes the connection from our side.
class BrokenBroker {
  public:
    explicit BrokenBroker(int port) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        const int yes = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The thread is started even when this fails; accept then fails too and serve() returns at
        // once.
        listening_ =
            bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 && listen(fd_, 8) == 0;
        thread_ = std::thread([this] { serve(); });
    }
    ~BrokenBroker() { Stop(); }

    bool Listening() const { return listening_; }
    int Answered() const { return answered_.load(); }
    void Stop() {
        // The test calls Stop() itself and the destructor calls it again; the second call ends
        // here.
        if (fd_ < 0) return;
        stop_.store(true);
        // On Linux this wakes an accept that is blocked on the socket, which close alone would not
        // do, and the join would hang.
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        fd_ = -1;
        if (thread_.joinable()) thread_.join();
    }

  private:
    void serve() {
        while (!stop_.load()) {
            const int client = accept(fd_, nullptr, nullptr);
            if (client < 0) return;
            char buffer[256];
            if (recv(client, buffer, sizeof(buffer), 0) > 0) {
                const unsigned char auth[] = {0xff, 0x00};
                // MSG_NOSIGNAL turns a send to a client that has already gone into an error
                // instead of a SIGPIPE that ends the test process.
                send(client, auth, sizeof(auth), MSG_NOSIGNAL);
                ++answered_;
            }
            // Keeps the connection open for a moment, so that the client ends it because of the
            // packet and not because of the close below.
            std::this_thread::sleep_for(200ms);
            close(client);
        }
    }

    int fd_ = -1;
    bool listening_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<int> answered_{0};
    std::thread thread_;
};

TEST(MqttAdapterRecovery, ReconnectsAfterAnInvalidPacketFromTheBroker) {
    Broker broker;
    ASSERT_TRUE(broker.Started());
    broker.Stop();

    FakeLogger logger;
    std::atomic<int> received{0};
    {
        BrokenBroker broken(broker.Port());
        ASSERT_TRUE(broken.Listening());
        auto adapter = NewMqttAdapter(logger, "127.0.0.1", broker.Port(), "watchdog-test");
        adapter->Subscribe("/kor/selvo/money/request_status_cash",
                           [&](const std::string&) { ++received; });
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (broken.Answered() == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        ASSERT_GT(broken.Answered(), 0);
        broken.Stop();
        ASSERT_TRUE(broker.Start());

        EXPECT_TRUE(adapter->WaitConnectionOpen(15s));
        TestMqttClient peer(broker.Host(), broker.Port());
        ASSERT_TRUE(peer.Connected());
        // Publishing is repeated because an open connection does not prove that the subscription
        // is back, and a message sent before that would be lost.
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (received.load() == 0 && std::chrono::steady_clock::now() < until) {
            peer.Publish("/kor/selvo/money/request_status_cash", "{}");
            std::this_thread::sleep_for(200ms);
        }
        adapter->Close();
    }
    EXPECT_GT(received.load(), 0);
}

}  // namespace
