// kormy-books-sim: drives the real service beside the peer simulator through random client
// operations and peer faults, deterministic from a seed, and checks after every step that
// the books match the unit (README.md, "Seeded simulation").
//
//     kormy-books-sim --seed 17            replay one seed
//     kormy-books-sim --seeds 50 --first 100 --ops 12
//     kormy-books-sim --seeds 50 --leave-out late,stray_in_notice   (narrowing a fault down)

#include <fmt/core.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "simulation/simulation_run.h"
#include "simulation/simulation_steps.h"

namespace {

// Defaults replay one seed, 1, with 12 operations. leftOut is what a run is given, while
// leftOutText keeps the list as typed so that a failure's replay line can repeat it.
struct Arguments {
    uint64_t first = 1;
    uint64_t seeds = 1;
    int operations = 12;
    std::set<std::string> leftOut;
    std::string leftOutText;
};

std::set<std::string> splitNames(const std::string& text) {
    std::set<std::string> names;
    std::string name;
    // The added comma ends the last name too, so "late,stray_in_notice" gives two names without a
    // flush after the loop. Empty pieces are dropped and duplicates merge in the set, but spaces
    // stay part of a name.
    for (const char c : text + ",") {
        if (c != ',') {
            name += c;
        } else if (!name.empty()) {
            names.insert(std::exchange(name, ""));
        }
    }
    return names;
}

bool readNumber(const char* text, uint64_t& value) {
    char* end = nullptr;
    value = std::strtoull(text, &end, 10);
    // The first test refuses text without digits, the second anything left after them, such as
    // "12x".
    return end != text && *end == '\0';
}

// Reads flag and value in pairs; a flag without a value, an unknown flag or a bad value gives
// nullopt, which main turns into the usage text. Flags apply in order and later ones win: "--seed
// 17 --seeds 3" runs 17, 18 and 19.
std::optional<Arguments> parse(int argc, char** argv) {
    Arguments args;
    for (int i = 1; i < argc; i += 2) {
        if (i + 1 >= argc) return std::nullopt;
        const std::string flag = argv[i];
        if (flag == "--leave-out") {
            args.leftOutText = argv[i + 1];
            args.leftOut = splitNames(args.leftOutText);
            // A mistyped name is refused here, as otherwise the run would go on with nothing left
            // out for it.
            for (const std::string& name : args.leftOut)
                if (!books_sim::IsStepOrFaultName(name)) return std::nullopt;
            continue;
        }
        uint64_t value = 0;
        if (!readNumber(argv[i + 1], value)) return std::nullopt;
        if (flag == "--seed") {
            args.first = value;
            args.seeds = 1;
        } else if (flag == "--seeds") {
            args.seeds = value;
        } else if (flag == "--first") {
            // The bounds keep the cast to int in range; 0 or 100000 falls through to the refusal
            // below.
            args.first = value;
        } else if (flag == "--ops" && value > 0 && value < 100000) {
            args.operations = static_cast<int>(value);
        } else {
            return std::nullopt;
        }
    }
    return args;
}

void printFailure(uint64_t seed, const Arguments& args, const books_sim::RunOutcome& outcome) {
    fmt::print("FAILED seed {}: {}\n", seed, outcome.failure);
    // The seed alone does not fix a run: the operation count and the names left out are inputs
    // too, so the replay command carries them.
    fmt::print("replay: kormy-books-sim --seed {} --ops {}{}\n", seed, args.operations,
               args.leftOut.empty() ? "" : " --leave-out " + args.leftOutText);
    for (const auto& step : outcome.steps) {
        fmt::print("  #{} {}{} -> {}\n", step.index, step.operation,
                   step.fault.empty() ? "" : " [" + step.fault + "]", step.outcome);
    }
    fmt::print("--- diagnostics of seed {}\n{}\n--- end of seed {}\n", seed, outcome.diagnostics,
               seed);
}

}  // namespace

// Exits with 0 when no seed failed, 1 when at least one did and 2 for bad arguments.
int main(int argc, char** argv) {
    const auto args = parse(argc, argv);
    if (!args) {
        fmt::print(stderr, "usage: {} [--seed N | --seeds N [--first K]] [--ops M] [--leave-out NAME,...]\n", argv[0]);
        return 2;
    }
    uint64_t failed = 0;
    // The end is exclusive: first 100 with 50 seeds runs 100 to 149. A failed seed does not stop
    // the ones after it.
    for (uint64_t seed = args->first; seed < args->first + args->seeds; ++seed) {
        const auto started = std::chrono::steady_clock::now();
        // Each seed gets its own run object, destroyed before the next seed starts; its
        // construction counts in the time printed.
        books_sim::SimulationRun run(seed, args->leftOut);
        const auto outcome = run.Run(args->operations);
        const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started);
        if (outcome.passed) {
            fmt::print("seed {}: ok, {} steps in {:.1f} s (threads at most {}, resident {:+} kB)\n",
                       seed, outcome.steps.size(), seconds.count(), outcome.mostThreads,
                       outcome.residentGrowthKiB);
        } else {
            ++failed;
            printFailure(seed, *args, outcome);
        }
        // Output to a pipe or file is normally block buffered, so the flush shows each seed's
        // result as it finishes.
        std::fflush(stdout);
    }
    fmt::print("{} of {} seeds passed\n", args->seeds - failed, args->seeds);
    return failed == 0 ? 0 : 1;
}
