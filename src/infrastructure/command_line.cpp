/*
 * Turns the argument strings into a Request and builds the help and version texts. Nothing here
 * prints, exits or touches the unit: the functions only return values, and acting on them is left
 * to the caller. User input quoted in an error text goes through lib::Escaped first.
 */
#include "infrastructure/command_line.h"

#include <fmt/core.h>

#include "infrastructure/service_host.h"
#include "pkg/lib/log_text.h"

namespace command_line {

Request Parse(const std::vector<std::string>& arguments) {
    // Relies on Request's default action, Run; it must come first because front() on an empty
    // vector is undefined.
    if (arguments.empty()) return {};
    const std::string& first = arguments.front();
    // Checked before the word itself, so "--help extra" is a usage error and "stop now" never
    // becomes a Control request.
    if (arguments.size() > 1)
        return {Action::UsageError, "", fmt::format("too many arguments after {}", lib::Escaped(first))};
    if (first == "--help" || first == "-h" || first == "help") return {Action::Help, "", ""};
    if (first == "--version" || first == "-V") return {Action::Version, "", ""};
    // The verbs come from service_host, while Usage lists them by hand, so both must change
    // together.
    if (service_host::IsControlVerb(first)) return {Action::Control, first, ""};
    return {Action::UsageError, "", fmt::format("unknown argument {}", lib::Escaped(first))};
}

std::string Usage() {
    return "usage: kormy [--help | --version | install | uninstall | start | stop | restart]\n"
           "\n"
           "Without an argument kormy runs the money service in the foreground until SIGTERM or\n"
           "SIGINT. Its settings are read from $NORVAPATH/ini/kor_money.ini (defaults when the\n"
           "file is missing: broker localhost:1883) and its logs written to $NORVAPATH/log.\n"
           "\n"
           "  --help, -h     this text\n"
           "  --version, -V  the version, build date and commit\n"
           "  install        write and enable /etc/systemd/system/kormy.service for this binary\n"
           "                 and $NORVAPATH (as root)\n"
           "  uninstall      disable and remove that unit\n"
           "  start, stop, restart\n"
           "                 act on the unit through systemctl\n"
           "\n"
           "Exit status: 0 success, 1 failure, 2 usage error.\n";
}

std::string VersionLine(const std::string& version, const std::string& buildDate,
                        const std::string& commit) {
    // An empty commit still gives a complete line: "1.2", "today" and "" become "kormy 1.2 (built
    // today, commit unknown)".
    return fmt::format("kormy {} (built {}, commit {})", version, buildDate,
                       commit.empty() ? "unknown" : commit);
}

}  // namespace command_line
