#pragma once

#include <optional>
#include <string_view>

#include "domain/request_info.h"

// Reads only the `requestInfo` header of a message body (decoding it into RequestInfoOnly;
// the rest of the body is only scanned): empty when the body is not a JSON object or the
// header has a value of the wrong type; exact key matches win over case-insensitive ones; of
// duplicate keys the last one wins.
std::optional<RequestInfo> ReadRequestHeader(std::string_view body);
