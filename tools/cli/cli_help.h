#pragma once

// The help of kormy-cli: the overall usage, one entry per subcommand, and which flags each
// subcommand takes.

#include <string>
#include <vector>

#include "cli/cli_command_line.h"

namespace cli {

struct CommandHelp {
    const char* name;
    const char* synopsis;     // one line per form
    const char* description;  // what it does and its flags
    std::vector<std::string> flags;  // besides the global ones
};

// Every subcommand, in the order of the overall help.
const std::vector<CommandHelp>& Commands();
const CommandHelp* FindCommand(const std::string& name);

std::string OverallHelp();
std::string CommandHelpText(const CommandHelp& command);

// Empty when `line` uses only flags that its subcommand takes; else the usage error.
std::string CheckFlags(const CommandLine& line, const CommandHelp& command);

}  // namespace cli
