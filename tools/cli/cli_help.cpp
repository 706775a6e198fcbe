/*
 * Holds the table of subcommands and builds the help texts and the flag check from it. A command
 * name is looked up with FindCommand, and the entry found is then handed to CommandHelpText for
 * its usage or to CheckFlags with the parsed line. OverallHelp walks the whole table instead.
 * Because these functions read the same entries, a new subcommand's help and its allowed flags
 * come from one place.
 */
#include "cli/cli_help.h"

#include <algorithm>

namespace cli {

// The table is built on the first call and lives until the program ends, so references and
// pointers to its entries stay valid. A flag named in an entry must also be in the parser's own
// sets, or ParseCommandLine rejects it as unknown before CheckFlags sees it. Names must be unique,
// since the lookup stops at the first match. A newline in a synopsis starts another line of usage;
// descriptions carry no newline at their end, because CommandHelpText adds it.
const std::vector<CommandHelp>& Commands() {
    static const std::vector<CommandHelp> commands = {
        {"status", "status",
         "The cash status: what the unit holds, its state and the last error.", {}},
        {"pay", "pay start [--device N]\npay confirm|cancel|end [--id ID] [--device N]",
         "A cash payment: start opens the intake, confirm takes in what the customer inserted,\n"
         "cancel hands it back, end closes the intake. The start's cashControlId is remembered\n"
         "for the next steps (--id gives another). --device: 0 coins (default), 1 bills, 2 both.",
         {"id", "device"}},
        {"out", "out YEN [--refund]\nout stop [--id ID]",
         "Pays YEN out of the unit (change); --refund pays a refund's balance. stop cancels\n"
         "the payout in progress.",
         {"id", "refund"}},
        {"exchange",
         "exchange start [--pattern N] [--plan C,...(16)] [--device N]\n"
         "exchange confirm|cancel [--id ID] [--pattern N] [--plan C,...(16)]",
         "Money exchange: the customer inserts money and gets the same amount back in other\n"
         "notes and coins. --pattern: 0 arithmetic (default), 1 and 2 the exchange tables, 3 the\n"
         "counts of --plan (16 entries, 10000 ... 1 yen, then the spare coins 500 ... 1). The\n"
         "start's pattern and plan are remembered: confirm and cancel send them again.",
         {"id", "device", "pattern", "plan"}},
        {"replenish", "replenish start|confirm|cancel [--id ID] [--device N]",
         "Staff top up the change reserve: start opens the intake, confirm books it.",
         {"id", "device"}},
        {"init", "init start [--count-clear] [--device N]\ninit confirm|cancel|update [--id ID]",
         "Money initialisation at the start of operation: staff load the change reserve.",
         {"id", "device", "count-clear"}},
        {"collect",
         "collect start|stop [--mode all|middle|sales|middle-sales] [--phase payout|collect]\n"
         "        [--counts C,...(16)] [--sales YEN] [--id ID]",
         "Staff take money out of the unit. A full collection is four steps: start and stop of\n"
         "the payout phase, then of the collect phase (--phase collect). --counts: the notes\n"
         "and coins to pay out (16 entries, 10000 ... 1 yen, then the spare coins 500 ... 1).",
         {"id", "mode", "phase", "counts", "sales"}},
        {"set-amount", "set-amount --counts C,...(26) [--mode N]",
         "Tells the service the counts now in the unit (26 entries: main 10000 ... 1 yen,\n"
         "spare 500 ... 1, overflow box 10000 ... 1). --mode: 0 manual (default), 1 reject box,\n"
         "2 non-recycling boxes, 3 with the sales.",
         {"counts", "mode"}},
        {"cassette",
         "cassette --unit main|spare|both --mode collect|exchange|replenish [--counts C,...(26)]",
         "Empty, swap or top up a coin unit; --counts: what was put in (replenish).",
         {"unit", "mode", "counts"}},
        {"safe", "safe", "The whole safe: cash on hand, sales, collections, per sort type.", {}},
        {"amount", "amount", "The cash on hand as the data service keeps it.", {}},
        {"sales", "sales", "The sales totals of the safe.", {}},
        {"clear", "clear", "Starts a new accounting period (the safe's cleared record).", {}},
        {"reverse-exchange", "reverse-exchange TYPE [--amount YEN] [--overflow-first]",
         "Which notes and coins a collection of TYPE would take out.", {"amount", "overflow-first"}},
        {"report", "report ID [--file PATH]", "Has cash report ID printed.", {"file"}},
        {"settings",
         "settings get\nsettings set reserve C,...(16)\n"
         "settings set shortage C,...(16) [C,...(16)]\n"
         "settings set excess C,...(16) [C,...(16)] [--bill-box N] [--coin-box N]",
         "The money settings: the change reserve, and the counts at which a shortage or an\n"
         "excess of change is reported (one or two alert levels).",
         {"bill-box", "coin-box"}},
        {"service", "service get|start|stop",
         "Whether the service runs its operations; start and stop switch them.", {}},
        {"maintenance", "maintenance replenish|closing|fresh start|end",
         "Staff announce the start or the end of a replenishment or a closing.", {}},
        {"scrutiny", "scrutiny [--device N]", "Has the unit check its contents.", {"device"}},
        {"system-operation", "system-operation 0|1",
         "The terminal's system operation: 1 verification, 0 normal.", {}},
        {"watch", "watch [--for SECONDS] [--count N]",
         "Prints the service's notices (cash status, deposits, payouts, amounts, ...) as they\n"
         "come, until Ctrl-C, SECONDS have passed or N were printed.",
         {"for", "count"}},
        {"sim", "sim insert FACE [PIECES]\nsim stock",
         "Drives the simulator (kormy-sim) over the broker: the customer inserts PIECES notes\n"
         "or coins of FACE yen into the open intake; stock shows the unit's counts.",
         {}},
    };
    return commands;
}

// Compares the whole name, case included, so "pa" does not find "pay". The result points into the
// static table and must not be freed; it is null for an unknown or empty name, which the caller
// has to check before passing the entry on.
const CommandHelp* FindCommand(const std::string& name) {
    for (const auto& command : Commands()) {
        if (name == command.name) return &command;
    }
    return nullptr;
}

// Joins a fixed introduction with the synopsis lines of every table entry, in table order. The
// defaults and exit codes quoted in the introduction are plain text, so a change to one of them in
// the code that applies it has to be repeated here.
std::string OverallHelp() {
    std::string text =
        "usage: kormy-cli [--host H] [--port P] [--timeout S] [--json] [--state FILE] COMMAND ...\n"
        "\n"
        "A client of the kormy money service over MQTT: sends one request with a fresh header,\n"
        "waits for its result and prints it.\n"
        "\n"
        "  --host H      broker host (127.0.0.1)\n"
        "  --port P      broker port (1883)\n"
        "  --timeout S   seconds to wait for the result (10; 15 for amount, sales, clear, report)\n"
        "  --json        print the result's JSON as received\n"
        "  --state FILE  where open cashControlIds are remembered\n"
        "                (KORMY_CLI_STATE, else ~/.local/state/kormy-cli/open-ids)\n"
        "\n"
        "Exit status: 0 done, 1 the service answered with a failure, 2 a usage error,\n"
        "3 the broker could not be reached, 4 no answer within the time-out.\n"
        "\n"
        "commands (kormy-cli COMMAND --help for more):\n";
    for (const auto& command : Commands()) {
        const std::string synopsis = command.synopsis;
        std::size_t start = 0;
        // Equality is let through so that the last line is handled like the others. For "safe",
        // start is 0 and end is 4; the line is added, start becomes 5, and 5 <= 4 ends the loop. A
        // synopsis ending in a newline would therefore add one blank line.
        while (start <= synopsis.size()) {
            // The last line has no newline, and find then returns npos. Capping it at the size
            // matters: npos + 1 wraps round to 0, and the loop would start over without end.
            const std::size_t end = std::min(synopsis.find('\n', start), synopsis.size());
            text += "  " + synopsis.substr(start, end - start) + "\n";
            start = end + 1;
        }
    }
    return text;
}

// Builds the text for one subcommand: its synopsis, split in the same way as in OverallHelp, then
// a blank line and the description.
std::string CommandHelpText(const CommandHelp& command) {
    std::string text = "usage:\n";
    std::string synopsis = command.synopsis;
    std::size_t start = 0;
    while (start <= synopsis.size()) {
        const std::size_t end = std::min(synopsis.find('\n', start), synopsis.size());
        text += "  kormy-cli " + synopsis.substr(start, end - start) + "\n";
        start = end + 1;
    }
    return text + "\n" + command.description + "\n";
}

// Parsing accepts any flag known to some subcommand; this is the second step, which ties the flags
// to the one chosen. "status --refund" parses, for example, but gives "status takes no --refund"
// here. Just the first misfit is reported.
std::string CheckFlags(const CommandLine& line, const CommandHelp& command) {
    const auto allowed = [&](const std::string& flag) {
        // Table entries leave out the global flags, so those are accepted first. Both lists hold
        // names without the leading "--", as the parser stores them.
        return kGlobalFlags.count(flag) != 0 ||
               std::find(command.flags.begin(), command.flags.end(), flag) != command.flags.end();
    };
    // The map is sorted by name, so the flag reported need not be the first one typed: "safe
    // --unit main --amount 5" complains about --amount. Flags with values are checked before
    // switches.
    for (const auto& [flag, value] : line.values) {
        if (!allowed(flag)) return std::string(command.name) + " takes no --" + flag;
    }
    for (const auto& flag : line.switches) {
        if (!allowed(flag)) return std::string(command.name) + " takes no --" + flag;
    }
    return {};
}

}  // namespace cli
