#include "config/settings_reader.h"

#include <fmt/core.h>

#include "config/value_forms.h"
#include "pkg/lib/log_text.h"

namespace config {

namespace {

// A settings value in a message is cut here: it is one line of a file that may be 1 MiB.
constexpr std::size_t kShownValueLimit = 80;

}  // namespace

std::string SettingsReader::Text(std::string_view section, std::string_view key) const {
    // Starts empty and the outcome of Get is not looked at, so callers cannot tell a missing key
    // from an empty value.
    std::string value;
    ini_.Get(section, key, value);
    return value;
}

std::string SettingsReader::where(std::string_view section, std::string_view key,
                                  std::string_view value) const {
    // The limit counts raw bytes before escaping. A value of 81 bytes shows 80 and "...", one of
    // exactly 80 shows no dots.
    const bool cut = value.size() > kShownValueLimit;
    return fmt::format("{}:{}: [{}] {}={}{}", path_, ini_.LineOf(section, key), section, key,
                       lib::Escaped(value.substr(0, kShownValueLimit)), cut ? "..." : "");
}

std::string SettingsReader::integerProblem(std::string_view value, IntegerRange range,
                                           int64_t& number) {
    const std::optional<int64_t> parsed = ParseInteger(value);
    if (!parsed) return "is not an integer";
    if (*parsed < range.min || *parsed > range.max)
        return fmt::format("is out of range ({} to {})", range.min, range.max);
    // Written only on success, so callers preset `number` with the fallback and return it either
    // way. With the range 1 to 65535, "0" yields a problem text and leaves `number` alone.
    number = *parsed;
    return {};
}

int64_t SettingsReader::RequiredInteger(std::string_view section, std::string_view key,
                                        int64_t fallback, IntegerRange range) const {
    const std::string value = Text(section, key);
    // Must come before parsing: ParseInteger rejects "", and a key merely left out would become a
    // refusal.
    if (value.empty()) return fallback;
    int64_t number = fallback;
    const std::string problem = integerProblem(value, range, number);
    if (!problem.empty())
        problems_.refusals.push_back(fmt::format("{}: {}", where(section, key, value), problem));
    return number;
}

int64_t SettingsReader::Integer(std::string_view section, std::string_view key, int64_t fallback,
                                IntegerRange range) const {
    const std::string value = Text(section, key);
    if (value.empty()) return fallback;
    int64_t number = fallback;
    const std::string problem = integerProblem(value, range, number);
    if (!problem.empty()) {
        problems_.warnings.push_back(fmt::format("{}: {}; the default {} is used",
                                                 where(section, key, value), problem, fallback));
    }
    return number;
}

bool SettingsReader::Boolean(std::string_view section, std::string_view key, bool fallback) const {
    const std::string value = Text(section, key);
    if (value.empty()) return fallback;
    const std::optional<bool> parsed = ParseBool(value);
    if (!parsed) {
        problems_.warnings.push_back(
            fmt::format("{}: is not a boolean (1/0, true/false, yes/no, on/off); the default {} "
                        "is used",
                        where(section, key, value), fallback ? 1 : 0));
    }
    return parsed.value_or(fallback);
}

std::array<int64_t, 26> SettingsReader::CountList(std::string_view section,
                                                  std::string_view key) const {
    const std::string value = Text(section, key);
    std::size_t unreadable = 0;
    // An empty value parses to 26 zeros with nothing unreadable, so no early return is needed. One
    // warning covers the whole list: "[1,x,,4]" gives 1, 0, 0, 4 and reports 2 entries.
    const std::array<int64_t, 26> counts = ParseCountList(value, &unreadable);
    if (unreadable > 0) {
        problems_.warnings.push_back(
            fmt::format("{}: entries that are not integers count 0 ({} of them)",
                        where(section, key, value), unreadable));
    }
    return counts;
}

}  // namespace config
