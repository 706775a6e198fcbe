#pragma once

// "request_register_moneysetting": replaces the parts of the money settings the request
// carries, stamps them with the current date and time, writes all three parts into the
// settings file and answers; then the cash status is judged again with the new limits.
//
// Threading: each request runs on its dispatch thread. The merge, the engine's settings and
// the settings-file write are one step under the settings' lock, so overlapping
// registrations apply one after the other and the file holds the later one.

#include <memory>

#include "interfaces/request_handler.h"
#include "usecases/cash_engine.h"
#include "usecases/ini_service.h"
#include "usecases/money_setting_changes.h"

// A missing or null part leaves that part as it is.
struct RequestRegisterMoneySetting {
    ::RequestInfo RequestInfo;  // qualified: the member shares the type's name
    MoneySettingParts Parts;

    template <class V>
    void Fields(V& v) {
        v("requestInfo", RequestInfo);
        v("changeReserveCount", Parts.ChangeReserveCount);
        v("changeShortageCount", Parts.ChangeShortageCount);
        v("excessChangeCount", Parts.ExcessChangeCount);
    }
};

class RegisterMoneySettingOperation : public RequestHandler {
  public:
    // The references must outlive the operation.
    RegisterMoneySettingOperation(MqttRepository& mqtt, LoggerRepository& logger,
                                  SystemLogEvents& syslogMng, CashEngine& kormyHandler,
                                  SettingsWriter& iniService);

  private:
    void Handle(const KorContext& ctx, const std::string& body) override;

    CashEngine& kormyHandler_;
    SettingsWriter& iniService_;
};

std::unique_ptr<RegisterMoneySettingOperation> NewRequestRegisterMoneySetting(
    MqttRepository& mqtt, LoggerRepository& logger, SystemLogEvents& syslogMng,
    CashEngine& kormyHandler, SettingsWriter& iniService);
