/*
 * Turns a failed decode into nullopt, so callers get no half-filled header.
 */
#include "domain/request_header.h"

#include "domain/json_mapping.h"

std::optional<RequestInfo> ReadRequestHeader(std::string_view body) {
    RequestInfoOnly header;
    if (!json::Decode(body, header).Ok()) return std::nullopt;
    return header.RequestInfo;
}
