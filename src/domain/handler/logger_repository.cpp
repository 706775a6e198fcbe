#include "domain/handler/logger_repository.h"

#include <fmt/format.h>

#include <iterator>

void LoggerRepository::LogFormatted(LogLevel level, fmt::string_view format,
                                    fmt::format_args args) {
    // Most lines fit the buffer's own storage, a result or a printed record included: no
    // allocation for them.
    fmt::basic_memory_buffer<char, 2048> message;
    fmt::vformat_to(std::back_inserter(message), format, args);
    Write(level, std::string_view(message.data(), message.size()));
}
