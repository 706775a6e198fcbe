// Any settings text: parsing never crashes, untouched text is written back unchanged, and
// the value forms accept anything.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/value_forms.h"
#include "pkg/file/ini_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    config::ParseInteger(text);
    config::ParseBool(text);
    config::ParseCountList(text);

    file::IniFile::ParseResult parsed = file::IniFile::Parse(text);
    if (!parsed.Ok()) return 0;
    if (parsed.file.Text() != text) __builtin_trap();  // nothing changed: byte for byte
    std::string value;
    parsed.file.Get("SYSTEM", "MaxLength", value);
    if (parsed.file.Set("PROGRAM", "CollectCount", "7")) {
        file::IniFile::ParseResult again = file::IniFile::Parse(parsed.file.Text());
        if (!again.Ok() || !again.file.Get("PROGRAM", "CollectCount", value) || value != "7")
            __builtin_trap();
    }
    return 0;
}
