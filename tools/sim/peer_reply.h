#pragma once

// What a simulated peer sends for one request: its result, when and on which topic the
// script says, then its notices one step apart after the result. A peer that does one thing
// at a time (the recycling unit) passes its busy time: a reply then starts only once the
// messages of the one before are out, as a unit answers the next request only after it has
// reported the last.

#include <algorithm>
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
    using Clock = std::chrono::steady_clock;

    PeerReply(const Publish& publish, std::string prefix, const Answer& answer,
              const std::string& requestTopicName, std::chrono::milliseconds step,
              Clock::time_point* busyUntil = nullptr)
        : publish_(publish),
          prefix_(std::move(prefix)),
          resultTopicName_(answer.kind == Answer::Kind::OtherTopic
                               ? answer.resultTopicName
                               : sim::ResultTopicName(requestTopicName)),
          at_((answer.kind == Answer::Kind::Late ? answer.delay : std::chrono::milliseconds(0)) +
              BusyFor(busyUntil)),
          resultAfter_(answer.kind == Answer::Kind::AfterNotices ? answer.delay
                                                                 : std::chrono::milliseconds(0)),
          step_(step),
          busyUntil_(busyUntil),
          copies_(answer.kind == Answer::Kind::Twice ? 2 : 1) {}

    const std::string& ResultTopic() const { return resultTopicName_; }

    template <class Record>
    void Result(const Record& result) {
        const std::string body = json::Encode(result);
        for (int copy = 0; copy < copies_; ++copy)
            publish_(at_ + resultAfter_, prefix_ + "/" + resultTopicName_, body);
        busy();
    }
    // A notice one step after the previous message of this reply.
    template <class Record>
    void Notice(const Record& notice) {
        at_ += step_;
        publish_(at_, prefix_ + "/" + Record::kTopicName, json::Encode(notice));
        busy();
    }

    // A notice `delay` after the previous message of this reply, while the peer goes on with
    // other work: later messages of the reply keep their own times.
    template <class Record>
    void NoticeAfter(const Record& notice, std::chrono::milliseconds delay) {
        publish_(at_ + delay, prefix_ + "/" + Record::kTopicName, json::Encode(notice));
    }

    // How long a peer that does one thing at a time is still busy reporting.
    static std::chrono::milliseconds BusyFor(const Clock::time_point* busyUntil) {
        if (busyUntil == nullptr) return std::chrono::milliseconds(0);
        const auto left = *busyUntil - Clock::now();
        return std::max(std::chrono::milliseconds(0),
                        std::chrono::ceil<std::chrono::milliseconds>(left));
    }

  private:
    void busy() {
        if (busyUntil_ != nullptr) *busyUntil_ = std::max(*busyUntil_, Clock::now() + at_);
    }

    const Publish& publish_;
    std::string prefix_;
    std::string resultTopicName_;
    std::chrono::milliseconds at_;
    std::chrono::milliseconds resultAfter_;  // the result's own delay, the notices keep theirs
    std::chrono::milliseconds step_;
    Clock::time_point* busyUntil_;
    int copies_;
};

}  // namespace sim
