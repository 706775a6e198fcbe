#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

// The text forms of settings values.
namespace config {

// Decimal with an optional sign; "0x" hexadecimal, "0b" binary, "0o" or a bare leading 0
// octal (so "010" is 8). Anything else, or a value beyond 64 bits, is invalid.
std::optional<int64_t> ParseInteger(std::string_view text);

// The usual spellings of true and false ("1", "t", "yes", "On", ...); anything else is
// invalid.
std::optional<bool> ParseBool(std::string_view text);

// "[1,2,3]": the first and last characters are dropped and the rest split at ","; each
// piece is a decimal integer without blanks, any other piece counts 0. Entries beyond the
// table are ignored, places without an entry stay 0. `unreadable`, when given, gets the
// number of pieces that counted 0 for not being integers ("[]" has none).
std::array<int64_t, 26> ParseCountList(std::string_view text, std::size_t* unreadable = nullptr);

}  // namespace config
