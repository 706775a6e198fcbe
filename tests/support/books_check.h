#pragma once

// The service's books against the simulated unit, for end-to-end tests: cash on hand in the
// last safe report the service sent to the data service equals the unit's stock, and no cash
// status so far carried the discrepancy error.

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "domain/money.h"
#include "support/service_fixture.h"
#include "usecases/safe_info_manager.h"

namespace testing_support {

inline void ExpectBooksMatchTheUnit(ServiceFixture& f) {
    const std::vector<SortInfoTbl> sorts = f.Sim().LastReportedSortInfo();
    const auto cashOnHand = std::find_if(sorts.begin(), sorts.end(), [](const SortInfoTbl& s) {
        return s.SortType == kSortCashOnHand;
    });
    ASSERT_NE(cashOnHand, sorts.end()) << f.Diagnostics();
    EXPECT_EQ(cashOnHand->ExCountTbl, f.Sim().Stock()) << f.Diagnostics();
    EXPECT_EQ(cashOnHand->Amount, domain::Amount(f.Sim().Stock()));
    for (const auto& m : f.Observer().Messages()) {
        if (m.topic != std::string(ServiceFixture::kMoneyPrefix) + "notice_status_cash") continue;
        EXPECT_NE(nlohmann::json::parse(m.body).value("errorCode", ""), "KRMYE100") << m.body;
    }
}

}  // namespace testing_support
