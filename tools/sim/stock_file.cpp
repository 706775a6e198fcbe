/*
 * Turns the stock text into a count table and a capacity table. LoadStockFile reads a bounded
 * amount of the file and hands it to ParseStock, which splits each line into words, finds the
 * named place and writes the numbers at that place's offset. Parsing stops at the first fault and
 * reports it in Error; the Stock may then be partly filled, so callers must check Ok() before
 * using it.
 */
#include "sim/stock_file.h"

#include <fmt/core.h>

#include <charconv>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "pkg/lib/log_text.h"
#include "sim/recycling_unit.h"

namespace sim {

namespace {

constexpr std::size_t kMaxFileBytes = 64 * 1024;

// Main stock capacity per denomination, 10000 yen down to 1 yen.
constexpr CountTbl10 kDefaultCapacity = {100, 100, 100, 200, 100, 200, 100, 200, 100, 200};

// Splits on spaces, tabs and carriage returns, so files with Windows line endings parse the same.
// The views point into `line` and are valid only as long as its buffer.
std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

// The whole word must be a number: "12x" stops before the end and fails, "-1" fails the range
// check, and a value too large for int64_t gives an error code.
bool readCount(std::string_view word, int64_t& out) {
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), out);
    return ec == std::errc() && end == word.data() + word.size() && out >= 0 && out <= kMaxPieces;
}

// Where the counts of each line go in the 26-entry table (or the capacity table).
struct Place {
    std::string_view name;
    std::size_t first;
    std::size_t count;
};
// The first three places cover the 26 entries without a gap: 0-9, 10-15 and 16-25. The third spare
// count, for example, lands at 10 + 2 = 12. Capacity starts at 0 again because it indexes its own
// table.
constexpr Place kPlaces[] = {
    {"main", 0, 10}, {"spare", 10, 6}, {"overflow", 16, 10}, {"capacity", 0, 10}};

}  // namespace

StockSetup DefaultStock() {
    StockSetup stock;
    stock.Counts = {20, 20,  0,  100, 50, 100, 50, 100, 50, 100,  // main
                    50, 100, 50, 100, 50, 100,                    // spare coins
                    0,  0,   0,  0,   0,  0,   0,  0,   0,  0};   // overflow box
    stock.MainCapacity = kDefaultCapacity;
    return stock;
}

StockLoad ParseStock(std::string_view text) {
    StockLoad load;
    // Set before parsing, so a text without a capacity line keeps the defaults, while the counts
    // start at zero.
    load.Stock.MainCapacity = kDefaultCapacity;
    std::set<std::string_view> seen;
    int lineNumber = 0;
    std::istringstream in{std::string(text)};
    for (std::string line; std::getline(in, line);) {
        ++lineNumber;
        // Without a '#', find returns npos and substr keeps the whole line.
        const std::string_view content = std::string_view(line).substr(0, line.find('#'));
        const auto parts = words(content);
        if (parts.empty()) continue;
        const Place* place = nullptr;
        for (const auto& p : kPlaces) {
            if (p.name == parts[0]) place = &p;
        }
        if (place == nullptr) {
            load.Error =
                fmt::format("line {}: unknown place \"{}\" (main, spare, overflow, capacity)",
                            lineNumber, lib::Escaped(parts[0]));
            return load;
        }
        // The set stores the name from kPlaces, not the parsed word, whose view would dangle once
        // `line` is overwritten by the next read.
        if (!seen.insert(place->name).second) {
            load.Error = fmt::format("line {}: \"{}\" given twice", lineNumber, place->name);
            return load;
        }
        // The first word is the place name, so it is left out of the count.
        if (parts.size() - 1 != place->count) {
            load.Error = fmt::format("line {}: \"{}\" needs {} counts, found {}", lineNumber,
                                     place->name, place->count, parts.size() - 1);
            return load;
        }
        for (std::size_t i = 0; i < place->count; ++i) {
            int64_t count = 0;
            if (!readCount(parts[i + 1], count)) {
                load.Error = fmt::format("line {}: \"{}\" is not a count from 0 to {}", lineNumber,
                                         lib::Escaped(parts[i + 1]), kMaxPieces);
                return load;
            }
            if (place->name == "capacity") {
                load.Stock.MainCapacity[place->first + i] = count;
            } else {
                load.Stock.Counts[place->first + i] = count;
            }
        }
    }
    return load;
}

StockLoad LoadStockFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        StockLoad load;
        load.Error = fmt::format("cannot read {}", lib::Escaped(path));
        return load;
    }
    // Room for one byte over the limit tells a file of exactly 65536 bytes, which is accepted,
    // from a larger one without reading the rest.
    std::string text(kMaxFileBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxFileBytes) {
        StockLoad load;
        load.Error = fmt::format("{} is larger than {} bytes", lib::Escaped(path), kMaxFileBytes);
        return load;
    }
    StockLoad load = ParseStock(text);
    if (!load.Ok()) load.Error = lib::Escaped(path) + ": " + load.Error;
    return load;
}

}  // namespace sim
