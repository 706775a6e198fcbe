#pragma once

// kormy-cli's command line, split into its words and flags: "--name value", "--name=value"
// and switches ("--json"). Which flags take a value is fixed here for every subcommand, so
// a flag never swallows the word after it by surprise.

#include <map>
#include <set>
#include <string>
#include <vector>

namespace cli {

struct CommandLine {
    std::vector<std::string> words;             // the subcommand, its step, its values
    std::map<std::string, std::string> values;  // flag name without "--" -> value
    std::set<std::string> switches;             // flag names without "--"

    bool Has(const std::string& flag) const {
        return values.count(flag) != 0 || switches.count(flag) != 0;
    }
    std::string Word(std::size_t index) const {
        return index < words.size() ? words[index] : std::string();
    }
};

struct CommandLineParse {
    CommandLine line;
    std::string error;  // empty when the words could be split
};

// `args` without the program name.
CommandLineParse ParseCommandLine(const std::vector<std::string>& args);

// The flags every subcommand takes.
inline const std::set<std::string> kGlobalFlags = {"host", "port", "timeout", "json", "state",
                                                   "help"};

}  // namespace cli
