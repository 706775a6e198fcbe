#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/file/ini_file.h"

namespace config {

// The values a numeric key may take, both ends included.
struct IntegerRange {
    int64_t min = std::numeric_limits<int64_t>::min();
    int64_t max = std::numeric_limits<int64_t>::max();
};

// What a settings file held that the reader could not take as written. Each text names the
// file and the line ("<path>:<line>: [SECTION] Key=value: ...").
struct SettingsProblems {
    std::vector<std::string> warnings;  // a default stood in; the service still starts
    std::vector<std::string> refusals;  // the service must not start on these
};

// Reads the values of one parsed settings file. A missing or empty key takes its default
// without a word; a value that is there but unreadable or out of range is never passed over
// silently: where the default may stand it is used and a warning names it, where a guess
// could put the service on the wrong broker or the wrong books the value is refused.
class SettingsReader {
  public:
    SettingsReader(const file::IniFile& ini, std::string path, SettingsProblems& problems)
        : ini_(ini), path_(std::move(path)), problems_(problems) {}

    // The trimmed value; "" for a missing key.
    std::string Text(std::string_view section, std::string_view key) const;
    // An integer in `range`; anything else is refused (and `fallback` returned meanwhile).
    int64_t RequiredInteger(std::string_view section, std::string_view key, int64_t fallback,
                            IntegerRange range) const;
    // An integer in `range`; anything else gives `fallback` and a warning.
    int64_t Integer(std::string_view section, std::string_view key, int64_t fallback,
                    IntegerRange range = {}) const;
    // One of the boolean spellings; anything else gives `fallback` and a warning.
    bool Boolean(std::string_view section, std::string_view key, bool fallback) const;
    // A count list; a piece that is no integer counts 0, with a warning.
    std::array<int64_t, 26> CountList(std::string_view section, std::string_view key) const;

  private:
    // "<path>:<line>: [section] key=value", the value escaped and cut for the log.
    std::string where(std::string_view section, std::string_view key, std::string_view value) const;
    // Why `value` is no integer in `range`; empty when it is one (then `number` holds it).
    static std::string integerProblem(std::string_view value, IntegerRange range, int64_t& number);

    const file::IniFile& ini_;
    std::string path_;
    SettingsProblems& problems_;
};

}  // namespace config
