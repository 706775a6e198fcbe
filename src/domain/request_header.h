#pragma once

#include <optional>
#include <string_view>

#include "domain/request_info.h"

// Reads only the `requestInfo` header of a message body, without building the rest of the
// document: a body of a megabyte with ninety thousand keys takes milliseconds, not seconds.
// Same outcome as decoding the body into RequestInfoOnly: empty when the body is not a JSON
// object or the header has a value of the wrong type; exact key matches win over
// case-insensitive ones; of duplicate keys the last one wins.
std::optional<RequestInfo> ReadRequestHeader(std::string_view body);
