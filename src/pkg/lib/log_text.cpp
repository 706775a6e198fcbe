#include "pkg/lib/log_text.h"

#include <algorithm>

#include "pkg/lib/utf8.h"

namespace lib {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendHexByte(std::string& out, std::string_view prefix, unsigned char byte) {
    out += prefix;
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
}

// The text for the sequence at `pos`; returns how many input bytes it stands for.
std::size_t escapeOne(std::string_view text, std::size_t pos, std::string& unit) {
    unit.clear();
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
        if (byte == '\n') {
            unit = "\\n";
        } else if (byte == '\r') {
            unit = "\\r";
        } else if (byte == '\t') {
            unit = "\\t";
        } else {  // other C0 controls (ESC among them) and DEL
            appendHexByte(unit, "\\x", byte);
        }
        return 1;
    }
    const Utf8Sequence sequence = Utf8SequenceAt(text, pos);
    if (!sequence.valid) {
        appendHexByte(unit, "\\x", byte);
        return 1;
    }
    // U+0080..U+009F: C1 controls (CSI, NEL), which some terminals and viewers act upon.
    const auto second = static_cast<unsigned char>(text[pos + 1]);
    if (byte == 0xC2 && second < 0xA0) {
        appendHexByte(unit, "\\u00", second);
        return 2;
    }
    unit.assign(text, pos, sequence.length);
    return sequence.length;
}

// Appends escaped text while the result stays within `limit` bytes; true when all of `text`
// fitted.
bool appendEscapedUpTo(std::string& out, std::string_view text, std::size_t limit) {
    const std::size_t start = out.size();
    std::string unit;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Printable ASCII, the bulk of every body, is copied a run at a time.
        std::size_t run = pos;
        while (run < text.size() && static_cast<unsigned char>(text[run]) >= 0x20 &&
               static_cast<unsigned char>(text[run]) < 0x7F)
            ++run;
        if (run > pos) {
            const std::size_t room = limit - std::min(limit, out.size() - start);
            out.append(text.data() + pos, std::min(run - pos, room));
            if (run - pos > room) return false;
            pos = run;
            continue;
        }
        const std::size_t consumed = escapeOne(text, pos, unit);
        if (out.size() - start + unit.size() > limit) return false;
        out += unit;
        pos += consumed;
    }
    return true;
}

}  // namespace

void AppendEscaped(std::string& out, std::string_view text) {
    appendEscapedUpTo(out, text, std::string::npos);
}

std::string Escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    AppendEscaped(out, text);
    return out;
}

std::string LogBody(std::string_view body) {
    std::string out;
    out.reserve(std::min(body.size(), kLogBodyLimit) + 32);
    if (!appendEscapedUpTo(out, body, kLogBodyLimit)) {
        out += "...(cut, " + std::to_string(body.size()) + " bytes)";
    }
    return out;
}

}  // namespace lib
