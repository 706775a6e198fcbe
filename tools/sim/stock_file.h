#pragma once

// The simulator's initial stock: a small text file, one line per place.
//
//     # comment
//     main     20 20 0 100 50 100 50 100 50 100   # 10000 5000 2000 1000 500 100 50 10 5 1
//     spare    50 100 50 100 50 100               # 500 100 50 10 5 1 (coins only)
//     overflow 0 0 0 0 0 0 0 0 0 0                # 10000 ... 1
//     capacity 100 100 100 200 100 200 100 200 100 200
//
// Every line is optional (a missing place is empty, a missing capacity the default); counts
// are whole numbers from 0 to kMaxPieces; a line may appear once.

#include <string>
#include <string_view>

#include "domain/money.h"

namespace sim {

struct StockSetup {
    CountTbl26 Counts{};
    CountTbl10 MainCapacity{};
};

struct StockLoad {
    StockSetup Stock;
    std::string Error;  // empty when the text was read; else names the line and the fault
    bool Ok() const { return Error.empty(); }
};

// The stock a simulator starts with when no file is given: some of every denomination.
StockSetup DefaultStock();

StockLoad ParseStock(std::string_view text);
StockLoad LoadStockFile(const std::string& path);

}  // namespace sim
