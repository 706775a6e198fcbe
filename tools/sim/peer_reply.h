#pragma once

// What a simulated peer sends for one request: its result, when and on which topic the
// script says, then its notices one step apart after the result.

#include <chrono>
#include <functional>
#include <string>

#include "domain/json_mapping.h"
#include "sim/answer_script.h"

namespace sim {

// Publishes `body` on the full `topic` after `delay`.
using Publish =
    std::function<void(std::chrono::milliseconds delay, std::string topic, std::string body)>;
// One line of the simulator's own log.
using Log = std::function<void(const std::string& line)>;

class PeerReply {
  public:
    PeerReply(const Publish& publish, std::string prefix, const Answer& answer,
              const std::string& requestTopicName, std::chrono::milliseconds step)
        : publish_(publish),
          prefix_(std::move(prefix)),
          resultTopicName_(answer.kind == Answer::Kind::OtherTopic
                               ? answer.resultTopicName
                               : sim::ResultTopicName(requestTopicName)),
          at_(answer.kind == Answer::Kind::Late ? answer.delay : std::chrono::milliseconds(0)),
          step_(step) {}

    const std::string& ResultTopic() const { return resultTopicName_; }

    template <class Record>
    void Result(const Record& result) {
        publish_(at_, prefix_ + "/" + resultTopicName_, json::Encode(result));
    }
    // A notice one step after the previous message of this reply.
    template <class Record>
    void Notice(const Record& notice) {
        at_ += step_;
        publish_(at_, prefix_ + "/" + Record::kTopicName, json::Encode(notice));
    }

  private:
    const Publish& publish_;
    std::string prefix_;
    std::string resultTopicName_;
    std::chrono::milliseconds at_;
    std::chrono::milliseconds step_;
};

}  // namespace sim
