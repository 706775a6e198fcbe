/*
 * Builds the service's start-up settings from two INI files, the environment and the local
 * addresses. Initialize chooses the folder, then LoadConfiguration passes one SettingsReader over
 * the main file to a read function per group of settings. File-level messages go straight into the
 * result's Warnings and Errors, while problems with single values collect in a SettingsProblems
 * that addProblems moves over after the last read. Nothing is logged here and a refused value does
 * not stop the loading, so the caller has to act on the lists.
 */
#include "config/config.h"

#include <fmt/core.h>
#include <unistd.h>

#include <cstdlib>
#include <limits>

#include "config/settings_reader.h"
#include "pkg/file/file.h"
#include "pkg/file/ini_file.h"
#include "pkg/pc/pc.h"

namespace config {

namespace {

constexpr int64_t kDefaultPort = 1883;
constexpr int64_t kDefaultMaxLength = 4194304;
constexpr int64_t kDefaultMaxRotation = 16;
// Each mode names a section, AggregateData_1 or AggregateData_100, and is also the key of its
// entry in the map.
constexpr int64_t kAggregateModes[] = {1, 100};
constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();

// A port outside TCP's range can never connect, and guessing another would put the service
// on some other installation's broker, where its client ids knock that service off.
constexpr IntegerRange kPortRange{1, 65535};
constexpr IntegerRange kMaxLengthRange{1, kInt64Max};
constexpr IntegerRange kMaxRotationRange{0, kInt64Max};
// Counters and the maintenance state are the service's own books: a guess would falsify them.
constexpr IntegerRange kCounterRange{0, kInt64Max};
constexpr IntegerRange kMaintenanceStateRange{0, 4};
// The largest id has no successor terminal number.
constexpr IntegerRange kTermIdRange{0, kInt64Max - 1};

// Appends, so messages already in `loaded` stay in front. The problems come by value so that the
// caller can give them up with std::move.
void addProblems(SettingsProblems problems, LoadedSettings& loaded) {
    for (std::string& warning : problems.warnings) loaded.Warnings.push_back(std::move(warning));
    for (std::string& refusal : problems.refusals) loaded.Refusals.push_back(std::move(refusal));
}

// "conf" becomes "conf/" and "conf/" stays as it is. An empty folder would become "/", the file
// system root, which is why SettingsFolder handles an empty program folder itself.
std::string withSlash(std::string folder) {
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

// A missing or unreadable file reads as an empty one, so that every key takes its default.
file::IniFile loadSettingsFile(const std::string& path, LoadedSettings& loaded) {
    file::IniFile::ParseResult result = file::IniFile::Load(path);
    // Tested ahead of Ok() so that an absent file gives a warning, while one that exists but
    // cannot be loaded gives an error.
    if (result.missing) {
        loaded.Warnings.push_back(
            fmt::format("iniファイルが存在しない為、既定値で動作します file={}", path));
        return {};
    }
    if (!result.Ok()) {
        loaded.Errors.push_back(fmt::format("iniファイル取得失敗 既定値で動作します file={} err={}",
                                            path, result.error));
        return {};
    }
    for (std::string& message : SkippedLineMessages(path, result))
        loaded.Errors.push_back(std::move(message));
    // A member of a local is not moved implicitly on return; without std::move the parsed file
    // would be copied.
    return std::move(result.file);
}

void readMqtt(const SettingsReader& reader, MqttConfig& mqtt) {
    mqtt.TCP = reader.Text("MQTT", "Server");
    // Text gives "" for a missing key and for an empty value alike, so both end up here.
    if (mqtt.TCP.empty()) mqtt.TCP = "localhost";
    // A port of 70000 adds a refusal and still returns 1883, so the field alone does not show that
    // the file was wrong.
    mqtt.Port = reader.RequiredInteger("MQTT", "Port", kDefaultPort, kPortRange);
}

void readSystem(const SettingsReader& reader, SystemConfig& system) {
    // Log sizes only shape the log: their defaults may stand in for a bad value.
    system.MaxLength = reader.Integer("SYSTEM", "MaxLength", kDefaultMaxLength, kMaxLengthRange);
    system.MaxRotation =
        reader.Integer("SYSTEM", "MaxRotation", kDefaultMaxRotation, kMaxRotationRange);
    // Any integer is a valid switch (0 starts serving); a typo must not start a stopped service.
    system.StartUpStatus = reader.RequiredInteger("SYSTEM", "StartupStatus", 0, IntegerRange{});
    // A missing or unreadable switch reads as false; only the unreadable one adds a warning, and
    // neither blocks the start.
    system.LogStopInfo = reader.Boolean("SYSTEM", "LogStopInfo", false);
    system.LogStopTrace = reader.Boolean("SYSTEM", "LogStopTrace", false);
    system.LogStopMqtt = reader.Boolean("SYSTEM", "LogStopMqtt", false);
    system.LogStopDebug = reader.Boolean("SYSTEM", "LogStopDebug", false);
    system.LogStopMutex = reader.Boolean("SYSTEM", "LogStopMutex", false);
    system.LogStopWarn = reader.Boolean("SYSTEM", "LogStopWarn", false);
    system.LogStopError = reader.Boolean("SYSTEM", "LogStopError", false);
    system.LogStopFatal = reader.Boolean("SYSTEM", "LogStopFatal", false);
    system.LogStopSequence = false;
}

// Blanks and tabs around a piece go, and pieces left empty are dropped: "a , ,b" gives "a" and
// "b". The results are copies, so `list` may view a temporary, as it does in readReqInfo.
std::vector<std::string> splitAddresses(std::string_view list) {
    std::vector<std::string> addresses;
    while (!list.empty()) {
        const auto comma = list.find(',');
        // Without a comma `comma` is npos and substr takes all that is left, so the last piece
        // needs no special case.
        std::string_view piece = list.substr(0, comma);
        while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t'))
            piece.remove_prefix(1);
        while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t'))
            piece.remove_suffix(1);
        if (!piece.empty()) addresses.emplace_back(piece);
        // Must come before the remove_prefix below: npos + 1 wraps to 0, nothing would be removed
        // and the loop would not end.
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return addresses;
}

void readReqInfo(const SettingsReader& reader, const std::vector<std::string>& localAddresses,
                 ReqInfoConfig& reqInfo) {
    // Zero-padded to eight hexadecimal digits: process id 4660 becomes "00001234".
    reqInfo.ProcessID = fmt::format("{:08x}", static_cast<unsigned>(::getpid()));
    std::vector<std::string> addresses = splitAddresses(reader.Text("PROGRAM", "IpAddrTbl"));
    // A list of separators only names no address: the header still needs one.
    if (addresses.empty()) addresses = localAddresses;
    // Only the first address counts, so the order of the list matters. With no address at all the
    // id stays empty, because front() on an empty vector is undefined.
    reqInfo.PcId = addresses.empty() ? std::string() : addresses.front();
}

void readProgram(const SettingsReader& reader, ProInfoConfig& proInfo) {
    // The key is part of the file format as spelled here; renaming it would silently turn a stored
    // value into the default.
    proInfo.SupplyReceipt = reader.Boolean("PROGRAM", "Suplly_Recipt", false);
    proInfo.SalesCompleteCount =
        reader.RequiredInteger("PROGRAM", "SalesCompleteCount", 0, kCounterRange);
    proInfo.CollectCount = reader.RequiredInteger("PROGRAM", "CollectCount", 0, kCounterRange);
    proInfo.MaintenanceModeStatus =
        reader.RequiredInteger("PROGRAM", "MaintenanceModeStatus", 0, kMaintenanceStateRange);
}

// Mode 100 reads section "AggregateData_100". A missing list comes back as 26 zeros, so a file
// without the section gives a complete, zeroed record.
AggregateSafeInfo readAggregate(const SettingsReader& reader, int64_t mode) {
    const std::string section = fmt::format("AggregateData_{}", mode);
    AggregateSafeInfo info;
    info.BeforeAmountCountTbl = reader.CountList(section, "BeforeAmountCountTbl");
    info.BeforeReplenishCountTbl = reader.CountList(section, "BeforeReplenishCountTbl");
    info.ReplenishCountTbl = reader.CountList(section, "RepelenishCountTbl");
    info.BeforeCollectCountTbl = reader.CountList(section, "BeforeCollectCountTbl");
    info.CollectCountTbl = reader.CountList(section, "CollectCountTbl");
    info.AfterAmountCountTbl = reader.CountList(section, "AfterAmountCountTbl");
    info.SalesCollectCountTbl = reader.CountList(section, "SalesCollectCountTbl");
    return info;
}

// Decodes one stored part; a damaged value keeps what decoded and is reported.
template <class Part>
void decodeMoneyPart(const std::string& value, const char* key, Part& part,
                     std::vector<std::string>& warnings) {
    // Returning early leaves `part` untouched, which lets readMoneySetting put defaults in before
    // the call.
    if (value.empty()) return;
    const json::DecodeResult result = json::Decode(value, part);
    if (!result.Ok())
        warnings.push_back(fmt::format("MoneySetting {} 読込失敗 err={}", key, result.error));
}

void readMoneySetting(const SettingsReader& reader, MoneySetting& setting,
                      std::vector<std::string>& warnings) {
    decodeMoneyPart(reader.Text("MoneySetting", "ChangeReserveCount"), "ChangeReserveCount",
                    setting.ChangeReserveCount, warnings);
    const std::string shortage = reader.Text("MoneySetting", "ChangeShortageCount");
    // The defaults go in only for an empty value. A damaged one is decoded onto the initial values
    // instead, so defaults and stored numbers do not mix.
    if (shortage.empty()) setting.ChangeShortageCount = DefaultChangeShortageCount();
    decodeMoneyPart(shortage, "ChangeShortageCount", setting.ChangeShortageCount, warnings);
    const std::string excess = reader.Text("MoneySetting", "ExcessChangeCount");
    if (excess.empty()) setting.ExcessChangeCount = DefaultExcessChangeCount();
    decodeMoneyPart(excess, "ExcessChangeCount", setting.ExcessChangeCount, warnings);
}

// A missing terminal file is normal on a test bench; anything else wrong with it is not.
int64_t readTermNo(const std::string& path, LoadedSettings& loaded) {
    const file::IniFile::ParseResult terminal = file::IniFile::Load(path);
    if (!terminal.Ok()) {
        if (!terminal.missing)
            loaded.Errors.push_back(
                fmt::format("iniファイル取得失敗 file={} err={}", path, terminal.error));
        return 1;
    }
    for (std::string& message : SkippedLineMessages(path, terminal))
        loaded.Errors.push_back(std::move(message));
    // A separate collection and reader, because a reader is bound to one file and its messages
    // must carry this path.
    SettingsProblems problems;
    const int64_t termId = SettingsReader(terminal.file, path, problems)
                               .RequiredInteger("TERMINFO", "TermId", 0, kTermIdRange);
    addProblems(std::move(problems), loaded);
    return termId + 1;
}

}  // namespace

std::vector<std::string> SkippedLineMessages(const std::string& path,
                                             const file::IniFile::ParseResult& loaded) {
    std::vector<std::string> messages;
    for (const file::IniFile::SkippedLine& line : loaded.skipped) {
        messages.push_back(fmt::format("iniファイル不正行を無視します file={} line={} err={}", path,
                                       line.number, line.reason));
    }
    // `skipped` holds the lines reported in detail and skippedCount the total: 25 skipped with 20
    // listed adds one message for the other 5. The comparison also keeps the unsigned subtraction
    // from wrapping.
    if (loaded.skippedCount > loaded.skipped.size()) {
        messages.push_back(fmt::format("iniファイル不正行 他{}行を無視します file={}",
                                       loaded.skippedCount - loaded.skipped.size(), path));
    }
    return messages;
}

std::string SettingsFolder(std::string_view norvaPath, std::string_view programFolder) {
    if (!norvaPath.empty()) {
        // "base" and "base/" both give "base/ini". If that folder does not exist, the program's
        // folder is used without a message.
        const std::string iniFolder = withSlash(std::string(norvaPath)) + "ini";
        if (file::FolderExists(iniFolder)) return iniFolder + "/";
    }
    if (programFolder.empty()) return "./";
    return withSlash(std::string(programFolder));
}

LoadedSettings LoadConfiguration(const std::string& folder, std::string_view moduleName,
                                 const std::vector<std::string>& localAddresses) {
    LoadedSettings loaded;
    loaded.SettingsFolder = withSlash(folder);
    Configuration& config = loaded.Config;
    const std::string path = fmt::format("{}{}.ini", loaded.SettingsFolder, moduleName);
    const file::IniFile ini = loadSettingsFile(path, loaded);
    SettingsProblems problems;
    // The reader keeps references to `ini` and `problems`, so both are declared before it and must
    // outlive it.
    const SettingsReader reader(ini, path, problems);

    readMqtt(reader, config.MqttConf);
    readSystem(reader, config.SystemConf);
    readReqInfo(reader, localAddresses, config.ReqInfo);
    readProgram(reader, config.ProInfo);
    // Both entries are created even when the file is missing, so a lookup by either mode finds a
    // table.
    for (int64_t mode : kAggregateModes) config.AggregateData[mode] = readAggregate(reader, mode);
    // Decoding happens outside the reader, so its warnings go directly into the result, ahead of
    // those still waiting in `problems`.
    readMoneySetting(reader, config.MoneySetting, loaded.Warnings);
    config.OverFlowBoxType.CoinOverFlowBoxType =
        reader.Boolean("ORVERFLOWBOXTYPE", "CoinOverFlowBox", true);
    config.OverFlowBoxType.BillOverFlowBoxType =
        reader.Boolean("ORVERFLOWBOXTYPE", "BillOverFlowBox", false);

    // Has to follow the last use of `reader`: a problem it records after this move would not reach
    // the result.
    addProblems(std::move(problems), loaded);
    config.TermNo = readTermNo(loaded.SettingsFolder + "kor_controller.ini", loaded);
    return loaded;
}

LoadedSettings Initialize(std::string_view moduleName, const std::function<bool()>& stopping) {
    const pc::LocalIpAddrInfo local = pc::GetLocalIpAddrInfo(stopping);
    const char* norvaPath = std::getenv("NORVAPATH");
    // getenv returns null for an unset variable, and a string_view must not be built from null.
    // Unset and empty are thus treated alike.
    const std::string folder =
        SettingsFolder(norvaPath != nullptr ? norvaPath : "", file::GetCurrentDir());
    return LoadConfiguration(folder, moduleName, local.Addresses);
}

}  // namespace config
