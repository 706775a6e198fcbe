/*
 * Tests the check that resource use stays flat over a long run, and the sampling that feeds it.
 * CheckFlat takes samples in time order, the number of them that count as warm-up, and the bounds;
 * it answers with an empty string or with a message naming the resource and the sample. The
 * sampling test reads this very process and a temporary folder, and compares the figures before
 * and during the life of an extra thread.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "endurance/resource_samples.h"
#include "support/temp_folder.h"

namespace {

using day_run::CheckFlat;
using day_run::GrowthBounds;
using day_run::ResourceSample;

// The first three bound the rise of memory, threads and descriptors over the warm-up peak; the
// last is an absolute cap on the log folder.
constexpr GrowthBounds kTestBounds{1000, 2, 1, 5000};

std::vector<ResourceSample> flatDay() {
    // The warm-up (first three) climbs; the rest stays at or below its peak.
    return {{10000, 10, 20, 100},
            {12000, 14, 21, 2000},
            {11000, 12, 21, 3000},
            {12000, 14, 21, 4000},
            {11500, 13, 20, 3500}};
}

TEST(EnduranceCheckFlat, RisesBeyondTheWarmUpPeakFailAndNameWhatRose) {
    EXPECT_EQ(CheckFlat(flatDay(), 3, kTestBounds), "");

    // The warm-up peaks are 12000 KiB, 14 threads and 21 descriptors, so the highest values that
    // pass are 13000, 16 and 22.
    const struct {
        const char* what;
        void (*change)(ResourceSample&);
        const char* named;  // empty: still within bounds
    } cases[] = {
        {"memory at the bound", [](ResourceSample& s) { s.residentKiB = 13000; }, ""},
        {"memory past it", [](ResourceSample& s) { s.residentKiB = 13001; }, "resident memory"},
        {"threads past it", [](ResourceSample& s) { s.threads = 17; }, "threads"},
        {"a descriptor leaked twice", [](ResourceSample& s) { s.openFds = 23; },
         "open descriptors"},
        {"log folder over its size", [](ResourceSample& s) { s.logFolderBytes = 5001; },
         "log folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto samples = flatDay();
        // The last sample lies after the warm-up; its zero-based index is the 4 expected in the
        // message.
        c.change(samples.back());
        const std::string failure = CheckFlat(samples, 3, kTestBounds);
        if (*c.named == '\0') {
            EXPECT_EQ(failure, "");
        } else {
            EXPECT_NE(failure.find(c.named), std::string::npos) << failure;
            EXPECT_NE(failure.find("sample 4"), std::string::npos) << failure;
        }
    }
}

TEST(EnduranceCheckFlat, TheLogFolderIsHeldDuringTheWarmUpTooAndTooFewSamplesFail) {
    auto samples = flatDay();
    samples[0].logFolderBytes = 6000;
    EXPECT_NE(CheckFlat(samples, 3, kTestBounds).find("sample 0"), std::string::npos);
    // A warm-up of all five samples leaves none to judge, and a warm-up of zero leaves no peak to
    // judge against.
    EXPECT_NE(CheckFlat(flatDay(), 5, kTestBounds), "");
    EXPECT_NE(CheckFlat(flatDay(), 0, kTestBounds), "");
}

TEST(EnduranceSampleResources, ReadsThisProcessAndSumsTheFolder) {
    TempFolder folder;
    folder.Write("a.log", std::string(300, 'x'));
    folder.Write("a.log0", std::string(200, 'y'));
    const auto before = day_run::SampleResources(getpid(), folder.Path());
    ASSERT_TRUE(before);
    EXPECT_EQ(before->logFolderBytes, 500);
    EXPECT_GT(before->residentKiB, 0);

    // The sleep keeps the thread alive while the second sample is taken.
    std::thread extra([] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); });
    const auto during = day_run::SampleResources(getpid(), folder.Path());
    // Joined before the ASSERT, which can return early: destroying a joinable std::thread
    // terminates the program.
    extra.join();
    ASSERT_TRUE(during);
    // At least: a sanitizer's runtime may start a thread of its own meanwhile.
    EXPECT_GE(during->threads, before->threads + 1);
    EXPECT_FALSE(day_run::SampleResources(-1, folder.Path()));
}

}  // namespace
