/*
 * Splits the arguments in one left-to-right pass into words, switches and name-value pairs,
 * looking each flag up in two fixed sets. The pass ends at the first unknown or malformed flag and
 * returns what it had gathered so far, so a caller must check the error before using the line.
 * Values stay raw text.
 */
#include "cli/cli_command_line.h"

namespace cli {

namespace {

const std::set<std::string> kValueFlags = {
    "host",   "port",  "timeout", "state",  "id",      "device",   "pattern", "plan",
    "mode",   "phase", "sales",   "counts", "unit",    "amount",   "file",    "bill-box",
    "coin-box", "for", "count"};
const std::set<std::string> kSwitches = {"json", "help", "refund", "count-clear",
                                         "overflow-first"};

}  // namespace

CommandLineParse ParseCommandLine(const std::vector<std::string>& args) {
    CommandLineParse parse;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "-h") {
            parse.line.switches.insert("help");
            continue;
        }
        // "--" ends the flags; a negative number is a word.
        if (arg.rfind("--", 0) != 0 || arg == "--") {
            if (arg == "--") {
                parse.line.words.insert(parse.line.words.end(), args.begin() + i + 1, args.end());
                break;
            }
            parse.line.words.push_back(arg);
            continue;
        }
        std::string name = arg.substr(2);
        std::string value;
        // The first '=' splits, so "--file=a=b" gives the value "a=b", and "--file=" gives an
        // empty value that still counts as given.
        const auto equals = name.find('=');
        const bool inlineValue = equals != std::string::npos;
        if (inlineValue) {
            value = name.substr(equals + 1);
            name.erase(equals);
        }
        if (kSwitches.count(name) != 0) {
            if (inlineValue) {
                parse.error = "--" + name + " takes no value";
                return parse;
            }
            parse.line.switches.insert(name);
        } else if (kValueFlags.count(name) != 0) {
            if (!inlineValue) {
                if (i + 1 >= args.size()) {
                    parse.error = "--" + name + " needs a value";
                    return parse;
                }
                // The next argument is taken whatever it looks like, so "--amount -5" stores "-5";
                // the increment keeps it from being read again as a word.
                value = args[++i];
            }
            parse.line.values[name] = value;
        } else {
            parse.error = "unknown flag --" + name;
            return parse;
        }
    }
    return parse;
}

}  // namespace cli
