/*
 * Checks a JSON text and turns it into a flat list of nodes in document order, with no tree of
 * pointers. Parse drives the work in a loop with its own stack of open containers, so deep nesting
 * does not deepen the call stack. The helpers share the cursor pos_: each consumes what it accepts
 * and returns false on a syntax error, which ends the parse. String nodes hold views, either into
 * the parsed text or into strings kept in unescaped_, so both must outlive any use of the nodes.
 */
#include "domain/json_document.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace json {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Writes one to four bytes depending on the size of the code point: 0x20AC becomes E2 82 AC. It
// does not check for surrogate halves; parseEscape has already refused or combined them.
void appendUtf8(std::string& out, uint32_t codePoint) {
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

// True when a number literal's size is 10 or more: a literal from_chars finds out of range
// is then too large for a double, otherwise too small (which makes it zero).
bool isLarge(std::string_view literal) {
    if (!literal.empty() && literal[0] == '-') literal.remove_prefix(1);
    const std::size_t exponentAt = literal.find_first_of("eE");
    const std::string_view mantissa = literal.substr(0, exponentAt);
    const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
    const std::size_t firstNonZero = mantissa.find_first_of("123456789");
    if (firstNonZero == std::string_view::npos) return false;  // zero
    // The power of ten of the first nonzero digit: 2 for 123, -3 for 0.001. With the exponent
    // added, 0.001e400 gives 397 and counts as large.
    int64_t magnitude = firstNonZero < point ? static_cast<int64_t>(point - firstNonZero) - 1
                                             : -static_cast<int64_t>(firstNonZero - point);
    if (exponentAt != std::string_view::npos) {
        std::string_view exponent = literal.substr(exponentAt + 1);
        const bool negative = !exponent.empty() && exponent[0] == '-';
        if (!exponent.empty() && (exponent[0] == '-' || exponent[0] == '+'))
            exponent.remove_prefix(1);
        int64_t value = 0;
        // The cap keeps an exponent of many digits from overflowing; the sign of the sum is all
        // that matters.
        for (const char digit : exponent)
            value = std::min<int64_t>(value * 10 + (digit - '0'), 1'000'000'000);
        magnitude += negative ? -value : value;
    }
    return magnitude > 0;
}

// nlohmann's parser refuses a number too large for a double (1e400) and reads a tiny one
// (1e-400) as zero; the same texts are refused here.
bool fitsDouble(std::string_view literal) {
    double value = 0;
    const auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
    if (ec == std::errc()) return std::isfinite(value);
    // from_chars reports the same error for too large and too small and leaves value untouched, so
    // the literal's text has to decide.
    return ec == std::errc::result_out_of_range && !isLarge(literal);
}

}  // namespace

// Can be called again on the same object, since all earlier state is dropped first. After a false
// return, nodes_ may still hold the part read before the error. For {"a":[1]} the nodes are object
// 0, key 1, array 2 and number 3; both containers end with next = 4 and count = 1.
bool Document::Parse(std::string_view text) {
    text_ = text;
    pos_ = 0;
    nodes_.clear();
    unescaped_.clear();
    // Node indexes are 32 bits; message bodies are capped far below this.
    if (text.size() >= std::numeric_limits<uint32_t>::max() / 2) return false;
    nodes_.reserve(32);
    // Skips a UTF-8 byte order mark, which is three bytes long.
    if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;

    std::vector<uint32_t> open;  // containers whose end has not come yet
    while (true) {
        skipSpace();
        const auto started = static_cast<uint32_t>(nodes_.size());
        if (!parseValueStart(open)) return false;
        // Only a container pushes its index, so a match means the value just read was an opening
        // bracket and not a scalar.
        if (!open.empty() && open.back() == started) {
            // Just opened: its first member or element follows, or its end.
            skipSpace();
            const bool object = nodes_[started].kind == Kind::Object;
            // An empty container is closed here. Otherwise the loop goes round for the first
            // element, after reading the key if it is an object.
            if (!at(object ? '}' : ']')) {
                if (object && !parseKey()) return false;
                continue;
            }
            ++pos_;
            nodes_[started].next = static_cast<uint32_t>(nodes_.size());
            open.pop_back();
        }
        // A value is complete: the containers around it go on or end.
        while (true) {
            if (open.empty()) {
                // A NUL ends the text: C senders may count a string's terminator in.
                skipSpace();
                return pos_ == text_.size() || text_[pos_] == '\0';
            }
            const uint32_t container = open.back();
            // Counts completed values, so an object's count is its number of members; the key
            // nodes are not included.
            ++nodes_[container].count;
            const bool object = nodes_[container].kind == Kind::Object;
            skipSpace();
            if (at(',')) {
                ++pos_;
                // A trailing comma fails: in an object no key follows it, and in an array the next
                // round finds a bracket where a value must start.
                if (object && !parseKey()) return false;
                break;
            }
            if (!at(object ? '}' : ']')) return false;
            ++pos_;
            // Now next points past everything inside the container, which lets a reader skip it in
            // one step.
            nodes_[container].next = static_cast<uint32_t>(nodes_.size());
            open.pop_back();
        }
    }
}

// Adds the value starting here; a container is only opened (its bracket consumed).
bool Document::parseValueStart(std::vector<uint32_t>& open) {
    if (pos_ >= text_.size()) return false;
    switch (text_[pos_]) {
        case '{':
        case '[': {
            // The stack keeps indexes because nodes_ may move its elements as it grows.
            const uint32_t index = add(text_[pos_] == '{' ? Kind::Object : Kind::Array);
            ++pos_;
            open.push_back(index);
            return true;
        }
        case '"': {
            std::string_view value;
            if (!parseString(value)) return false;
            nodes_[add(Kind::String)].text = value;
            return true;
        }
        case 't':
            if (!parseLiteral("true")) return false;
            nodes_[add(Kind::Boolean)].boolean = true;
            return true;
        case 'f':
            if (!parseLiteral("false")) return false;
            add(Kind::Boolean);
            return true;
        case 'n':
            if (!parseLiteral("null")) return false;
            add(Kind::Null);
            return true;
        default:
            // Any other character ends up here, stray commas and brackets included, and fails
            // unless it starts a number.
            return parseNumber();
    }
}

// A member's key and the colon after it.
bool Document::parseKey() {
    skipSpace();
    std::string_view key;
    if (!at('"') || !parseString(key)) return false;
    // A key is an ordinary String node placed directly before its value's node.
    nodes_[add(Kind::String)].text = key;
    skipSpace();
    if (!at(':')) return false;
    ++pos_;
    return true;
}

// Expects pos_ on the opening quote. A string without escapes is returned as a view into the text
// with no copy; the first backslash switches to the copying loop below.
bool Document::parseString(std::string_view& out) {
    ++pos_;  // the opening quote
    const std::size_t start = pos_;
    while (pos_ < text_.size()) {
        // Unsigned, so that bytes from 0x80 up are not taken for control characters where char is
        // signed.
        const auto c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"') {
            out = text_.substr(start, pos_ - start);
            ++pos_;
            return true;
        }
        if (c == '\\') break;
        if (c < 0x20) return false;
        ++pos_;
    }
    if (pos_ >= text_.size()) return false;

    // Escapes: the value is built in a string of its own.
    std::string& value = unescaped_.emplace_front(text_.substr(start, pos_ - start));
    while (pos_ < text_.size()) {
        const auto c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"') {
            // The view is taken only at the closing quote, because value may reallocate while it
            // grows.
            out = value;
            ++pos_;
            return true;
        }
        if (c < 0x20) return false;
        ++pos_;
        if (c != '\\') {
            value += static_cast<char>(c);
        } else if (!parseEscape(value)) {
            return false;
        }
    }
    return false;
}

// The escape after a backslash; a surrogate pair makes one character, a lone half is an error.
bool Document::parseEscape(std::string& out) {
    if (pos_ >= text_.size()) return false;
    const char c = text_[pos_++];
    switch (c) {
        case '"':
        case '\\':
        case '/':
            out += c;
            return true;
        case 'b':
            out += '\b';
            return true;
        case 'f':
            out += '\f';
            return true;
        case 'n':
            out += '\n';
            return true;
        case 'r':
            out += '\r';
            return true;
        case 't':
            out += '\t';
            return true;
        case 'u':
            break;
        default:
            return false;
    }
    uint32_t codePoint = 0;
    if (!parseHex4(codePoint)) return false;
    // A low half may only follow a high half, so one met first is refused.
    if (codePoint >= 0xDC00 && codePoint <= 0xDFFF) return false;
    if (codePoint >= 0xD800 && codePoint <= 0xDBFF) {
        uint32_t low = 0;
        if (!at('\\') || pos_ + 1 >= text_.size() || text_[pos_ + 1] != 'u') return false;
        pos_ += 2;
        if (!parseHex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
        // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
        codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (low - 0xDC00);
    }
    appendUtf8(out, codePoint);
    return true;
}

bool Document::parseHex4(uint32_t& value) {
    if (text_.size() - pos_ < 4) return false;
    value = 0;
    for (int i = 0; i < 4; ++i) {
        const char c = text_[pos_++];
        value <<= 4;
        if (isDigit(c)) {
            value |= static_cast<uint32_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            value |= static_cast<uint32_t>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            value |= static_cast<uint32_t>(c - 'A' + 10);
        } else {
            return false;
        }
    }
    return true;
}

// -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?  Integers beyond 64 bits count as floats.
bool Document::parseNumber() {
    const std::size_t start = pos_;
    if (at('-')) ++pos_;
    // Nothing more is consumed after a leading zero, so in 01 the 1 is left over and Parse refuses
    // it.
    if (at('0')) {
        ++pos_;
    } else if (pos_ < text_.size() && isDigit(text_[pos_])) {
        while (pos_ < text_.size() && isDigit(text_[pos_])) ++pos_;
    } else {
        return false;
    }
    bool integral = true;
    const auto digits = [this] {
        const std::size_t first = pos_;
        while (pos_ < text_.size() && isDigit(text_[pos_])) ++pos_;
        return pos_ > first;
    };
    if (at('.')) {
        ++pos_;
        if (!digits()) return false;
        integral = false;
    }
    if (at('e') || at('E')) {
        ++pos_;
        if (at('+') || at('-')) ++pos_;
        if (!digits()) return false;
        // A fraction or exponent makes the number a Float even when its value is whole, as in 1.0
        // or 1e2.
        integral = false;
    }
    const char* first = text_.data() + start;
    const char* last = text_.data() + pos_;
    // Negative integers are stored as Signed and the rest as Unsigned, so 9223372036854775808 is
    // still kept exactly. One that does not fit falls through to the Float case.
    if (integral && *first == '-') {
        int64_t value = 0;
        if (std::from_chars(first, last, value).ec == std::errc()) {
            nodes_[add(Kind::Signed)].signedValue = value;
            return true;
        }
    } else if (integral) {
        uint64_t value = 0;
        if (std::from_chars(first, last, value).ec == std::errc()) {
            nodes_[add(Kind::Unsigned)].unsignedValue = value;
            return true;
        }
    }
    if (!fitsDouble(text_.substr(start, pos_ - start))) return false;
    add(Kind::Float);  // its value is never read: no field takes a fraction
    return true;
}

bool Document::parseLiteral(std::string_view word) {
    // Does not look at what follows the word: in truex, Parse refuses the x because it is neither
    // a separator nor an end.
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
}

uint32_t Document::add(Kind kind) {
    const auto index = static_cast<uint32_t>(nodes_.size());
    Node& node = nodes_.emplace_back();
    node.kind = kind;
    // Right for scalars and keys as it stands; Parse overwrites it for a container once its end is
    // found.
    node.next = index + 1;
    return index;
}

void Document::skipSpace() {
    while (pos_ < text_.size()) {
        const char c = text_[pos_];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
        ++pos_;
    }
}

}  // namespace json
