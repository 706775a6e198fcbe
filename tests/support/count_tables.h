#pragma once

#include <cstdint>
#include <initializer_list>
#include <utility>

#include "domain/money.h"

// A 26-entry count table written as the entries that matter: ex({{0, 2}, {20, 1}}).
inline CountTbl26 ex(std::initializer_list<std::pair<int, int64_t>> entries) {
    CountTbl26 table{};
    for (const auto& [index, count] : entries) table[index] = count;
    return table;
}
