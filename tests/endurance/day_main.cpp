// kormy-day: a busy terminal's day (1,000 payment cycles with change, 50 exchanges, 10
// replenishments, 10 collections, reports) through the real service with its log writer on,
// beside the peer simulator on a private broker. It samples the service's resident memory,
// threads, open descriptors and log folder at quiet moments and fails when any keeps growing
// after the warm-up, when an operation fails, or when the books do not match the unit.
//
//     kormy-day                 the whole day (about 20 minutes)
//     kormy-day --fraction 10   a tenth of it, as the suite runs it

#include <fmt/core.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "endurance/day_work.h"
#include "endurance/resource_samples.h"
#include "support/service_fixture.h"
#include "support/timing.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kSegments = 20;              // samples after start-up, one per twentieth of the day
constexpr std::size_t kWarmUpSamples = 5;  // start-up and the first fifth of the day
// The service's completion tasks pause 2 s before their last notice: quiet after that.
constexpr auto kQuiet = 2500ms;

// The log writer's limits for the run: small files, so that a tenth of the day rotates too.
constexpr int64_t kLogMaxLength = 1024 * 1024;
constexpr int64_t kLogMaxRotation = 4;
// The folder holds the file and kLogMaxRotation rotated ones; a file is rotated once a batch
// of lines took it past kLogMaxLength, so each may be over by one batch: 1 MiB allowed.
constexpr int64_t kLogFolderBound = (kLogMaxRotation + 1) * kLogMaxLength + 1024 * 1024;
// Rises over the warm-up's highest value, from the runs in README.md ("Endurance"): memory
// took single steps of up to 1.6 MB (allocator arenas of pool threads) and was flat between
// them, so 4 MiB; the dispatch pool grows on demand and stayed within one thread of its
// warm-up, so 4; descriptors never moved, so 2 (a log file open at the sample).
constexpr day_run::GrowthBounds kBounds{4 * 1024, 4, 2, kLogFolderBound};
// Under AddressSanitizer freed memory is held back (its quarantine, 256 MiB) rather than
// reused, so resident memory grows by design; LeakSanitizer checks the service's memory at
// its exit instead.
constexpr int64_t kUnbounded = std::numeric_limits<int64_t>::max();
constexpr day_run::GrowthBounds kBoundsHere =
    testing_support::kAddressSanitizer ? day_run::GrowthBounds{kUnbounded, 4, 2, kLogFolderBound}
                                       : kBounds;

bool readFraction(int argc, char** argv, int& fraction) {
    if (argc == 1) return true;
    if (argc != 3 || std::string(argv[1]) != "--fraction") return false;
    char* end = nullptr;
    const long value = std::strtol(argv[2], &end, 10);
    if (end == argv[2] || *end != '\0' || value < 1 || value > 1000) return false;
    fraction = static_cast<int>(value);
    return true;
}

// The log limits of the run replace the fixture's defaults in the settings file.
bool setLogLimits(const std::string& iniPath) {
    std::ifstream in(iniPath);
    std::stringstream text;
    text << in.rdbuf();
    std::string settings = text.str();
    const auto replace = [&settings](const std::string& key, int64_t value) {
        const auto at = settings.find("\n" + key + "=");
        if (at == std::string::npos) return false;
        const auto end = settings.find('\n', at + 1);
        settings.replace(at + 1, end - at - 1, key + "=" + std::to_string(value));
        return true;
    };
    if (!replace("MaxLength", kLogMaxLength) || !replace("MaxRotation", kLogMaxRotation))
        return false;
    std::ofstream out(iniPath, std::ios::trunc);
    out << settings;
    return static_cast<bool>(out);
}

struct Day {
    day_run::DayPlan plan;
    std::vector<day_run::ResourceSample> samples;
    std::vector<double> segmentSeconds;
};

// The work of cycles [from, to): each other kind of work spread evenly over the cycles.
std::string runCycles(day_run::DayWork& work, const day_run::DayPlan& plan, int from, int to) {
    const auto due = [&plan](int count, int cycle) {
        return count * (cycle + 1) / plan.cycles > count * cycle / plan.cycles;
    };
    for (int cycle = from; cycle < to; ++cycle) {
        std::string failure;
        if (due(plan.exchanges, cycle)) failure = work.Exchange();
        if (failure.empty() && due(plan.replenishments, cycle)) failure = work.Replenishment();
        if (failure.empty() && due(plan.collections, cycle)) failure = work.Collection();
        if (failure.empty() && due(plan.reports, cycle)) failure = work.Reports();
        if (failure.empty()) failure = work.PaymentCycle(cycle);
        if (!failure.empty()) return fmt::format("cycle {}: {}", cycle, failure);
    }
    return "";
}

std::string sample(testing_support::ServiceFixture& f, Day& day) {
    std::this_thread::sleep_for(kQuiet);
    f.Sim().WaitIdle(5s);
    const auto now =
        day_run::SampleResources(f.Service().Pid(), f.GetInstallation().Path() + "/log");
    if (!now) return "the service is gone";
    day.samples.push_back(*now);
    return "";
}

std::string runDay(testing_support::ServiceFixture& f, Day& day) {
    if (!f.Ready()) return "fixture: " + f.Error();
    if (!setLogLimits(f.GetInstallation().Path() + "/ini/kor_money.ini"))
        return "the settings file has no log limits to set";
    if (!f.StartService() || !f.WaitServiceReady()) return "the service did not come up";
    day_run::DayWork work(f);
    std::string failure = sample(f, day);
    for (int segment = 0; failure.empty() && segment < kSegments; ++segment) {
        const auto started = Clock::now();
        failure = runCycles(work, day.plan, day.plan.cycles * segment / kSegments,
                            day.plan.cycles * (segment + 1) / kSegments);
        day.segmentSeconds.push_back(std::chrono::duration<double>(Clock::now() - started).count());
        if (failure.empty()) failure = sample(f, day);
    }
    if (failure.empty()) failure = work.BooksBalance();
    if (failure.empty()) failure = day_run::CheckFlat(day.samples, kWarmUpSamples, kBoundsHere);
    return failure;
}

void printDay(const Day& day, double seconds) {
    fmt::print(
        "kormy-day: {} payment cycles, {} exchanges, {} replenishments, {} collections, "
        "{} report events in {:.0f} s\n",
        day.plan.cycles, day.plan.exchanges, day.plan.replenishments, day.plan.collections,
        day.plan.reports, seconds);
    fmt::print("sample  cycles   VmRSS kB  threads  fds  log folder bytes  segment s\n");
    for (std::size_t i = 0; i < day.samples.size(); ++i) {
        const auto& s = day.samples[i];
        fmt::print("{:>6}  {:>6}  {:>9}  {:>7}  {:>3}  {:>16}  {:>9}\n", i,
                   day.plan.cycles * static_cast<int>(i) / kSegments, s.residentKiB, s.threads,
                   s.openFds, s.logFolderBytes,
                   i == 0 ? std::string("-") : fmt::format("{:.1f}", day.segmentSeconds[i - 1]));
    }
    fmt::print(
        "bounds after the warm-up ({} samples): VmRSS +{}, threads +{}, fds +{}, "
        "log folder <= {} bytes\n",
        kWarmUpSamples,
        kBoundsHere.residentKiB == kUnbounded ? std::string("any (AddressSanitizer)")
                                              : fmt::format("{} kB", kBoundsHere.residentKiB),
        kBoundsHere.threads, kBoundsHere.openFds, kBoundsHere.logFolderBytes);
}

}  // namespace

int main(int argc, char** argv) {
    int fraction = 1;
    if (!readFraction(argc, argv, fraction)) {
        fmt::print(stderr, "usage: {} [--fraction N]   (N from 1 to 1000: run 1/N of the day)\n",
                   argv[0]);
        return 2;
    }
    Day day;
    day.plan = day_run::ShareOf(day_run::FullDay(), fraction);
    const auto started = Clock::now();
    testing_support::ServiceFixture f;
    const std::string failure = runDay(f, day);
    printDay(day, std::chrono::duration<double>(Clock::now() - started).count());
    if (!failure.empty()) {
        fmt::print("FAILED: {}\n--- diagnostics\n{}\n", failure, f.Diagnostics());
        return 1;
    }
    fmt::print("passed\n");
    return 0;
}
