#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "domain/handler/logger_repository.h"
#include "domain/kor_context.h"
#include "pkg/file/ini_file.h"

// Writes values back into the settings file at run time.
//
// Threading: any thread may call any operation. One lock serialises the updates within the
// process, so each read-change-write of the file is one step and concurrent updates of
// different sections never undo each other. A call blocks for the file I/O (read, write,
// two fsyncs), never for anything else. Failures are logged, never reported to the caller.
class SettingsWriter {
  public:
    using SectionKeyValue = std::map<std::string, std::map<std::string, std::string>>;

    virtual ~SettingsWriter() = default;
    virtual void UpdateIni(const KorContext& ctx, const std::string& section,
                           const std::string& key, const std::string& data) = 0;
    // Sets every pair, then writes the file once.
    virtual void MultipleUpdateIni(const KorContext& ctx,
                                   const SectionKeyValue& sectionKeyValue) = 0;
};

class IniService : public SettingsWriter {
  public:
    // `settingsFolder` is the folder of the settings file, with or without a trailing "/".
    // `saveFault` is for tests: it fails or interrupts the file write at a chosen step.
    IniService(LoggerRepository& logger, const std::string& settingsFolder,
               file::IniFile::SaveFault saveFault = {});
    IniService(const IniService&) = delete;
    IniService& operator=(const IniService&) = delete;

    void UpdateIni(const KorContext& ctx, const std::string& section, const std::string& key,
                   const std::string& data) override;
    void MultipleUpdateIni(const KorContext& ctx, const SectionKeyValue& sectionKeyValue) override;

    const std::string& FilePath() const { return filePath_; }
    const std::string& FileName() const { return fileName_; }

  private:
    // False when a failure stopped the update (logged already).
    bool update(const KorContext& ctx, const SectionKeyValue& sectionKeyValue);

    LoggerRepository& logger_;
    std::string filePath_;  // the settings folder without the trailing "/"
    std::string fileName_;  // full path of "kor_money.ini"
    file::IniFile::SaveFault saveFault_;
    std::mutex mu_;
};

std::unique_ptr<SettingsWriter> NewIniService(LoggerRepository& logger,
                                              const std::string& settingsFolder);
