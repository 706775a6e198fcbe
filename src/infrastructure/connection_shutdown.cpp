/*
 * Splits each connection's topics by name into requests and the rest, and gives the two groups up
 * at different moments of the stop. QuiesceConnections has to run before CloseConnections, which
 * drops the topics that running handlers may still need for their answers. The threads started
 * here are joined before either function returns.
 */
#include "infrastructure/connection_shutdown.h"

#include <algorithm>
#include <functional>
#include <string>
#include <system_error>
#include <thread>

namespace {

bool isRequestTopic(const std::string& topic) {
    // Matches a level that begins with "request_": "/kor/selvo/money/request_x" is taken,
    // "/kor/selvo/money/result_x" is not.
    return topic.find("/request_") != std::string::npos;
}

std::vector<std::string> topicsWhere(MqttAdapter& connection, bool requests) {
    std::vector<std::string> chosen;
    for (const auto& topic : connection.Topics())
        if (isRequestTopic(topic) == requests) chosen.push_back(topic);
    return chosen;
}

// Runs `step` for every connection at the same time and waits for all of them.
void inParallel(const std::vector<MqttAdapter*>& connections,
                const std::function<void(MqttAdapter&)>& step) {
    std::vector<std::thread> threads;
    for (MqttAdapter* connection : connections) {
        try {
            // The reference to `step` stays valid because the threads are joined below; the
            // pointer is copied since the loop variable changes.
            threads.emplace_back([&step, connection] { step(*connection); });
        } catch (const std::system_error&) {
            step(*connection);  // no thread to be had: one after the other
        }
    }
    for (auto& thread : threads) thread.join();
}

}  // namespace

bool QuiesceConnections(const std::vector<MqttAdapter*>& connections,
                        std::chrono::milliseconds unsubscribeTimeout,
                        ShutdownClock::time_point handlerDeadline) {
    // With a 2 s timeout but handlers due in 1 s, the wait ends after 1 s.
    const auto unsubscribed = std::min(handlerDeadline, ShutdownClock::now() + unsubscribeTimeout);
    inParallel(connections, [unsubscribed](MqttAdapter& connection) {
        connection.UnsubscribeTopics(topicsWhere(connection, true), unsubscribed);
    });
    bool finished = true;
    // The wait stands left of &&, so a connection that timed out doesn't skip the others; the
    // shared deadline keeps these successive waits from adding up.
    for (MqttAdapter* connection : connections)
        finished = connection->WaitForHandlers(handlerDeadline) && finished;
    return finished;
}

void CloseConnections(const std::vector<MqttAdapter*>& connections,
                      std::chrono::milliseconds unsubscribeTimeout,
                      std::chrono::milliseconds drainTimeout) {
    const auto deadline = ShutdownClock::now() + unsubscribeTimeout;
    inParallel(connections, [deadline, drainTimeout](MqttAdapter& connection) {
        // Must precede Close, which disconnects.
        connection.UnsubscribeTopics(topicsWhere(connection, false), deadline);
        connection.Close(drainTimeout);
    });
}
