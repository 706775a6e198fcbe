/*
 * Takes the process from settings to exit code: it loads the configuration, locks the settings
 * folder, opens the log, then builds the wait registry and both connections and hands them to
 * ServiceAssembly, whose Run blocks until the stop. The early exits return before a connection is
 * built. Declaration order is the lifetime rule here: later objects borrow references to earlier
 * ones and are destroyed first.
 */
#include "infrastructure/router.h"

#include <cstdio>

#include "config/config.h"
#include "domain/json_mapping.h"
#include "infrastructure/instance_lock.h"
#include "infrastructure/logger.h"
#include "infrastructure/mqtt_adapter.h"
#include "infrastructure/service_assembly.h"
#include "usecases/wait_manager.h"

namespace {

constexpr const char* kModuleName = "kor_money";
constexpr const char* kMainClientId = "kor_money";
constexpr const char* kSystemClientId = "kor_money_sys";
// sysexits' EX_CONFIG: a restart cannot help until someone mends the settings.
constexpr int kExitBadSettings = 78;

std::unique_ptr<LoggerRepository> newLogger(const config::SystemConfig& system) {
    return NewLogger(system.MaxLength, system.MaxRotation, system.LogStopInfo, system.LogStopTrace,
                     system.LogStopMqtt, system.LogStopDebug, system.LogStopMutex,
                     system.LogStopWarn, system.LogStopError, system.LogStopFatal,
                     system.LogStopSequence);
}

// Each bad value on standard error (what an operator or the journal sees) and in the log.
void refuseSettings(const std::vector<std::string>& refusals, LoggerRepository& logger) {
    for (const std::string& refusal : refusals) {
        std::fprintf(stderr, "kormy: %s\n", refusal.c_str());
        logger.Error("{}", refusal);
    }
    std::fputs("kormy: the settings hold values above that cannot be used; not starting\n", stderr);
    logger.Error("設定値不正の為、起動しません");
}

}  // namespace

int Router(StopLatch& stop, SignalWatch& signals) {
    const config::LoadedSettings settings =
        config::Initialize(kModuleName, [&stop] { return stop.IsReleased(); });
    const config::Configuration& config = settings.Config;

    // Declared before the logger and the connections, so it outlives them.
    InstanceLock instance;
    switch (instance.Acquire(settings.SettingsFolder)) {
        case InstanceLock::Result::Acquired:
            break;
        case InstanceLock::Result::HeldByAnotherCopy:
            // Standard error is the only outlet at this point: the logger is created after the
            // lock is held.
            std::fprintf(stderr,
                         "kormy: another copy already runs for the settings folder %s (lock %s)\n",
                         settings.SettingsFolder.c_str(), instance.Path().c_str());
            return 1;
        case InstanceLock::Result::Failed:
            // Without the lock nothing keeps a second copy off the same files.
            std::fprintf(stderr, "kormy: cannot lock %s: %s\n", instance.Path().c_str(),
                         instance.Error().c_str());
            return 1;
    }

    std::unique_ptr<LoggerRepository> logger = newLogger(config.SystemConf);
    signals.SetLogger(logger.get());
    logger->Info("Program Start");
    // Collected while no logger existed and written out now. Warnings and errors let the start go
    // on; only refusals end it.
    for (const auto& warning : settings.Warnings) logger->Warn("{}", warning);
    for (const auto& error : settings.Errors) logger->Error("{}", error);
    if (!settings.Refusals.empty()) {
        refuseSettings(settings.Refusals, *logger);
        // The logger dies with this function while the signal watch belongs to the caller, so its
        // pointer must be cleared before each return from here on.
        signals.SetLogger(nullptr);
        return kExitBadSettings;
    }
    logger->Info("config {}", json::Printed(config));

    // The registry exists before the connections so that their result filter can use it.
    std::unique_ptr<WaitManager> waits = NewWaitManager(*logger);
    {
        auto mqtt = NewMqttAdapter(*logger, config.MqttConf.TCP,
                                   static_cast<int>(config.MqttConf.Port), kMainClientId);
        auto sysMqtt = NewMqttAdapter(*logger, config.MqttConf.TCP,
                                      static_cast<int>(config.MqttConf.Port), kSystemClientId);
        // Destroyed at the end of this block before the connections it refers to, and all three
        // before the end is logged; the registry and the logger outlive them.
        ServiceAssembly controller(settings, *logger, *mqtt, *sysMqtt, *waits, stop);
        controller.Run();
    }
    logger->Info("Program End");
    signals.SetLogger(nullptr);
    return 0;
}
