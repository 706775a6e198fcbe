// kormy-cli: a command-line client of the kormy money service over MQTT. One subcommand per
// client operation: it sends the request with a fresh header, waits for the result with a
// deadline and prints it; "watch" prints the notices; "sim" drives the peer simulator.
//
//     kormy-cli [--host H] [--port P] [--timeout S] [--json] COMMAND ...   (--help lists them)

#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_bus.h"
#include "cli/cli_command_line.h"
#include "cli/cli_help.h"
#include "cli/cli_output.h"
#include "cli/cli_requests.h"
#include "cli/cli_state.h"
#include "domain/json_mapping.h"
#include "domain/request_header.h"
#include "domain/topics.h"
#include "interfaces/operations/intake_messages.h"
#include "pkg/lib/log_text.h"
#include "sim/sim_commands.h"

namespace {

using Clock = std::chrono::steady_clock;

// What a calling script can tell apart: kRefused means that an answer came but was not a success,
// kNoAnswer that the deadline passed without one, kUsage that nothing was sent.
enum Exit { kDone = 0, kRefused = 1, kUsage = 2, kNoBroker = 3, kNoAnswer = 4 };

struct Broker {
    std::string host = "127.0.0.1";
    int port = 1883;
};

int usageError(const std::string& text) {
    std::cerr << "kormy-cli: " << text << " (kormy-cli --help)" << std::endl;
    return kUsage;
}

// Changes only what the flags name, so an absent flag leaves the default in `broker`. On false,
// `error` holds the text for usageError.
bool readBroker(const cli::CommandLine& line, Broker& broker, std::string& error) {
    if (const auto it = line.values.find("host"); it != line.values.end()) {
        if (it->second.empty()) {
            error = "--host needs a host name";
            return false;
        }
        broker.host = it->second;
    }
    if (const auto it = line.values.find("port"); it != line.values.end()) {
        const std::string& text = it->second;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), broker.port);
        // from_chars stops at the first character that is no digit, so the end check is what turns
        // down "1883x"; "70000" parses and falls to the range check.
        if (ec != std::errc() || end != text.data() + text.size() || broker.port < 1 ||
            broker.port > 65535) {
            error = "--port is 1 to 65535";
            return false;
        }
    }
    return true;
}

// The RequestId joins process id and milliseconds, so that request() can tell its own answer from
// those to other clients on the same result topic.
RequestInfo freshHeader() {
    char host[256] = {};
    // One byte less than the zeroed buffer, so that a cut-off name still ends in a null.
    gethostname(host, sizeof host - 1);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    RequestInfo header;
    header.ProcessId = "kormy-cli";
    header.PcId = host;
    header.RequestId = "cli-" + std::to_string(getpid()) + "-" + std::to_string(ms);
    return header;
}

// An MQTT broker drops an older connection when a new one brings the same client id; the process
// id keeps two runs on one machine apart.
std::string clientId() {
    return "kormy-cli-" + std::to_string(getpid());
}

// Ends the process at once: a connect attempt may still run on a thread of its own.
[[noreturn]] void brokerUnreachable(const Broker& broker, const std::string& why) {
    std::cerr << "kormy-cli: cannot reach the broker at " << broker.host << ":" << broker.port
              << ": " << lib::Escaped(why) << std::endl;
    // _Exit runs no destructors, so nothing waits for that thread. std::endl has already flushed
    // the message.
    std::_Exit(kNoBroker);
}

// Keeps or lets go of the open cashControlId the call names.
void rememberIds(const cli::Call& call, const std::string& body, cli::OpenIds& ids) {
    if (call.keep.empty() && call.release.empty()) return;
    // Release comes before keep, so a call that names the same operation in both ends with the new
    // id remembered.
    if (!call.release.empty()) ids.Forget(call.release);
    if (!call.keep.empty()) {
        IntakeResult result;
        json::Decode(body, result);
        if (!result.CashControlId.empty()) {
            ids.Forget(call.keep);  // the details of an earlier one go with it
            ids.Set(call.keep, result.CashControlId);
            for (const auto& [name, value] : call.details) ids.SetDetail(call.keep, name, value);
        } else if (!call.keepWhenNoId) {
            // A success without an id means that nothing is open any more, unless the call says to
            // keep the old id in that case.
            ids.Forget(call.keep);
        }
    }
    // A failed write only warns: the operation itself is done, and the exit code must keep saying
    // so.
    if (!ids.Save())
        std::cerr << "kormy-cli: could not write " << ids.Path()
                  << "; give the next step its --id" << std::endl;
}

void printStock(const std::string& body) {
    sim::ResultSimStock stock;
    json::Decode(body, stock);
    std::cout << sim::StockTable(stock.ExCountTbl) << std::endl;
}

// Runs one operation from building the request to remembering its id. The steps share one header
// and one deadline, and the order connect, subscribe, publish, wait must stay.
int request(const cli::CommandLine& line, const Broker& broker) {
    cli::OpenIds ids(line.values.count("state") ? line.values.at("state")
                                                : cli::OpenIds::DefaultPath());
    const RequestInfo header = freshHeader();
    // The header goes into the body here and is compared with the answer below, so both must use
    // the same one.
    const cli::CallBuild build = cli::BuildCall(line, ids, header);
    if (!build.call) return usageError(build.error);
    const cli::Call& call = *build.call;
    // One deadline for connecting, subscribing and waiting together: with a timeout of 10 s, a
    // connect that takes 3 s leaves 7 s for the rest.
    const auto deadline = Clock::now() + call.timeout;

    cli::CliBus bus(clientId());
    if (const std::string why = bus.Connect(broker.host, broker.port, deadline); !why.empty())
        brokerUnreachable(broker, why);
    // Subscribed before the request goes out; a quick answer would otherwise be published before
    // anyone listens and be lost.
    if (!bus.Subscribe(call.ResultTopic(), deadline))
        brokerUnreachable(broker, "the subscription was not acknowledged in time");
    if (!bus.Publish(call.RequestTopic(), call.body))
        brokerUnreachable(broker, "the request could not be sent");

    const auto answer = bus.WaitFor(
        [&](const cli::CliBus::Message& m) {
            // The topic alone is not enough, since answers to other clients come on it too. A body
            // without a readable header is passed over.
            if (m.topic != call.ResultTopic()) return false;
            const auto echoed = ReadRequestHeader(m.body);
            return echoed && echoed->RequestId == header.RequestId;
        },
        deadline);
    // Silence does not prove that nothing happened: the request was sent and may have been carried
    // out. The remembered ids stay as they were.
    if (!answer) {
        std::cerr << "kormy-cli: " << call.label << ": no answer on " << call.ResultTopic()
                  << " within " << call.timeout.count() << " s"
                  << (call.prefix == topics::kMoney ? " (is kormy running?)"
                                                    : " (is kormy-sim running?)")
                  << std::endl;
        return kNoAnswer;
    }
    const cli::ShownResult shown = cli::ShowResult(call.label, answer->body);
    if (line.switches.count("json") != 0) {
        std::cout << answer->body << std::endl;
    } else if (call.stockTable && shown.done) {
        printStock(answer->body);
    } else {
        std::cout << shown.text << std::flush;
    }
    // After a refusal the ids stay untouched, so the same step can be tried again without typing
    // them.
    if (shown.done) rememberIds(call, answer->body, ids);
    return shown.done ? kDone : kRefused;
}

// An absent flag is fine and leaves `out` alone, so the caller's 0 goes on meaning "no limit". A
// typed 0 is refused, as are "5s" and negative numbers.
bool readLimit(const cli::CommandLine& line, const std::string& flag, int64_t& out) {
    const auto it = line.values.find(flag);
    if (it == line.values.end()) return true;
    const auto [end, ec] = std::from_chars(it->second.data(), it->second.data() + it->second.size(), out);
    return ec == std::errc() && end == it->second.data() + it->second.size() && out > 0;
}

std::string clockTime() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

// Prints notices until the time is up, the count is reached or a signal comes. Notices go to
// stdout and connection news to stderr, so piped output holds notices alone.
int watch(const cli::CommandLine& line, const Broker& broker) {
    if (line.words.size() > 1) return usageError("watch takes no words, only flags");
    int64_t seconds = 0;
    int64_t count = 0;
    if (!readLimit(line, "for", seconds) || !readLimit(line, "count", count))
        return usageError("--for and --count take a positive whole number");

    // The signals come to one thread, which ends the wait; none is delivered elsewhere.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    // Must come before the bus is made: a new thread inherits the mask of the one that starts it,
    // and a thread without the block could take the signal and end the process.
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);

    cli::CliBus bus(clientId());
    const auto connectBy = Clock::now() + std::chrono::seconds(10);
    if (const std::string why = bus.Connect(broker.host, broker.port, connectBy); !why.empty())
        brokerUnreachable(broker, why);
    const std::string prefix = std::string(topics::kMoney) + "/";
    // "+" matches one topic level, so requests and results arrive as well; the filter in the loop
    // below picks out the notices.
    if (!bus.Subscribe(prefix + "+", connectBy))
        brokerUnreachable(broker, "the subscription was not acknowledged in time");
    // The thread is detached and refers to `bus`, so this function must not return and destroy the
    // bus while it waits. That is why the end below is _Exit.
    std::thread([&bus, stops] {
        int signal = 0;
        sigwait(&stops, &signal);
        bus.Interrupt();
    }).detach();
    std::cerr << "kormy-cli: watching the notices of " << prefix << "; Ctrl-C ends" << std::endl;

    // Counted from here, after connecting, so that a slow connect takes nothing off --for.
    const auto end = seconds > 0 ? Clock::now() + std::chrono::seconds(seconds)
                                 : Clock::time_point::max();
    const bool raw = line.switches.count("json") != 0;
    int64_t shown = 0;
    // A count of 0 sets no limit. Lost and regained connections are reported but do not add to
    // `shown`: --count 3 waits for three notices.
    while (count == 0 || shown < count) {
        const auto message = bus.WaitFor(
            [&](const cli::CliBus::Message& m) {
                return m.kind != cli::CliBus::Kind::Received ||
                       m.topic.rfind(prefix + "notice_", 0) == 0;
            },
            end);
        // The deadline has passed or the signal thread has interrupted the wait.
        if (!message) break;
        if (message->kind == cli::CliBus::Kind::ConnectionLost) {
            std::cerr << "kormy-cli: " << clockTime() << " lost the broker ("
                      << lib::Escaped(message->body) << "); reconnecting every second"
                      << std::endl;
        } else if (message->kind == cli::CliBus::Kind::Reconnected) {
            std::cerr << "kormy-cli: " << clockTime() << " reconnected; watching again"
                      << std::endl;
        } else if (raw) {
            std::cout << lib::Escaped(message->topic) << " " << message->body << std::endl;
            ++shown;
        } else {
            // The filter has checked the prefix, so cutting it off leaves a name that starts with
            // "notice_".
            const std::string name = message->topic.substr(prefix.size());
            std::cout << clockTime() << " " << cli::ShowNotice(name, message->body) << std::flush;
            ++shown;
        }
    }
    // Leaves the signal thread behind, still waiting.
    std::cout << std::flush;
    bus.Disconnect();
    // _Exit neither flushes streams nor runs destructors, hence the flush and the Disconnect by
    // hand before it.
    std::_Exit(kDone);
}

}  // namespace

int main(int argc, char** argv) {
    // Writing to a closed connection or pipe would otherwise end the process by signal; now the
    // write fails and can be reported.
    signal(SIGPIPE, SIG_IGN);
    const cli::CommandLineParse parse =
        cli::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (!parse.error.empty()) return usageError(parse.error);
    const cli::CommandLine& line = parse.line;
    const std::string name = line.Word(0);
    const bool help = line.switches.count("help") != 0;
    if (name.empty() || name == "help") {
        // Typing nothing is a usage error, with the help on stderr and exit 2. "help" and a bare
        // --help are answered on stdout with exit 0.
        if (!help && name.empty()) {
            std::cerr << cli::OverallHelp();
            return kUsage;
        }
        // "help watch" shows the help of watch; an unknown second word falls back to the overall
        // help.
        const cli::CommandHelp* about = cli::FindCommand(line.Word(1));
        std::cout << (about != nullptr ? cli::CommandHelpText(*about) : cli::OverallHelp());
        return kDone;
    }
    const cli::CommandHelp* command = cli::FindCommand(name);
    if (command == nullptr) return usageError("unknown command \"" + lib::Escaped(name) + "\"");
    // Looked at before CheckFlags, so a command's help appears even beside flags it does not take.
    if (help) {
        std::cout << cli::CommandHelpText(*command);
        return kDone;
    }
    if (const std::string error = cli::CheckFlags(line, *command); !error.empty())
        return usageError(error);
    Broker broker;
    if (std::string error; !readBroker(line, broker, error)) return usageError(error);
    if (name == "watch") return watch(line, broker);
    return request(line, broker);
}
