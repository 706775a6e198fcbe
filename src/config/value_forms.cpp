/*
 * Parses integers, booleans and count lists without exceptions: failure is an empty optional, or a
 * 0 inside a list. ParseInteger and ParseCountList share three steps: readSign strips the sign,
 * parseMagnitude reads the digits as unsigned, and applySign fits the result into int64_t.
 */
#include "config/value_forms.h"

#include <limits>

namespace config {

namespace {

int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // 99 is above every base used here, so the single test `digit >= base` rejects foreign
    // characters as well as an 8 in an octal number.
    return 99;
}

// Digits of `base` only, at least one; the magnitude may reach 2^63 so that the most
// negative value still reads.
std::optional<uint64_t> parseMagnitude(std::string_view digits, int base) {
    if (digits.empty()) return std::nullopt;
    const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1;
    uint64_t value = 0;
    for (char c : digits) {
        const int digit = digitValue(c);
        if (digit >= base) return std::nullopt;
        // Tested before multiplying, so the product cannot pass the limit or wrap. After
        // 922337203685477580 in base 10, a further 8 reaches 2^63 exactly and passes, while a 9 is
        // rejected.
        if (value > (limit - static_cast<uint64_t>(digit)) / static_cast<uint64_t>(base))
            return std::nullopt;
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    }
    return value;
}

std::optional<int64_t> applySign(std::optional<uint64_t> magnitude, bool negative) {
    if (!magnitude) return std::nullopt;
    const uint64_t max = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (negative) {
        // 2^63 has no positive int64_t form, so the cast and negation below would overflow for it.
        if (*magnitude == max + 1) return std::numeric_limits<int64_t>::min();
        return -static_cast<int64_t>(*magnitude);
    }
    if (*magnitude > max) return std::nullopt;
    return static_cast<int64_t>(*magnitude);
}

// Takes one sign at most. In "--5" the second one remains and fails as a digit, and a lone "+"
// leaves an empty text, which parseMagnitude rejects.
bool readSign(std::string_view& text) {
    if (text.empty() || (text[0] != '+' && text[0] != '-')) return false;
    const bool negative = text[0] == '-';
    text.remove_prefix(1);
    return negative;
}

}  // namespace

std::optional<int64_t> ParseInteger(std::string_view text) {
    const bool negative = readSign(text);
    int base = 10;
    // The sign is already gone, so "-0x10" reads as -16. A single "0" stays decimal, and a bare
    // "0x" is left without digits and is invalid.
    if (text.size() >= 2 && text[0] == '0') {
        switch (text[1]) {
            case 'x':
            case 'X':
                base = 16;
                text.remove_prefix(2);
                break;
            case 'b':
            case 'B':
                base = 2;
                text.remove_prefix(2);
                break;
            case 'o':
            case 'O':
                base = 8;
                text.remove_prefix(2);
                break;
            default:
                // "010" becomes "10" in octal, which is 8; "08" is invalid because 8 is no octal
                // digit.
                base = 8;
                text.remove_prefix(1);
                break;
        }
    }
    return applySign(parseMagnitude(text, base), negative);
}

// Compares whole strings with exact case: "tRUE" matches neither list.
std::optional<bool> ParseBool(std::string_view text) {
    static constexpr std::string_view trues[] = {"1",   "t",   "T", "true", "TRUE", "True", "YES",
                                                 "yes", "Yes", "y", "ON",   "on",   "On"};
    static constexpr std::string_view falses[] = {"0",  "f",  "F", "false", "FALSE", "False", "NO",
                                                  "no", "No", "n", "OFF",   "off",   "Off"};
    for (std::string_view t : trues)
        if (text == t) return true;
    for (std::string_view f : falses)
        if (text == f) return false;
    return std::nullopt;
}

std::array<int64_t, 26> ParseCountList(std::string_view text, std::size_t* unreadable) {
    std::array<int64_t, 26> table{};
    std::size_t bad = 0;
    // Two characters are only the brackets: an empty list.
    std::string_view rest = text.size() > 2 ? text.substr(1, text.size() - 2) : "";
    // The size test keeps "" and "[]" from being counted as one unreadable empty piece.
    for (std::size_t i = 0; i < table.size() && text.size() > 2; ++i) {
        const auto comma = rest.find(',');
        std::string_view piece = rest.substr(0, comma);
        const bool negative = readSign(piece);
        // Base 10 is fixed here, so "010" counts 10 in a list although ParseInteger reads it as 8.
        const std::optional<int64_t> count = applySign(parseMagnitude(piece, 10), negative);
        if (!count) ++bad;
        // A bad piece still fills its place with 0, so the entries after it do not shift.
        table[i] = count.value_or(0);
        // Without this exit npos + 1 would wrap to 0 and the last piece would be repeated through
        // the rest of the table.
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    if (unreadable != nullptr) *unreadable = bad;
    return table;
}

}  // namespace config
