/*
 * Lays out counts as fixed-width text and puts names to sort types. DenominationTable accepts a
 * flat vector of three possible lengths, writes a heading from kFaces and has row() print one
 * slice of the vector per line. Nothing in the vector marks its sections, so the meaning of a
 * count rests on its position and on the place constants below.
 */
#include "cli/cli_tables.h"

#include <fmt/core.h>

#include <array>
#include <utility>

namespace cli {

namespace {

// Also the order in which the counts of a section must come: the first count of the main stock
// stands under 10000.
constexpr std::array<int64_t, 10> kFaces = {10000, 5000, 2000, 1000, 500, 100, 50, 10, 5, 1};
constexpr std::size_t kFirstCoin = 4;  // the 500-yen coin: spare stock holds coins only
constexpr std::size_t kAllPlaces = 10;
constexpr std::size_t kMainAndSpare = 16;
// 10 main places and 6 spare coins make 16; 10 overflow places more make 26.
constexpr std::size_t kWithOverflow = 26;
constexpr int kLabelWidth = 9;
constexpr int kColumnWidth = 6;

// One line: `label`, then `count` counts from `first` under the columns from `column` on.
std::string row(const std::string& indent, const char* label, const std::vector<int64_t>& counts,
                std::size_t first, std::size_t count, std::size_t column) {
    std::string line = indent + fmt::format("{:<{}}", label, kLabelWidth);
    // Blank columns for faces the row has no counts for: column 4 skips 24 characters.
    line += std::string(column * kColumnWidth, ' ');
    for (std::size_t i = first; i < first + count; ++i)
        line += fmt::format("{:>{}}", counts[i], kColumnWidth);
    return line + "\n";
}

}  // namespace

std::optional<std::string> DenominationTable(const std::vector<int64_t>& counts,
                                             const std::string& indent) {
    const std::size_t n = counts.size();
    if (n != kAllPlaces && n != kMainAndSpare && n != kWithOverflow) return std::nullopt;
    std::string table = indent + std::string(kLabelWidth, ' ');
    for (int64_t face : kFaces) table += fmt::format("{:>{}}", face, kColumnWidth);
    table += "\n";
    if (n == kAllPlaces) return table + row(indent, "all", counts, 0, kAllPlaces, 0);
    table += row(indent, "main", counts, 0, kAllPlaces, 0);
    // Indexes 10 to 15 go under columns 4 to 9, so counts[10] stands under 500.
    table += row(indent, "spare", counts, kAllPlaces, kAllPlaces - kFirstCoin, kFirstCoin);
    if (n == kWithOverflow) table += row(indent, "overflow", counts, kMainAndSpare, kAllPlaces, 0);
    return table;
}

std::string_view SortTypeName(int64_t sortType) {
    static constexpr std::pair<int64_t, std::string_view> kNames[] = {
        {0, "cash on hand"},
        {1, "change available"},
        {2, "initial replenishment"},
        {3, "trade deposits"},
        {4, "trade payouts"},
        {5, "trade balance"},
        {6, "replenishment in"},
        {7, "replenishment out"},
        {8, "replenishment balance"},
        {9, "sales collected"},
        {10, "the unit's deposit table"},
        {90, "replenishment balance of the maintenance under way"},
        {91, "device cash"},
        {92, "device minus logical cash"},
    };
    // The names are literals, so the returned view stays valid.
    for (const auto& [type, name] : kNames)
        if (type == sortType) return name;
    return {};
}

}  // namespace cli
