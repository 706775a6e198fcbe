/*
 * Appends text unchanged to an fmt output.
 */
#include "domain/json_mapping.h"

#include <fmt/format.h>

namespace json {

fmt::appender AppendPrinted(fmt::appender out, std::string_view text) {
    // Passed as an argument, so braces in it stay literal.
    return fmt::format_to(out, "{}", text);
}

}  // namespace json
