#pragma once

// How kormy-cli shows what the service sent: a first line that says whether the request
// was done (with the error code and text when not), then every other key of the body, one
// per line, nested records indented and lists on one line. Count tables of 10, 16 or 26
// entries are laid out under their denominations, sort types carry their names, and
// statusError and statusCover read "no error" / "error" and "closed" / "open". Text from
// the wire is printed with its control characters escaped.

#include <string>
#include <string_view>

namespace cli {

struct ShownResult {
    bool done = false;     // the body's "result" was true
    bool readable = true;  // the body was a JSON object
    std::string text;      // ends with a newline
};

ShownResult ShowResult(const std::string& label, std::string_view body);

// A notice for `watch`: its name, then its keys as ShowResult lists them.
std::string ShowNotice(const std::string& name, std::string_view body);

// The keys of a JSON object body, one per line, each line starting with `indent`.
std::string ShowFields(std::string_view body, const std::string& indent);

}  // namespace cli
