#pragma once

// How the simulated peers answer each request topic: normally, or, as a test scripts it,
// not at all, late, with `result` false, or on another result topic. A scripted answer
// holds for a number of requests or until it is reset.
//
// Thread-safe: tests script it while the simulator's worker thread takes answers.

#include <chrono>
#include <map>
#include <mutex>
#include <string>

namespace sim {

struct Answer {
    enum class Kind {
        Normal,        // do the work, answer at once on the request's own result topic
        Silent,        // neither answer nor do the work: the request is lost
        Late,          // do the work, answer after `delay` (the notices follow the answer)
        Refuse,        // answer with `result` false and the error below, do nothing
        OtherTopic,    // do the work, answer on `resultTopicName` under the same prefix
        Twice,         // do the work, publish the result twice (a repeated delivery)
        AfterNotices,  // do the work, answer `delay` after the reply's first message: the
                       // notices (one step apart) overtake the answer
    };
    Kind kind = Kind::Normal;
    std::chrono::milliseconds delay{0};
    std::string errorCode;
    std::string errorDetail;
    std::string resultTopicName;
};

class AnswerScript {
  public:
    static constexpr int kAlways = 0;

    // `requestTopicName` is the part after the peer's prefix, e.g. "request_in_start".
    // `times` requests get this answer (kAlways: until reset), then answers are normal.
    void Set(const std::string& requestTopicName, Answer answer, int times = kAlways);
    void Reset(const std::string& requestTopicName);
    void ResetAll();
    // The answer for the request that just arrived on the topic; counts it down.
    Answer Take(const std::string& requestTopicName);

  private:
    struct Entry {
        Answer answer;
        int remaining = kAlways;
    };
    std::mutex mutex_;
    std::map<std::string, Entry> entries_;
};

// The result topic name of a request topic name: "request_x" answers on "result_x".
std::string ResultTopicName(const std::string& requestTopicName);

}  // namespace sim
