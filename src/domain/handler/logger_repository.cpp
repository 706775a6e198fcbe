#include "domain/handler/logger_repository.h"

#include <fmt/format.h>

void LoggerRepository::LogFormatted(LogLevel level, fmt::string_view format,
                                    fmt::format_args args) {
    // Most lines fit the buffer's own storage, a result or a printed record included: no
    // allocation for them.
    fmt::basic_memory_buffer<char, 2048> message;
    // Through the buffer's own appender: a back_inserter went through an adapter buffer
    // (measured as a share of every log line).
    fmt::vformat_to(fmt::appender(message), format, args);
    Write(level, std::string_view(message.data(), message.size()));
}
