#pragma once

#include <string>

#include "config/config.h"
#include "pkg/file/ini_file.h"
#include "support/temp_folder.h"

// A settings folder holding kor_money.ini, re-read the way the service reads it at start-up.
class SettingsFolder {
  public:
    explicit SettingsFolder(const std::string& extraSettings = "") {
        folder_.Write("kor_money.ini", "[SYSTEM]\nMaxLength=4194304\n" + extraSettings);
    }

    const std::string& Path() const { return folder_.Path(); }
    std::string Text() const { return folder_.Read("kor_money.ini"); }

    // The settings as a fresh start of the service would load them.
    config::Configuration Load() const {
        return config::LoadConfiguration(folder_.Path(), "kor_money", {"127.0.0.1"}).Config;
    }
    // The value of a key, or "<missing>".
    std::string Value(const std::string& section, const std::string& key) const {
        const auto loaded = file::IniFile::Load(folder_.File("kor_money.ini"));
        std::string value;
        if (!loaded.Ok() || !loaded.file.Get(section, key, value)) return "<missing>";
        return value;
    }

  private:
    TempFolder folder_;
};
