#pragma once

// UTF-8 well-formedness, byte by byte. Peers on older terminals now and then send
// legacy-encoded bytes (Shift-JIS) inside otherwise good messages; these helpers let the
// service keep such a message instead of rejecting it whole.
#include <cstddef>
#include <string>
#include <string_view>

namespace lib {

// The sequence that starts at text[pos]: its length in bytes and whether it is well formed.
// An ill-formed sequence has the length of its maximal subpart (at least 1): the bytes that
// one U+FFFD stands for, so that a good byte after a broken one is never swallowed.
struct Utf8Sequence {
    std::size_t length;
    bool valid;
};
Utf8Sequence Utf8SequenceAt(std::string_view text, std::size_t pos);

bool IsValidUtf8(std::string_view text);

// `text` with every ill-formed sequence (stray continuation bytes, overlong forms,
// surrogates, code points above U+10FFFF, cut-off sequences) replaced by U+FFFD.
std::string ReplaceInvalidUtf8(std::string_view text);

}  // namespace lib
