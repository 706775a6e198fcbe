#pragma once

// Money as people read it: count tables laid out under the denominations they count, and the
// names of the safe's sort types.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// A table of 10 counts (all places together), 16 (main stock, then the spare coins) or 26
// (main stock, spare coins, overflow box) under a heading of the denominations, each line
// starting with `indent`; none for any other length.
std::optional<std::string> DenominationTable(const std::vector<int64_t>& counts,
                                             const std::string& indent);

// "cash on hand", "change available", ...; empty for a sort type without a name.
std::string_view SortTypeName(int64_t sortType);

}  // namespace cli
