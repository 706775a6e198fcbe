/*
 * Remembers open ids between runs in a small text file, one "name id" pair per line. The
 * constructor loads the file into a sorted map, the setters change only the map and mark it
 * changed, and nothing reaches the disk until Save is called. Details share the map under keys
 * such as "exchange.plan".
 */
#include "cli/cli_state.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace cli {

namespace {

constexpr std::size_t kMaxIdLength = 256;
constexpr std::size_t kMaxFileBytes = 64 * 1024;
constexpr char kDetailSeparator = '.';

// A space inside a value would split its line into three words, which the constructor skips, so
// such values are refused before they are stored. Bytes above 0x7f pass.
bool storable(const std::string& text) {
    if (text.empty() || text.size() > kMaxIdLength) return false;
    for (unsigned char c : text) {
        if (c <= ' ' || c == 0x7f) return false;
    }
    return true;
}

}  // namespace

OpenIds::OpenIds(std::string path) : path_(std::move(path)) {
    std::ifstream in(path_);
    std::string line;
    std::size_t read = 0;
    // The limit is tested before each line, so the line that crosses it is still read. A file that
    // can't be opened gives an empty map.
    while (read < kMaxFileBytes && std::getline(in, line)) {
        read += line.size() + 1;
        std::istringstream words(line);
        std::string name, id, rest;
        if (words >> name >> id && !(words >> rest) && storable(name) && storable(id))
            ids_[name] = id;
    }
}

std::string OpenIds::Get(const std::string& operation) const {
    const auto it = ids_.find(operation);
    return it == ids_.end() ? std::string() : it->second;
}

void OpenIds::Set(const std::string& operation, const std::string& id) {
    // An empty or unstorable id counts as no id and also drops the details.
    if (!storable(id)) return Forget(operation);
    if (Get(operation) == id) return;
    ids_[operation] = id;
    changed_ = true;
}

void OpenIds::Forget(const std::string& operation) {
    if (ids_.erase(operation) != 0) changed_ = true;
    const std::string details = operation + kDetailSeparator;
    // Keys with the same prefix are neighbours in the sorted map, so the walk stops at the first
    // other key.
    for (auto it = ids_.lower_bound(details); it != ids_.end() && it->first.starts_with(details);) {
        it = ids_.erase(it);
        changed_ = true;
    }
}

std::string OpenIds::Detail(const std::string& operation, const std::string& name) const {
    return Get(operation + kDetailSeparator + name);
}

void OpenIds::SetDetail(const std::string& operation, const std::string& name,
                        const std::string& value) {
    const std::string key = operation + kDetailSeparator + name;
    // An empty value removes the detail.
    if (!storable(value)) {
        if (ids_.erase(key) != 0) changed_ = true;
        return;
    }
    if (Get(key) == value) return;
    ids_[key] = value;
    changed_ = true;
}

bool OpenIds::Save() {
    if (!changed_) return true;
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path target(path_);
    // The error is ignored here; a missing directory shows up when the write below fails.
    if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
    // Written beside and renamed over: an interrupted write never leaves half a file.
    const std::string temporary = path_ + ".tmp" + std::to_string(getpid());
    {
        std::ofstream out(temporary, std::ios::trunc);
        for (const auto& [name, id] : ids_) out << name << ' ' << id << '\n';
        if (!out.flush()) {
            std::remove(temporary.c_str());
            return false;
        }
    }
    if (std::rename(temporary.c_str(), path_.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    // Cleared only after the rename, so a failed Save can be tried again.
    changed_ = false;
    return true;
}

std::string OpenIds::DefaultPath() {
    if (const char* path = std::getenv("KORMY_CLI_STATE"); path != nullptr && *path != '\0')
        return path;
    // Relative paths are passed over.
    if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && *state == '/')
        return std::string(state) + "/kormy-cli/open-ids";
    if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/')
        return std::string(home) + "/.local/state/kormy-cli/open-ids";
    return ".kormy-cli-open-ids";
}

}  // namespace cli
