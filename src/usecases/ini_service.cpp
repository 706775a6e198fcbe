/*
 * Changes values in the settings file by loading it, setting the pairs in memory and saving it
 * whole. Both public methods go through update, which holds the lock from load to save. Their END
 * trace is written only when update returns true, so a START without an END marks an update that
 * was stopped, with the cause in the error log.
 */
#include "usecases/ini_service.h"

#include "config/config.h"
#include "domain/json_mapping.h"
#include "pkg/file/ini_file.h"

namespace {

// A lone "/" is kept, so the root folder does not become an empty path.
std::string withoutSlash(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

}  // namespace

// fileName_ is built from filePath_, which therefore has to stay declared before it. The folder
// "/data/" gives "/data/kor_money.ini", and "/" gives "/kor_money.ini" without a doubled slash.
IniService::IniService(LoggerRepository& logger, const std::string& settingsFolder,
                       file::IniFile::SaveFault saveFault)
    : logger_(logger),
      filePath_(withoutSlash(settingsFolder)),
      fileName_((filePath_ == "/" ? filePath_ : filePath_ + "/") + "kor_money.ini"),
      saveFault_(std::move(saveFault)) {}

std::unique_ptr<SettingsWriter> NewIniService(LoggerRepository& logger,
                                              const std::string& settingsFolder) {
    return std::make_unique<IniService>(logger, settingsFolder);
}

void IniService::UpdateIni(const KorContext& ctx, const std::string& section,
                           const std::string& key, const std::string& data) {
    const std::string& id = ctx.GetUniqueKey();
    logger_.Trace("【{}】START:NewIniService UpdateIni section={}, key={}, data={}", id, section,
                  key, data);
    if (update(ctx, {{section, {{key, data}}}}))
        logger_.Trace("【{}】END:NewIniService UpdateIni", id);
}

void IniService::MultipleUpdateIni(const KorContext& ctx, const SectionKeyValue& sectionKeyValue) {
    const std::string& id = ctx.GetUniqueKey();
    logger_.Trace("【{}】START:NewIniService MultipleUpdateIni sectionKeyValue={}", id,
                  json::Printed(sectionKeyValue));
    if (update(ctx, sectionKeyValue))
        logger_.Trace("【{}】END:NewIniService MultipleUpdateIni", id);
}

bool IniService::update(const KorContext& ctx, const SectionKeyValue& sectionKeyValue) {
    const std::string& id = ctx.GetUniqueKey();
    std::lock_guard lock(mu_);
    file::IniFile::ParseResult loaded = file::IniFile::Load(fileName_);
    // No file: the values are lost, and the operator must know.
    if (loaded.missing) {
        // Returning true here lets the caller write its END trace although nothing was saved.
        logger_.Error("【{}】- iniファイルが存在しない為、書き込みません file={}", id, fileName_);
        return true;
    }
    if (!loaded.Ok()) {
        logger_.Error("【{}】- iniファイル取得失敗 err={}", id, loaded.error);
        return false;
    }
    // Skipped lines are written back as they are; the operator still has to mend them.
    for (const std::string& message : config::SkippedLineMessages(fileName_, loaded))
        logger_.Error("【{}】- {}", id, message);
    file::IniFile& ini = loaded.file;
    // A file without its log size is taken as damaged; writing it back would make the
    // damage permanent.
    std::string maxLength;
    // Checked before the first Set, so a damaged file is left untouched.
    if (!ini.Get("SYSTEM", "MaxLength", maxLength) || maxLength.empty()) {
        logger_.Error("【{}】- iniファイルデータ存在チェックデータが空の為、停止しました。", id);
        return false;
    }
    for (const auto& [section, values] : sectionKeyValue) {
        for (const auto& [key, value] : values) {
            // Changes only the loaded copy. If one pair is refused, the return comes before Save
            // and none of the pairs reach the file.
            if (!ini.Set(section, key, value)) {
                logger_.Error("【{}】- iniファイル書き込み失敗 err=cannot write section={} key={}",
                              id, section, key);
                return false;
            }
        }
    }
    // Save reports success by an empty string; a text is the reason for the failure.
    if (std::string error = ini.Save(fileName_, saveFault_); !error.empty()) {
        logger_.Error("【{}】- iniファイル書き込み失敗 err={}", id, error);
        return false;
    }
    return true;
}
