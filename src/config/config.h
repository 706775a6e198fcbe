#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "domain/aggregate_data.h"
#include "domain/json_mapping.h"
#include "domain/money_setting.h"
#include "pkg/file/ini_file.h"

namespace config {

struct MqttConfig {
    std::string TCP;  // broker host
    int64_t Port = 0;

    template <class V>
    void Fields(V& v) {
        v("TCP", TCP);
        v("port", Port);
    }
};

struct SystemConfig {
    int64_t MaxLength = 0;  // bytes of a log file before it rotates
    int64_t MaxRotation = 0;
    int64_t StartUpStatus = 0;
    bool LogStopInfo = false;
    bool LogStopTrace = false;
    bool LogStopMqtt = false;
    bool LogStopDebug = false;
    bool LogStopMutex = false;
    bool LogStopWarn = false;
    bool LogStopError = false;
    bool LogStopFatal = false;
    bool LogStopSequence = false;  // never read from the file

    template <class V>
    void Fields(V& v) {
        v("maxLength", MaxLength);
        v("maxRotation", MaxRotation);
        v("startUpStatus", StartUpStatus);
        v("logStopInfo", LogStopInfo);
        v("logStopTrace", LogStopTrace);
        v("logStopMqtt", LogStopMqtt);
        v("logStopDebug", LogStopDebug);
        v("logStopMutex", LogStopMutex);
        v("logStopWarn", LogStopWarn);
        v("logStopError", LogStopError);
        v("logStopFatal", LogStopFatal);
        v("logStopSequence", LogStopSequence);
    }
};

// Header values of the service's own requests.
struct ReqInfoConfig {
    std::string ProcessID;  // process id as "%08x"
    std::string PcId;       // first address of the terminal

    template <class V>
    void Fields(V& v) {
        v("processID", ProcessID);
        v("pcId", PcId);
    }
};

struct ProInfoConfig {
    bool SupplyReceipt = false;
    int64_t SalesCompleteCount = 0;
    int64_t CollectCount = 0;
    int64_t MaintenanceModeStatus = 0;

    template <class V>
    void Fields(V& v) {
        v("supplyReceipt", SupplyReceipt);
        v("salesCompleteCount", SalesCompleteCount);
        v("collectCount", CollectCount);
        v("maintenanceModeStatus", MaintenanceModeStatus);
    }
};

// Whether the excess checks count coins, respectively bills, in the overflow box.
struct OverFlowBoxTypeConfig {
    bool CoinOverFlowBoxType = false;
    bool BillOverFlowBoxType = false;

    template <class V>
    void Fields(V& v) {
        v("coinOverFlowBoxType", CoinOverFlowBoxType);
        v("billOverFlowBoxType", BillOverFlowBoxType);
    }
};

// The settings, read once at start-up; every component keeps its own copy.
struct Configuration {
    MqttConfig MqttConf;
    SystemConfig SystemConf;
    ReqInfoConfig ReqInfo;
    ProInfoConfig ProInfo;
    ::MoneySetting MoneySetting;
    std::map<int64_t, AggregateSafeInfo> AggregateData;  // by mode: 1 and 100
    int64_t TermNo = 0;
    OverFlowBoxTypeConfig OverFlowBoxType;

    // Printing only (json::GoString); the settings are never sent as JSON.
    template <class V>
    void Fields(V& v) {
        v("mqttConf", MqttConf);
        v("systemConf", SystemConf);
        v("reqInfo", ReqInfo);
        v("proInfo", ProInfo);
        v("moneySetting", MoneySetting);
        v("aggregateData", AggregateData);
        v("termNo", TermNo);
        v("overFlowBoxType", OverFlowBoxType);
    }
};

// The logger does not exist yet while the settings load: what went wrong waits here.
struct LoadedSettings {
    Configuration Config;
    std::string SettingsFolder;         // with a trailing "/"
    std::vector<std::string> Warnings;  // for the log at warning level
    std::vector<std::string> Errors;    // for the log at error level
    // Values the service must not start on, each naming its file and line.
    std::vector<std::string> Refusals;
};

// One log text per skipped line of the file at `path`, naming the file and the line, and
// one for the lines beyond those reported in detail.
std::vector<std::string> SkippedLineMessages(const std::string& path,
                                             const file::IniFile::ParseResult& loaded);

// Folder of the settings files, with a trailing "/": "<norvaPath>/ini/" when norvaPath is
// not empty and that folder exists, else the program's folder `programFolder`.
std::string SettingsFolder(std::string_view norvaPath, std::string_view programFolder);

// Reads "<folder><moduleName>.ini" and "<folder>kor_controller.ini". Every key that the
// file lacks takes its default, also when the file is missing (a warning says so) or
// cannot be read (an error says so); a skipped line costs only its own key (an error names
// it). A value that is there but unreadable or out of range is refused where a guess could
// mislead the service (the broker port, the start switch, the counters, the maintenance
// state, the terminal id), else its default is used with a warning. `localAddresses` stands
// in for an empty "PROGRAM" "IpAddrTbl".
LoadedSettings LoadConfiguration(const std::string& folder, std::string_view moduleName,
                                 const std::vector<std::string>& localAddresses);

// The start-up loader: settings folder from NORVAPATH or the program's folder, local
// addresses from the interfaces (retried until listed or `stopping` says so). Never fails;
// the caller does not start the service on Refusals. Runs before any other thread exists.
LoadedSettings Initialize(std::string_view moduleName, const std::function<bool()>& stopping = {});

}  // namespace config
