/*
 * Holds what a simulated run produced against what it should have: the client's answer to a step,
 * the messages seen on the broker, the sort records of a safe report and the process's own
 * figures. Each check returns an empty text when it is satisfied, else a text about the first
 * mismatch it meets. Nothing is remembered here between calls; the tally of results per request
 * lives in the caller's `seen`, which must be passed again for repeats in different batches to add
 * up.
 */
#include "simulation/books_checks.h"

#include <fmt/core.h>

#include <algorithm>

#include "domain/money.h"
#include "support/service_fixture.h"
#include "usecases/safe_info_manager.h"

namespace books_sim {

namespace {

// Points into `sorts`, so the pointer holds only while that vector is left unchanged. The first
// record of the type wins; null means there is none.
const SortInfoTbl* findSort(const std::vector<SortInfoTbl>& sorts, int64_t type) {
    const auto it = std::find_if(sorts.begin(), sorts.end(),
                                 [type](const SortInfoTbl& s) { return s.SortType == type; });
    return it == sorts.end() ? nullptr : &*it;
}

// Counts 1, 0 and 5 become "[1 0 5]"; an empty table becomes "[]".
template <class Table>
std::string tableText(const Table& table) {
    std::string text;
    for (const auto count : table) text += (text.empty() ? "" : " ") + std::to_string(count);
    return "[" + text + "]";
}

// Compares position by position, so `in` and `out` must be at least as long as `net`. In 3 1 and
// out 1 4 require net 2 -3: a net may be negative.
template <class Table>
bool isDifference(const Table& net, const Table& in, const Table& out) {
    for (size_t i = 0; i < net.size(); ++i)
        if (net[i] != in[i] - out[i]) return false;
    return true;
}

std::string checkNet(const std::vector<SortInfoTbl>& sorts, int64_t netType, int64_t inType,
                     int64_t outType) {
    const SortInfoTbl* net = findSort(sorts, netType);
    const SortInfoTbl* in = findSort(sorts, inType);
    const SortInfoTbl* out = findSort(sorts, outType);
    if (!net || !in || !out)
        return fmt::format("the safe report lacks sort type {}, {} or {}", netType, inType,
                           outType);
    // The amount alone isn't enough, because different mixes of pieces can add up to the same
    // money; both count tables have to agree as well.
    if (net->Amount != in->Amount - out->Amount || !isDifference(net->CountTbl, in->CountTbl, out->CountTbl) ||
        !isDifference(net->ExCountTbl, in->ExCountTbl, out->ExCountTbl)) {
        return fmt::format(
            "sort type {} is not {} - {}: {} {} against {} {} and {} {}", netType, inType,
            outType, net->Amount, tableText(net->ExCountTbl), in->Amount,
            tableText(in->ExCountTbl), out->Amount, tableText(out->ExCountTbl));
    }
    return "";
}

}  // namespace

std::string CheckAnswer(const StepResult& step, const ArmedFault& fault) {
    if (!step.sentRequest) return "";
    if (!step.result) return "the client request got no result within 10 s";
    // An answer with no "result" field counts as a refusal, and one with no "errorCode" has an
    // empty code, which can't pass for KRMYE042 below.
    const bool ok = step.result->value("result", false);
    const std::string code = step.result->value("errorCode", "");
    switch (fault.expect) {
        case Expect::Anything:
        case Expect::AnyAnswer:
            return "";
        case Expect::RefusedWithCode:
            // Both parts are needed: the client must see a failure, and the device's own code must
            // arrive unchanged.
            if (!ok && code == fault.errorCode) return "";
            return "a device refusal " + fault.errorCode + " reached the client as " +
                   step.result->dump();
        case Expect::NoAnswerError:
            // When the device stays silent there is no device code to pass on, so a fixed code is
            // expected instead of the one in `fault`.
            if (!ok && code == "KRMYE042") return "";
            return "an unanswered device request reached the client as " + step.result->dump();
    }
    return "";
}

std::string CheckMessages(const std::vector<testing_support::TestMqttClient::Message>& messages,
                          std::map<std::string, int>& seen,
                          const std::map<std::string, int>& allowed) {
    const std::string prefix = testing_support::ServiceFixture::kMoneyPrefix;
    for (const auto& m : messages) {
        if (m.topic.rfind(prefix, 0) != 0) continue;
        const std::string name = m.topic.substr(prefix.size());
        // Parsing with exceptions off turns malformed text into a discarded value, which is not an
        // object and is skipped on the next line.
        const auto body = Json::parse(m.body, nullptr, false);
        if (!body.is_object()) continue;
        // Tested before the filter below, which would drop this topic because its name doesn't
        // start with "result_".
        if (name == "notice_status_cash" && body.value("errorCode", "") == "KRMYE100")
            return "a cash status reported a discrepancy (KRMYE100): " + m.body;
        if (name.rfind("result_", 0) != 0 || !body.contains("requestInfo") ||
            !body["requestInfo"].is_object())
            continue;
        const std::string id = body["requestInfo"].value("requestId", "");
        const auto most = allowed.find(id);
        // The result is counted before the comparison. A request not listed in `allowed` may have
        // one, so its second makes 2 > 1 and is reported; one allowed 2 is reported at its third.
        if (++seen[id] > (most == allowed.end() ? 1 : most->second))
            return "request " + id + " got one result too many on " + name;
    }
    return "";
}

std::string CheckCashOnHand(const std::vector<SortInfoTbl>& sorts, const CountTbl26& stock) {
    const SortInfoTbl* cash = findSort(sorts, kSortCashOnHand);
    if (!cash) return "the safe report has no cash on hand";
    // The expected amount is worked out from the unit's stock, so a report whose counts are right
    // but whose total is wrong still fails.
    if (cash->ExCountTbl == stock && cash->Amount == domain::Amount(stock)) return "";
    return fmt::format("cash on hand {} {} but the unit holds {} {}", cash->Amount,
                       tableText(cash->ExCountTbl), domain::Amount(stock), tableText(stock));
}

std::string CheckNets(const std::vector<SortInfoTbl>& sorts) {
    // Replenishment is looked at only once the transaction sorts agree, so a single text never
    // covers both.
    const std::string trade =
        checkNet(sorts, kSortTransactionNet, kSortTransactionIn, kSortTransactionOut);
    if (!trade.empty()) return trade;
    return checkNet(sorts, kSortReplenishmentNet, kSortReplenishmentIn, kSortReplenishmentOut);
}

std::string CheckProcess(const testing_support::ProcessStatus& first,
                         const testing_support::ProcessStatus& now, const ProcessBounds& bounds) {
    if (now.threads > bounds.maxThreads)
        return fmt::format("the service runs {} threads (at most {})", now.threads,
                           bounds.maxThreads);
    // Memory is limited by its growth since `first`, threads by an absolute number. With a growth
    // bound of 8000, going from 50000 to 58000 kB passes and 58001 fails; shrinking passes.
    if (now.residentKiB - first.residentKiB > bounds.maxResidentGrowthKiB)
        return fmt::format("the service grew from {} to {} kB resident (at most {} kB more)",
                           first.residentKiB, now.residentKiB, bounds.maxResidentGrowthKiB);
    return "";
}

}  // namespace books_sim
