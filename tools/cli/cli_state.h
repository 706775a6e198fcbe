#pragma once

// What kormy-cli remembers between invocations: the cashControlId of each operation that
// is open on the unit (the pay intake, an exchange, a payout, ...), so that its next steps
// can be typed without it, and what those steps must repeat (an exchange's pattern and
// plan). One small text file, "name id" per line, replaced whole on every change.

#include <map>
#include <string>

namespace cli {

class OpenIds {
  public:
    // Reads the file; a missing or unreadable file remembers nothing.
    explicit OpenIds(std::string path);

    std::string Get(const std::string& operation) const;
    // Ids that could not be written back on one line are not kept.
    void Set(const std::string& operation, const std::string& id);
    // Forgets the id and every detail remembered with it.
    void Forget(const std::string& operation);

    // A value kept with the operation's id ("exchange.pattern 1"): what its later steps must
    // repeat. Same rules as an id; "" when none is kept.
    std::string Detail(const std::string& operation, const std::string& name) const;
    void SetDetail(const std::string& operation, const std::string& name, const std::string& value);
    // Writes the file (and its folder) when something changed; false when that failed.
    bool Save();

    const std::string& Path() const { return path_; }

    // --state, else KORMY_CLI_STATE, else $XDG_STATE_HOME/kormy-cli/open-ids, else
    // ~/.local/state/kormy-cli/open-ids.
    static std::string DefaultPath();

  private:
    std::string path_;
    std::map<std::string, std::string> ids_;
    bool changed_ = false;
};

}  // namespace cli
