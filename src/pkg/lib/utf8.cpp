/*
 * Checks and repairs UTF-8 by walking the text one sequence at a time. Utf8SequenceAt classifies
 * the lead byte through leadForm, then tests the bytes after it. IsValidUtf8 stops at the first
 * ill-formed sequence, while ReplaceInvalidUtf8 puts a replacement in its place and goes on. Both
 * advance by the returned length, which is at least 1, so their loops end.
 */
#include "pkg/lib/utf8.h"

namespace lib {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

struct LeadForm {
    std::size_t length;  // 0: never starts a sequence
    unsigned char secondMin;
    unsigned char secondMax;
};

// The narrowed second-byte ranges exclude overlong forms (E0, F0), surrogates (ED) and
// code points above U+10FFFF (F4).
LeadForm leadForm(unsigned char lead) {
    if (lead < 0x80) return {1, 0, 0};
    if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
    if (lead == 0xE0) return {3, 0xA0, 0xBF};
    // Tested before the E1..EF range, which contains ED and would let surrogates through.
    if (lead == 0xED) return {3, 0x80, 0x9F};
    if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF};
    if (lead == 0xF0) return {4, 0x90, 0xBF};
    if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
    if (lead == 0xF4) return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

}  // namespace

// `pos` must be below text.size(), since the lead byte is read without a check.
Utf8Sequence Utf8SequenceAt(std::string_view text, std::size_t pos) {
    const LeadForm form = leadForm(static_cast<unsigned char>(text[pos]));
    if (form.length == 0) return {1, false};
    for (std::size_t n = 1; n < form.length; ++n) {
        if (pos + n >= text.size()) return {n, false};
        const auto byte = static_cast<unsigned char>(text[pos + n]);
        const unsigned char min = n == 1 ? form.secondMin : 0x80;
        const unsigned char max = n == 1 ? form.secondMax : 0xBF;
        // The offending byte is not counted, so the caller examines it anew as a lead: E3 81 41
        // gives length 2, and the 41 survives.
        if (byte < min || byte > max) return {n, false};
    }
    return {form.length, true};
}

bool IsValidUtf8(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            ++pos;
            continue;
        }
        const Utf8Sequence sequence = Utf8SequenceAt(text, pos);
        if (!sequence.valid) return false;
        pos += sequence.length;
    }
    return true;
}

std::string ReplaceInvalidUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 16);
    std::size_t pos = 0;
    while (pos < text.size()) {
        const Utf8Sequence sequence = Utf8SequenceAt(text, pos);
        if (sequence.valid) {
            out.append(text, pos, sequence.length);
        } else {
            out += kReplacement;
        }
        pos += sequence.length;
    }
    return out;
}

}  // namespace lib
