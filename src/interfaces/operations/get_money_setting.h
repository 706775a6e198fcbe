#pragma once

// "request_get_moneysetting": answers the live money settings, all three parts. A part
// that was never registered is stamped with the current date and time in the live settings
// themselves, so later queries show the same stamp (the settings file gets it with the next
// registration).
//
// Threading: each request runs on its dispatch thread; the stamp and the copy are one step
// under the settings' lock.

#include <memory>

#include "domain/money_setting.h"
#include "interfaces/request_handler.h"
#include "usecases/cash_engine.h"

struct ResultGetMoneySetting {
    ResultEnvelope Envelope;
    ::MoneySetting MoneySetting;  // qualified: the member shares the type's name

    template <class V>
    void Fields(V& v) {
        Envelope.Fields(v);
        MoneySetting.Fields(v);
    }
};

class GetMoneySettingOperation : public RequestHandler {
  public:
    // The references must outlive the operation.
    GetMoneySettingOperation(MqttRepository& mqtt, LoggerRepository& logger,
                             SystemLogEvents& syslogMng, CashEngine& kormyHandler);

  private:
    void Handle(const KorContext& ctx, const std::string& body) override;

    CashEngine& kormyHandler_;
};

std::unique_ptr<GetMoneySettingOperation> NewRequestGetMoneySetting(MqttRepository& mqtt,
                                                                    LoggerRepository& logger,
                                                                    SystemLogEvents& syslogMng,
                                                                    CashEngine& kormyHandler);
