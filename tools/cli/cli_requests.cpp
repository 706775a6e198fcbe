/*
 * Turns a parsed command line into one Call, or into the text of a usage error. BuildCall makes a
 * Builder, whose Build picks a member function by the first word; that function checks the words
 * and flags, fills a request record with the caller's header, encodes it as JSON and names the
 * operation that the topics are built from. A mistake found at any depth is thrown as UsageError
 * and caught in BuildCall. The remembered ids are only read here: keep, release and details in the
 * Call say what should happen to them after a successful result.
 */
#include "cli/cli_requests.h"

#include <charconv>
#include <functional>
#include <map>

#include "domain/client_requests.h"
#include "domain/json_mapping.h"
#include "domain/maintenance_mode_request.h"
#include "domain/service_messages.h"
#include "domain/topics.h"
#include "interfaces/operations/coin_cassette_control.h"
#include "interfaces/operations/intake_messages.h"
#include "interfaces/operations/money_exchange.h"
#include "interfaces/operations/print_report.h"
#include "interfaces/operations/register_money_setting.h"
#include "interfaces/operations/reverse_exchange_calculation.h"
#include "interfaces/operations/scrutiny.h"
#include "interfaces/operations/set_amount.h"
#include "interfaces/operations/status_cash.h"
#include "sim/sim_commands.h"

namespace cli {

namespace {

using namespace std::chrono_literals;

// An exchange's plan: the cash-control table, main stock 10000 .. 1, then spare 500 .. 1.
constexpr std::size_t kPlanCounts = 16;

// Thrown only inside this file, for a usage error; BuildCall turns it into its result.
struct UsageError {
    std::string text;
};

// Being noreturn lets step and named end in a call to it without a return value, and lets callers
// go on as if the check had passed.
[[noreturn]] void fail(std::string text) {
    throw UsageError{std::move(text)};
}

// Accepts a whole decimal int64_t and nothing around it: "12 ", "+12" and "1e3" fail, because
// parsing must stop exactly at the end of the text. A number too large for int64_t sets ec and
// fails with the same message.
int64_t wholeNumber(const std::string& text, const std::string& what) {
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        fail(what + " must be a whole number, not \"" + text + "\"");
    return value;
}

// "a,b,c" into the first entries of a table of N; the rest stay 0.
template <std::size_t N>
std::array<int64_t, N> countList(const std::string& text, const std::string& what) {
    std::array<int64_t, N> table{};
    std::size_t index = 0;
    std::size_t start = 0;
    // With <=, an empty piece still gets a turn and is refused by wholeNumber, so "", "1,,2" and
    // "1," are errors and not silent zeros. For "3,40" start goes 0, 2, 5; 5 is past the size of 4
    // and ends the loop with 3 and 40 in the first two entries.
    while (start <= text.size()) {
        // The last piece has no comma after it: find gives npos, and min brings that back to the
        // end of the text.
        const std::size_t comma = std::min(text.find(',', start), text.size());
        // Checked before the write, so piece N + 1 ends in a usage error and never lands past the
        // table.
        if (index == N) fail(what + " takes at most " + std::to_string(N) + " counts");
        table[index++] = wholeNumber(text.substr(start, comma - start), what);
        start = comma + 1;
    }
    return table;
}

// Exactly N comma-separated counts.
template <std::size_t N>
std::array<int64_t, N> exactCounts(const std::string& text, const std::string& what) {
    // Fifteen commas mean 16 counts. The number is compared before countList runs, since countList
    // would fill a short list up with zeros and the missing entries would go unnoticed.
    const std::size_t given = static_cast<std::size_t>(std::count(text.begin(), text.end(), ',')) + 1;
    if (given != N)
        fail(what + " takes exactly " + std::to_string(N) +
             " counts (main 10000 .. 1, spare 500 .. 1), not " + std::to_string(given));
    return countList<N>(text, what);
}

// A name from `names`, or its number.
int64_t named(const std::string& text, const std::map<std::string, int64_t>& names,
              const std::string& what) {
    const auto it = names.find(text);
    if (it != names.end()) return it->second;
    // Only a leading digit leads to the number parser; "-1" or a misspelt name gets the list of
    // known names, which comes out in alphabetical order because the map is sorted.
    if (!text.empty() && (std::isdigit(static_cast<unsigned char>(text[0])) != 0))
        return wholeNumber(text, what);
    std::string known;
    for (const auto& [name, value] : names) known += (known.empty() ? "" : ", ") + name;
    fail(what + " is one of " + known + " (or a number), not \"" + text + "\"");
}

// Holds references, not copies, so the command line, the ids and the header must outlive it.
// BuildCall uses one Builder for one Build.
class Builder {
  public:
    Builder(const CommandLine& line, const OpenIds& ids, const RequestInfo& header)
        : line_(line), ids_(ids), header_(header) {}

    Call Build() {
        using Step = Call (Builder::*)();
        // A new subcommand needs an entry here and a member function with this signature, taking
        // no arguments and returning a Call. The table is static and so built once; it holds
        // member pointers, which is why the object is supplied only at the call below.
        static const std::map<std::string, Step> steps = {
            {"status", &Builder::status},
            {"pay", &Builder::pay},
            {"out", &Builder::out},
            {"exchange", &Builder::exchange},
            {"replenish", &Builder::replenish},
            {"init", &Builder::init},
            {"collect", &Builder::collect},
            {"set-amount", &Builder::setAmount},
            {"cassette", &Builder::cassette},
            {"safe", &Builder::safe},
            {"amount", &Builder::amount},
            {"sales", &Builder::sales},
            {"clear", &Builder::clear},
            {"reverse-exchange", &Builder::reverseExchange},
            {"report", &Builder::report},
            {"settings", &Builder::settings},
            {"service", &Builder::service},
            {"maintenance", &Builder::maintenance},
            {"scrutiny", &Builder::scrutiny},
            {"system-operation", &Builder::systemOperation},
            {"sim", &Builder::sim},
        };
        const auto it = steps.find(line_.Word(0));
        if (it == steps.end()) fail("unknown command \"" + line_.Word(0) + "\"");
        return (this->*(it->second))();
    }

  private:
    // ---- helpers

    Call money(std::string label, std::string operation, std::string body) {
        Call call;
        call.label = std::move(label);
        call.prefix = topics::kMoney;
        call.operation = std::move(operation);
        call.body = std::move(body);
        return call;
    }

    // For requests that carry nothing but the header. The label is the bare subcommand, so a
    // command with a step, such as settings get, replaces it.
    template <class Request>
    Call query(const char* operation) {
        Request request;
        request.RequestInfo = header_;
        return money(line_.Word(0), operation, json::Encode(request));
    }

    // At most `count` words after the subcommand.
    void words(std::size_t count) {
        // The subcommand itself is word 0, hence the + 1. With words(1), "pay start now" has 3
        // words, more than 2, and the message names words[2], "now".
        if (line_.words.size() > count + 1)
            fail("unexpected \"" + line_.words[count + 1] + "\"");
    }

    // Returns the word after the subcommand if it is one of `steps`, and throws otherwise. Callers
    // can therefore treat any value that is not one step as being one of the others.
    std::string step(const std::vector<std::string>& steps) {
        const std::string word = line_.Word(1);
        for (const auto& s : steps) {
            if (s == word) return word;
        }
        std::string list;
        for (const auto& s : steps) list += (list.empty() ? "" : "|") + s;
        fail(line_.Word(0) + " needs a step: " + list);
    }

    // `otherwise` stands in only for a flag that was not given; one given with a bad value is a
    // usage error and doesn't fall back.
    int64_t flag(const std::string& name, int64_t otherwise) {
        const auto it = line_.values.find(name);
        return it == line_.values.end() ? otherwise : wholeNumber(it->second, "--" + name);
    }

    // --id, else the id remembered for `operation`.
    std::string openId(const std::string& operation) {
        // An explicit --id is used as typed and comes before the remembered one, so an operation
        // started elsewhere can still be confirmed or cancelled.
        if (const auto it = line_.values.find("id"); it != line_.values.end()) return it->second;
        const std::string id = ids_.Get(operation);
        if (id.empty())
            fail("no open " + operation + " is remembered: give its cashControlId with --id");
        return id;
    }

    // The start, confirm, cancel (and end) steps of the operations that open an intake.
    Call intake(const std::string& operation, const std::string& kept,
                const std::vector<std::string>& steps, const std::map<std::string, int64_t>& modes) {
        words(1);
        const std::string s = step(steps);
        IntakeRequest request;
        request.RequestInfo = header_;
        request.StatusMode = modes.at(s);
        request.TargetDevice = flag("device", 0);
        request.CountClear = line_.switches.count("count-clear") != 0;
        Call call = money(line_.Word(0) + " " + s, operation, "");
        // A pay intake stays open through confirm and cancel until its end; the others
        // close with their confirm or cancel.
        const bool closes = kept == "pay" ? s == "end" : (s == "confirm" || s == "cancel");
        if (s == "start") {
            call.keep = kept;
        } else if (s == "update") {
            // An update may go out without an id: it takes --id or the remembered one, and an
            // empty string if there is neither, where the other steps would stop with an error. It
            // neither keeps nor releases anything.
            request.CashControlId = line_.values.count("id") ? line_.values.at("id") : ids_.Get(kept);
        } else {
            request.CashControlId = openId(kept);
        }
        if (closes) call.release = kept;
        // Encoded last, after the id has been filled in; the body passed to money above was only a
        // placeholder.
        call.body = json::Encode(request);
        return call;
    }

    // ---- the commands

    Call status() {
        words(0);
        return query<RequestStatusCash>("status_cash");
    }

    // The one intake with an end step. Its confirm and cancel leave the id remembered, so that end
    // can still find it.
    Call pay() {
        return intake("pay_cash", "pay", {"start", "confirm", "cancel", "end"},
                      {{"cancel", 0}, {"start", 1}, {"confirm", 2}, {"end", 3}});
    }

    Call replenish() {
        return intake("money_add_replenish", "replenish", {"start", "confirm", "cancel"},
                      {{"cancel", 0}, {"start", 1}, {"confirm", 2}});
    }

    // The one intake with an update step, which shares the number 3 with the end step of pay under
    // a different operation.
    Call init() {
        return intake("money_init", "init", {"start", "confirm", "cancel", "update"},
                      {{"cancel", 0}, {"start", 1}, {"confirm", 2}, {"update", 3}});
    }

    // One word serves two uses: "stop" closes the open payout, anything else must be an amount.
    // "out 500" sends mode 1, "out 500 --refund" mode 2, and "out stop" mode 0 with the id
    // remembered from the earlier call.
    Call out() {
        words(1);
        RequestOutCash request;
        request.RequestInfo = header_;
        Call call = money("out", "out_cash", "");
        if (line_.Word(1) == "stop") {
            request.StatusMode = 0;
            request.CashControlId = openId("out");
            call.label = "out stop";
            call.release = "out";
        } else {
            if (line_.Word(1).empty()) fail("out needs an amount in yen, or stop");
            request.OutData = wholeNumber(line_.Word(1), "the amount");
            // wholeNumber lets zero and negative numbers through, so the lower limit has to be
            // checked here.
            if (request.OutData <= 0) fail("the amount must be more than 0 yen");
            request.StatusMode = line_.switches.count("refund") != 0 ? 2 : 1;
            call.keep = "out";
        }
        call.body = json::Encode(request);
        return call;
    }

    // The start's pattern and plan are kept with the exchange's id: a confirm must carry
    // them again, or the service pays by pattern 0 (the same money back).
    Call exchange() {
        words(1);
        const std::string s = step({"start", "confirm", "cancel"});
        const std::map<std::string, int64_t> modes = {{"cancel", 0}, {"start", 1}, {"confirm", 2}};
        RequestMoneyExchange request;
        request.RequestInfo = header_;
        request.StatusMode = modes.at(s);
        request.TargetDevice = flag("device", 0);
        Call call = money("exchange " + s, "money_exchange", "");
        std::string pattern = line_.values.count("pattern") ? line_.values.at("pattern") : "";
        std::string plan = line_.values.count("plan") ? line_.values.at("plan") : "";
        if (s == "start") {
            call.keep = "exchange";
        } else {
            request.CashControlId = openId("exchange");
            call.release = "exchange";
            // The remembered pattern and plan belong to the remembered id. If --id names a
            // different exchange they are left alone, and only what the command line gives is
            // sent. Flags on the line win over remembered values, each on its own: a new --pattern
            // can go with the remembered plan.
            if (request.CashControlId == ids_.Get("exchange")) {
                if (pattern.empty()) pattern = ids_.Detail("exchange", "pattern");
                if (plan.empty()) plan = ids_.Detail("exchange", "plan");
            }
        }
        request.ExchangePattern = pattern.empty() ? 0 : wholeNumber(pattern, "--pattern");
        if (!plan.empty()) {
            // Must be exactly 16 counts, unlike the lists of the other commands, which may be
            // short. Without a plan the request's table keeps its default.
            const auto counts = exactCounts<kPlanCounts>(plan, "--plan");
            request.PaymentPlanTbl.assign(counts.begin(), counts.end());
        }
        // The pattern is stored as the parsed number, so a start without --pattern records "0".
        // The plan is stored as typed, and an empty one is still listed: handing an empty value to
        // OpenIds::SetDetail removes a plan left over from an earlier exchange.
        call.details = {{"pattern", std::to_string(request.ExchangePattern)}, {"plan", plan}};
        call.body = json::Encode(request);
        return call;
    }

    Call collect() {
        words(1);
        const std::string s = step({"start", "stop"});
        RequestMoneyCollect request;
        request.RequestInfo = header_;
        request.StatusMode = s == "start" ? 1 : 0;
        // Without flags a collection runs in mode "all" (1) and phase "payout" (0), so the steps
        // of the collect phase need --phase collect on both start and stop.
        request.CollectMode = named(line_.values.count("mode") ? line_.values.at("mode") : "all",
                                    {{"middle", 0}, {"all", 1}, {"sales", 2}, {"middle-sales", 4}},
                                    "--mode");
        request.OutType = named(line_.values.count("phase") ? line_.values.at("phase") : "payout",
                                {{"payout", 0}, {"collect", 1}}, "--phase");
        request.SalesAmount = flag("sales", 0);
        if (const auto it = line_.values.find("counts"); it != line_.values.end())
            request.CashTbl = countList<16>(it->second, "--counts");
        Call call = money("collect " + s, "money_collect", "");
        // One collection is four steps: start and stop of the payout phase, then of the
        // collect phase, whose start may answer without an id. It is let go at its last stop.
        const bool collectPhase = request.OutType == 1;
        if (s == "start") {
            call.keep = "collect";
            call.keepWhenNoId = collectPhase;
        } else {
            // Both stops need an id, but the payout stop doesn't release it: the collect phase
            // that follows has to find it again.
            request.CashControlId = openId("collect");
            if (collectPhase) call.release = "collect";
        }
        call.body = json::Encode(request);
        return call;
    }

    Call setAmount() {
        words(0);
        if (!line_.Has("counts")) fail("set-amount needs --counts (26 counts, comma-separated)");
        RequestSetAmount request;
        request.RequestInfo = header_;
        request.OperationMode = flag("mode", 0);
        // The list may be shorter than 26; the remaining counts are sent as 0. "--counts 5,2"
        // therefore sends 5, 2 and 24 zeros, not a partial change.
        const CountTbl26 counts = countList<26>(line_.values.at("counts"), "--counts");
        request.CashTbl.assign(counts.begin(), counts.end());
        return money("set-amount", "set_amount", json::Encode(request));
    }

    Call cassette() {
        words(0);
        if (!line_.Has("unit") || !line_.Has("mode"))
            fail("cassette needs --unit main|spare|both and --mode collect|exchange|replenish");
        RequestCoincassetteControl request;
        request.RequestInfo = header_;
        request.CoinCassette =
            named(line_.values.at("unit"), {{"main", 1}, {"spare", 2}, {"both", 3}}, "--unit");
        request.ControlMode = named(line_.values.at("mode"),
                                    {{"collect", 1}, {"exchange", 2}, {"replenish", 3}}, "--mode");
        // The table is sent with 26 entries in any case, all 0 when --counts is absent.
        CountTbl26 put{};
        if (const auto it = line_.values.find("counts"); it != line_.values.end())
            put = countList<26>(it->second, "--counts");
        request.AmountCount.assign(put.begin(), put.end());
        return money("cassette", "coincassette_control", json::Encode(request));
    }

    Call safe() {
        words(0);
        return query<RequestInfoOnly>("get_safeinfo");
    }

    // The next three wait for the data service, and the clear for a report to it too.
    Call amount() {
        words(0);
        Call call = query<RequestInfoOnly>("amount_cash");
        // Longer than the default of 10 seconds, but still only a default: --timeout is applied
        // after this in BuildCall and replaces it.
        call.timeout = 15s;
        return call;
    }

    Call sales() {
        words(0);
        Call call = query<RequestInfoOnly>("sales_info");
        call.timeout = 15s;
        return call;
    }

    Call clear() {
        words(0);
        Call call = query<RequestInfoOnly>("clear_cashinfo");
        call.timeout = 15s;
        return call;
    }

    // The exchange type is required and must be a number, as no names are defined for it; the
    // amount may be left out and is then 0.
    Call reverseExchange() {
        words(1);
        if (line_.Word(1).empty()) fail("reverse-exchange needs the exchange type (a number)");
        RequestReverseExchangeCalculation request;
        request.RequestInfo = header_;
        request.ExchangeType = wholeNumber(line_.Word(1), "the exchange type");
        request.Amount = flag("amount", 0);
        request.OverflowCashbox = line_.switches.count("overflow-first") != 0;
        return money("reverse-exchange", "reverseexchange_calculation", json::Encode(request));
    }

    Call report() {
        words(1);
        if (line_.Word(1).empty()) fail("report needs the report id (a number)");
        RequestPrintReport request;
        request.RequestInfo = header_;
        request.ReportId = wholeNumber(line_.Word(1), "the report id");
        // Without --file the request keeps the record's default FilePath.
        if (const auto it = line_.values.find("file"); it != line_.values.end())
            request.FilePath = it->second;
        Call call = money("report", "print_report", json::Encode(request));
        call.timeout = 15s;
        return call;
    }

    // "set" doesn't call words(): how many words it may have depends on the part, so each branch
    // below tests the exact size. "settings set reserve COUNTS" is 4 words, which puts the first
    // list at word 3.
    Call settings() {
        const std::string s = step({"get", "set"});
        if (s == "get") {
            words(1);
            Call call = query<RequestInfoOnly>("get_moneysetting");
            call.label = "settings get";
            return call;
        }
        const std::string part = line_.Word(2);
        RequestRegisterMoneySetting request;
        request.RequestInfo = header_;
        // Spreads one list over the named fields. The pointer order is the meaning of the list:
        // main stock 10000 to 1 in the first ten places, spare 500 to 1 in the last six. Swapping
        // two pointers would file counts under the wrong denomination without any error. A short
        // list sets the remaining fields to 0.
        const auto counts16 = [&](std::size_t word, MoneySettingCounts& into) {
            const auto c = countList<16>(line_.Word(word), "the counts");
            int64_t* fields[] = {&into.M10000Count, &into.M5000Count, &into.M2000Count,
                                 &into.M1000Count,  &into.M500Count,  &into.M100Count,
                                 &into.M50Count,    &into.M10Count,   &into.M5Count,
                                 &into.M1Count,     &into.S500Count,  &into.S100Count,
                                 &into.S50Count,    &into.S10Count,   &into.S5Count,
                                 &into.S1Count};
            for (std::size_t k = 0; k < c.size(); ++k) *fields[k] = c[k];
        };
        if (part == "reserve" && line_.words.size() == 4) {
            ChangeReserveCount reserve;
            counts16(3, reserve);
            request.Parts.ChangeReserveCount = reserve;
        } else if (part == "shortage" && (line_.words.size() == 4 || line_.words.size() == 5)) {
            ChangeShortageCount shortage;
            // One list fills level 1, two lists levels 1 and 2. With 5 words, level runs over 0
            // and 1, reading words 3 and 4. The size test above is what keeps the index at 1 or
            // less.
            for (std::size_t level = 0; level + 3 < line_.words.size(); ++level) {
                shortage.RegisterDataTbl[level].AlertLevel = static_cast<int64_t>(level) + 1;
                counts16(3 + level, shortage.RegisterDataTbl[level]);
            }
            request.Parts.ChangeShortageCount = shortage;
        } else if (part == "excess" && (line_.words.size() == 4 || line_.words.size() == 5)) {
            ExcessChangeCount excess;
            for (std::size_t level = 0; level + 3 < line_.words.size(); ++level) {
                auto& entry = excess.RegisterDataTbl[level];
                entry.AlertLevel = static_cast<int64_t>(level) + 1;
                counts16(3 + level, entry);
                // The box limits come from one pair of flags, so both levels get the same values,
                // 0 when not given.
                entry.BillOverBox = flag("bill-box", 0);
                entry.CoinOverBox = flag("coin-box", 0);
            }
            request.Parts.ExcessChangeCount = excess;
        } else {
            fail("settings set needs reserve COUNTS, shortage COUNTS [COUNTS] or excess COUNTS "
                 "[COUNTS] (16 counts each, comma-separated)");
        }
        return money("settings set " + part, "register_moneysetting", json::Encode(request));
    }

    // Reading and changing the state are two different operations with their own records, so get
    // returns before the control request is built.
    Call service() {
        words(1);
        const std::string s = step({"get", "start", "stop"});
        if (s == "get") {
            RequestGetService request;
            request.RequestInfo = header_;
            return money("service get", "get_service", json::Encode(request));
        }
        RequestControlService request;
        request.RequestInfo = header_;
        request.StatusService = s == "start";
        return money("service " + s, "control_service", json::Encode(request));
    }

    Call maintenance() {
        words(2);
        if (line_.Word(1).empty()) fail("maintenance needs replenish|closing|fresh and start|end");
        RequestMaintenanceMode request;
        request.RequestInfo = header_;
        // The operation may be given by name or number, but the action below must be the literal
        // word start or end.
        request.Mode = named(line_.Word(1),
                             {{"fresh", kMaintenanceFreshStart},
                              {"replenish", kMaintenanceReplenish},
                              {"closing", kMaintenanceClosing}},
                             "the operation");
        const std::string action = line_.Word(2);
        if (action != "start" && action != "end") fail("maintenance needs start or end");
        request.Action = action == "start";
        return money("maintenance " + line_.Word(1) + " " + action, "maintenance_mode",
                     json::Encode(request));
    }

    Call scrutiny() {
        words(0);
        RequestScrutiny request;
        request.RequestInfo = header_;
        request.TargetDevice = flag("device", 0);
        return money("scrutiny", "scrutiny", json::Encode(request));
    }

    Call systemOperation() {
        words(1);
        const std::string mode = line_.Word(1);
        // Compared as text, so "01" is refused although it would parse as 1. The codes have no
        // names here, and the message explains them instead.
        if (mode != "0" && mode != "1") fail("system-operation needs 0 (normal) or 1 (verification)");
        RequestChangeSystemOperation request;
        request.RequestInfo = header_;
        request.StatusSystemOperation = mode == "1" ? 1 : 0;
        return money("system-operation", "change_system_operation", json::Encode(request));
    }

    // Goes to the simulator's topics, so it builds its Call directly and not through money(), with
    // a shorter wait of 5 seconds. The word limit is checked per step: stock takes nothing more,
    // insert takes a face value and an optional number of pieces.
    Call sim() {
        const std::string s = step({"insert", "stock"});
        Call call;
        call.prefix = sim::kSimCommandPrefix;
        call.timeout = 5s;
        call.label = "sim " + s;
        if (s == "stock") {
            words(1);
            sim::RequestSimStock request;
            request.RequestInfo = header_;
            call.operation = "stock";
            call.body = json::Encode(request);
            call.stockTable = true;
            return call;
        }
        words(3);
        if (line_.Word(2).empty()) fail("sim insert needs a face value (10000 ... 1) and pieces");
        sim::RequestSimInsert request;
        request.RequestInfo = header_;
        request.Cash = wholeNumber(line_.Word(2), "the face value");
        // "sim insert 1000" inserts one piece, "sim insert 1000 3" three.
        request.Pieces = line_.Word(3).empty() ? 1 : wholeNumber(line_.Word(3), "the pieces");
        if (!sim::PiecesOfFace(request.Cash, request.Pieces))
            fail("sim insert needs a face value (10000 ... 1) and a positive number of pieces");
        call.operation = "insert";
        call.body = json::Encode(request);
        return call;
    }

    const CommandLine& line_;
    const OpenIds& ids_;
    const RequestInfo& header_;
};

}  // namespace

// Returns either a call or an error text. Only UsageError is turned into a result; any other
// exception passes through to the caller.
CallBuild BuildCall(const CommandLine& line, const OpenIds& ids, const RequestInfo& header) {
    CallBuild build;
    try {
        Builder builder(line, ids, header);
        build.call = builder.Build();
        // Read after Build, so a mistake in the command itself is reported before one in
        // --timeout, and the user's value replaces the command's own wait.
        if (const auto it = line.values.find("timeout"); it != line.values.end()) {
            const int64_t seconds = wholeNumber(it->second, "--timeout");
            if (seconds < 1 || seconds > 3600) fail("--timeout is 1 to 3600 seconds");
            build.call->timeout = std::chrono::seconds(seconds);
        }
    } catch (const UsageError& error) {
        // The call may already be there when --timeout turns out to be wrong, so it is dropped to
        // keep callers from sending it along with an error.
        build.call.reset();
        build.error = error.text;
    }
    return build;
}

}  // namespace cli
