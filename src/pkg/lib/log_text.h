#pragma once

// Text from outside made safe for the log: one logical line stays one line in the file.
// Values that came off the wire may hold line feeds (a forged line of their own) or terminal
// escape sequences, and a body may be up to 1 MiB, which would rotate the log history away
// in a few messages.
#include <cstddef>
#include <string>
#include <string_view>

namespace lib {

// A body copy in the log keeps at most this many bytes.
inline constexpr std::size_t kLogBodyLimit = 16 * 1024;

// Appends `text` with control characters escaped: \n, \r, \t as such, other C0 bytes and
// DEL as \xNN (ESC is \x1b), C1 control characters as \u00NN, and bytes that are no valid
// UTF-8 as \xNN. Valid multibyte text is kept as it is.
void AppendEscaped(std::string& out, std::string_view text);
std::string Escaped(std::string_view text);

// A message body for the log: escaped and, beyond kLogBodyLimit bytes, cut with its full
// length noted, e.g. `{"a":"xx...(cut, 1048576 bytes)`.
std::string LogBody(std::string_view body);

}  // namespace lib
