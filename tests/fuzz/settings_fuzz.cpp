// Any settings text: parsing never crashes, untouched text is written back unchanged, the
// value forms accept anything, and the service's settings load from it whatever it holds.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

#include "config/config.h"
#include "config/value_forms.h"
#include "pkg/file/ini_file.h"

namespace {

constexpr const char* kSettingsFiles[] = {"kor_money.ini", "kor_controller.ini"};

const std::string& settingsFolder();

void removeSettingsFolder() {
    for (const char* name : kSettingsFiles) unlink((settingsFolder() + name).c_str());
    rmdir(settingsFolder().c_str());
}

// A folder of its own for the whole run; each input replaces both settings files in it.
// Never destroyed: the clean-up at exit still reads it.
const std::string& settingsFolder() {
    static const std::string* folder = [] {
        auto* made = new std::string("/tmp/kormy-settings-fuzz.XXXXXX");
        if (mkdtemp(made->data()) == nullptr) __builtin_trap();
        *made += "/";
        std::atexit(removeSettingsFolder);
        return made;
    }();
    return *folder;
}

void loadAsSettings(std::string_view text) {
    for (const char* name : kSettingsFiles) {
        std::ofstream file(settingsFolder() + name, std::ios::binary | std::ios::trunc);
        file.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    config::LoadConfiguration(settingsFolder(), "kor_money", {"127.0.0.1"});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    config::ParseInteger(text);
    config::ParseBool(text);
    config::ParseCountList(text);
    loadAsSettings(text);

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
