#pragma once

// What the command line asks of the binary: run the service (no argument), print help or the
// version, or act on its systemd unit. Anything else is a usage error (exit status 2).

#include <string>
#include <vector>

namespace command_line {

enum class Action { Run, Help, Version, Control, UsageError };

struct Request {
    Action action = Action::Run;
    std::string verb;   // Control: the unit verb
    std::string error;  // UsageError: what was wrong, for stderr
};

Request Parse(const std::vector<std::string>& arguments);

// The help text, one usage line first.
std::string Usage();
// "kormy <version> (built <date>, commit <commit>)".
std::string VersionLine(const std::string& version, const std::string& buildDate,
                        const std::string& commit);

}  // namespace command_line
