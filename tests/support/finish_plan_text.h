#pragma once

// A finishing plan as one short line, so the operations' decision tables read as tables:
// "report, supply; indata, exchange; amount after 1000 ms", "report; -; no amount" or
// "none".

#include <optional>
#include <string>
#include <vector>

#include "interfaces/operations/operation_finish.h"

namespace testing_support {

inline std::string FinishPlanText(const std::optional<FinishPlan>& plan) {
    if (!plan) return "none";
    auto joined = [](const std::vector<std::string>& parts) {
        std::string text;
        for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
        return text.empty() ? std::string("-") : text;
    };
    std::vector<std::string> reports;
    if (plan->safeReport == SafeReport::AwaitAnswer) reports.push_back("report");
    if (plan->safeReport == SafeReport::SendOnly) reports.push_back("report sent");
    if (plan->statusReport == StatusServiceReport::ChangeSupply) reports.push_back("supply");
    if (plan->statusReport == StatusServiceReport::Own) reports.push_back("own status report");
    const char* names[] = {"indata", "outdata", "exchange", "collect", "amount"};
    std::vector<std::string> notices;
    for (const MoneyNotice notice : plan->notices)
        notices.push_back(names[static_cast<int>(notice)]);
    const std::string amount = plan->amountNotice
                                   ? "amount after " + std::to_string(plan->pause.count()) + " ms"
                                   : "no amount";
    return joined(reports) + "; " + joined(notices) + "; " + amount;
}

}  // namespace testing_support
