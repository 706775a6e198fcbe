#pragma once

// What the tests of a client operation stand on: the real engine and safe inventory, the
// cash-control link a stub that records what would be sent, a data service that never
// answers (a short time-out), a status service that records the change-supply requests and
// answers or not as told, and the real finishing chain over them.

#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "interfaces/links/data_service_link.h"
#include "interfaces/links/status_service_link.h"
#include "interfaces/operations/operation_finish.h"
#include "support/engine_fixture.h"
#include "support/fake_mqtt.h"
#include "support/stub_cash_control_requests.h"
#include "support/timing.h"
#include "usecases/change_status.h"
#include "usecases/syslog_manager.h"
#include "usecases/unit_admission.h"

class FakeStatusServiceRequests : public StatusServiceRequests {
  public:
    void Start() override {}
    void Stop() override {}
    bool SendRequestChangeSupply(const KorContext&, const RequestChangeSupply& r) override {
        std::lock_guard lock(mutex_);
        supplies_.push_back(r);
        return answers;
    }
    bool SendRequestChangePayment(const KorContext&, const RequestChangePayment&) override {
        return answers;
    }
    bool SendRequestChangeStaffOperation(const KorContext&,
                                         const RequestChangeStaffOperation&) override {
        return answers;
    }
    std::vector<RequestChangeSupply> Supplies() const {
        std::lock_guard lock(mutex_);
        return supplies_;
    }

    // False: the status service stays silent (the send times out).
    bool answers = false;

  private:
    mutable std::mutex mutex_;
    std::vector<RequestChangeSupply> supplies_;
};

class OperationFixture : public EngineFixture {
  protected:
    using Json = nlohmann::json;

    static Json header(const std::string& requestId) {
        return {{"processId", "P"}, {"pcId", "C"}, {"requestId", requestId}};
    }
    // The bodies published on `topic`, in order.
    std::vector<Json> published(const std::string& topic) const {
        std::vector<Json> out;
        for (const auto& m : mqtt.Published())
            if (m.topic == topic) out.push_back(Json::parse(m.body));
        return out;
    }

    FakeMqtt mqtt;
    std::unique_ptr<SystemLogEvents> syslog = NewSyslogManager(mqtt);
    WaitManager waits{logger};
    OperationRegistry operations;
    DataServiceLink kordt{mqtt, logger, operations, engine, waits, 100};
    StubCashControlRequests link;
    UnitAdmission admission{logger};
    FakeStatusServiceRequests status;
    ChangeStatus changeStatus{logger, safe, store, engine};
    OperationFinish finish{kordt, status, changeStatus, engine};
};

class IntakeOperationFixture : public OperationFixture {
  protected:
    // Until `count` change-supply requests went out.
    bool waitSupplies(std::size_t count) {
        return testing_support::Eventually([&] { return status.Supplies().size() >= count; });
    }
};
