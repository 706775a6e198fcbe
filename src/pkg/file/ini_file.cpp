/*
 * Reads, edits and writes INI text while keeping the lines it does not touch as they were. Load
 * reads a bounded regular file and passes it to Parse, which splits it into lines, each stored
 * with its own ending, and lets parseLine classify them under a running Scope. Get, LineOf and Set
 * work on that line list through findEntry, and Text joins it again. Save writes the text to a
 * temporary file, syncs it, renames it over the target and syncs the folder, in that order, so
 * that a crash leaves either the old or the new content under the name.
 */
#include "pkg/file/ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace file {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kBlanks = " \t\r\f\v";

std::string_view trim(std::string_view s) {
    const auto begin = s.find_first_not_of(kBlanks);
    if (begin == std::string_view::npos) return {};
    const auto end = s.find_last_not_of(kBlanks);
    return s.substr(begin, end - begin + 1);
}

bool hasAny(std::string_view s, std::string_view chars) {
    return s.find_first_of(chars) != std::string_view::npos;
}

std::string errnoText(const std::string& what, const std::string& path) {
    // Reads errno, so it must run before a later close or unlink can overwrite the cause.
    return what + " " + path + ": " + std::strerror(errno);
}

// "/etc/a.ini" gives "/etc", "/a.ini" gives "/" and a bare "a.ini" gives ".", so the result can be
// opened as a folder in each case.
std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Follows a symbolic link so that the link itself stays in place.
std::string resolvedTarget(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    // realpath also fails when the file does not exist yet; the path is then used as given, so
    // that a first save can create it.
    if (real == nullptr) return path;
    std::string target(real);
    std::free(real);
    return target;
}

bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        // write may accept just part of the data, so the loop drops what was taken and goes on; an
        // interrupted call is repeated.
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string syncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errnoText("open folder", folder);
    std::string error;
    // Syncing a file does not cover its name: the rename is a change to the folder and needs this
    // sync to survive a power loss.
    if (::fsync(fd) != 0) error = errnoText("fsync folder", folder);
    ::close(fd);
    return error;
}

using SaveStep = IniFile::SaveStep;

// The fault's text for `step`, empty when there is no fault or it lets the step run.
std::string faultAt(const IniFile::SaveFault& fault, SaveStep step) {
    return fault ? fault(step) : std::string();
}

// Writes the temporary file completely and durably; the caller renames it.
std::string writeTemporary(const std::string& tmp, std::string_view data, const struct stat* old,
                           const IniFile::SaveFault& fault) {
    if (std::string error = faultAt(fault, SaveStep::CreateTemporary); !error.empty())
        return error;
    // The file starts out private (0600) until its final mode is set below. O_TRUNC lets a
    // leftover from an interrupted save be reused, and O_NOFOLLOW makes the open fail if the
    // temporary name is a symbolic link.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return errnoText("create", tmp);
    std::string error;
    const mode_t mode = old != nullptr ? (old->st_mode & 07777) : 0644;
    // The mode is set explicitly because the umask narrows the mode given to open, but not the one
    // given to fchmod.
    if (::fchmod(fd, mode) != 0) error = errnoText("chmod", tmp);
    if (error.empty() && old != nullptr && ::fchown(fd, old->st_uid, old->st_gid) != 0) {
        // Only root may hand a file to another owner; the content matters more.
    }
    if (error.empty()) error = faultAt(fault, SaveStep::WriteTemporary);
    if (error.empty() && !writeAll(fd, data)) error = errnoText("write", tmp);
    if (error.empty()) error = faultAt(fault, SaveStep::SyncTemporary);
    // The data must be on disk before the caller renames the file; otherwise a crash could leave
    // the final name on incomplete content.
    if (error.empty() && ::fsync(fd) != 0) error = errnoText("fsync", tmp);
    // The descriptor is closed on failure too, but a close error is reported only when no earlier
    // step failed, so the first cause is kept.
    if (::close(fd) != 0 && error.empty()) error = errnoText("close", tmp);
    if (!error.empty()) ::unlink(tmp.c_str());
    return error;
}

// Reads the whole of `fd` when it is a regular file of at most `cap` bytes; also a file
// that grows while it is read stops at the cap.
std::string readRegularFile(int fd, const std::string& path, std::size_t cap,
                            std::string& content) {
    struct stat st {};
    // Checks the open descriptor, not the path, so the file examined is the same one that is read.
    if (::fstat(fd, &st) != 0) return errnoText("stat", path);
    if (!S_ISREG(st.st_mode)) return "refused " + path + ": not a regular file";
    const std::string tooLarge =
        "refused " + path + ": larger than " + std::to_string(cap) + " bytes";
    if (st.st_size < 0 || static_cast<std::size_t>(st.st_size) > cap) return tooLarge;
    content.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errnoText("read", path);
        if (n == 0) return {};
        content.append(buffer, static_cast<std::size_t>(n));
        // The size from fstat was only a snapshot, so the cap is checked again after each block;
        // content exceeds it by at most one buffer before the read stops.
        if (content.size() > cap) return tooLarge;
    }
}

}  // namespace

IniFile::ParseResult IniFile::Parse(std::string_view text) {
    ParseResult result;
    IniFile& ini = result.file;
    if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF")) {
        result.error = "UTF-16 text is not supported";
        return result;
    }
    // The mark is taken off so that a "[" or key at the very start is recognised, and kept in bom_
    // so that Text writes it back.
    if (text.starts_with(kBom)) {
        ini.bom_ = kBom;
        text.remove_prefix(kBom.size());
    }
    Scope scope;
    std::size_t number = 0;
    while (!text.empty()) {
        ++number;
        TextLine line;
        const auto newline = text.find('\n');
        if (newline == std::string_view::npos) {
            line.text = text;
            text = {};
        } else {
            // For "a=1\r\n" the newline is at 4 and the CR at 3, so the text is the first 3
            // characters and the ending is "\r\n". The ending is kept per line, which preserves
            // files that mix both kinds.
            const bool crlf = newline > 0 && text[newline - 1] == '\r';
            line.text = text.substr(0, crlf ? newline - 1 : newline);
            line.ending = crlf ? "\r\n" : "\n";
            text.remove_prefix(newline + 1);
        }
        if (std::string reason = ini.parseLine(line, scope); !reason.empty()) {
            line.kind = LineKind::Other;
            // The list of reasons is capped, but skippedCount goes on counting.
            if (result.skipped.size() < kMaxReportedLines)
                result.skipped.push_back({number, std::move(reason)});
            ++result.skippedCount;
        }
        // Skipped lines are stored as well: Text must give them back, and LineOf depends on index
        // plus one being the line number.
        ini.lines_.push_back(std::move(line));
    }
    return result;
}

// Classifies the line; a non-empty result is the reason it is skipped.
std::string IniFile::parseLine(TextLine& line, Scope& scope) {
    // NUL bytes are what a torn write leaves behind, never settings.
    if (line.text.find('\0') != std::string::npos) return "NUL byte";
    const std::string_view trimmed = trim(line.text);
    line.section = scope.section;
    if (trimmed.empty() || trimmed[0] == ';' || trimmed[0] == '#') return {};
    if (trimmed[0] == '[') {
        const auto close = trimmed.find(']');
        if (close == std::string_view::npos) {
            // Without this flag the keys below a broken header would be taken for settings of the
            // section before it. The next valid header clears it.
            scope.orphaned = true;
            return "section header without ']', keys up to the next section skipped";
        }
        // The name ends at the first "]" and what follows is ignored, so "[ net ] x" opens section
        // "net".
        scope = {std::string(trim(trimmed.substr(1, close - 1))), false};
        line.kind = LineKind::Section;
        line.section = scope.section;
        return {};
    }
    const auto equals = line.text.find('=');
    if (equals == std::string::npos) return "neither section, comment nor key=value";
    line.key = trim(std::string_view(line.text).substr(0, equals));
    if (line.key.empty()) return "empty key";
    if (scope.orphaned) return {};  // stays Other: reported with its header
    line.kind = LineKind::Entry;
    // In "port = 80" the "=" is at 5 and valueStart moves on to 7. Set replaces the text from
    // there, which keeps the spacing around the "=".
    line.valueStart = equals + 1;
    while (line.valueStart < line.text.size() &&
           (line.text[line.valueStart] == ' ' || line.text[line.valueStart] == '\t'))
        ++line.valueStart;
    return {};
}

IniFile::ParseResult IniFile::Load(const std::string& path) {
    ParseResult result;
    // Non-blocking: opening a FIFO for reading would otherwise wait for a writer forever.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Only ENOENT counts as missing, so a caller can tell an absent file from one that exists
        // but cannot be opened.
        result.missing = errno == ENOENT;
        result.error = errnoText("open", path);
        return result;
    }
    std::string content;
    result.error = readRegularFile(fd, path, kMaxFileSize, content);
    ::close(fd);
    if (!result.Ok()) return result;
    return Parse(content);
}

int IniFile::findEntry(std::string_view section, std::string_view key) const {
    // Searching from the end makes the last of several equal keys win. Get, LineOf and Set share
    // this search and so agree on the line. Names are compared exactly, including case.
    for (int i = static_cast<int>(lines_.size()) - 1; i >= 0; --i) {
        const TextLine& line = lines_[i];
        if (line.kind == LineKind::Entry && line.section == section && line.key == key) return i;
    }
    return -1;
}

bool IniFile::Get(std::string_view section, std::string_view key, std::string& value) const {
    const int index = findEntry(section, key);
    if (index < 0) return false;
    const TextLine& line = lines_[index];
    value = trim(std::string_view(line.text).substr(line.valueStart));
    return true;
}

std::size_t IniFile::LineOf(std::string_view section, std::string_view key) const {
    const int index = findEntry(section, key);
    return index < 0 ? 0 : static_cast<std::size_t>(index) + 1;
}

// Index of the line after which a new key of `section` goes: its last key, else its last
// header; -1 when the section does not exist (for section "": before everything).
int IniFile::lastLineOfSection(std::string_view section) const {
    // The scan runs backwards, so the first key met is the section's last one, and the first
    // header met is kept in case the section has no keys.
    int header = -1;
    for (int i = static_cast<int>(lines_.size()) - 1; i >= 0; --i) {
        const TextLine& line = lines_[i];
        if (line.section != section) continue;
        if (line.kind == LineKind::Entry) return i;
        if (line.kind == LineKind::Section && header < 0) header = i;
    }
    return header;
}

std::string IniFile::newLineEnding() const {
    for (const TextLine& line : lines_)
        if (!line.ending.empty()) return line.ending;
    return "\n";
}

void IniFile::insertLine(std::size_t at, TextLine line) {
    line.ending = newLineEnding();
    // A last line without a line break must get one first, or the new line's text would run on
    // from it.
    if (at > 0 && lines_[at - 1].ending.empty()) lines_[at - 1].ending = line.ending;
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
}

// Changes a key in place or adds it, creating the section when needed. Names that parseLine would
// read back differently, such as a key starting with "#" or containing "=", are refused before
// anything changes, so a false result leaves the lines as they were.
bool IniFile::Set(std::string_view section, std::string_view key, std::string_view value) {
    // The explicit length of 3 is needed to include the NUL, at which a plain string literal would
    // end.
    const std::string_view breaks("\r\n\0", 3);
    if (hasAny(section, breaks) || section.find(']') != std::string_view::npos ||
        trim(section) != section)
        return false;
    if (key.empty() || hasAny(key, breaks) || key.find('=') != std::string_view::npos ||
        trim(key) != key || key[0] == '[' || key[0] == ';' || key[0] == '#')
        return false;
    if (hasAny(value, breaks)) return false;

    if (const int index = findEntry(section, key); index >= 0) {
        TextLine& line = lines_[index];
        line.text = line.text.substr(0, line.valueStart) + std::string(value);
        return true;
    }
    TextLine entry;
    entry.kind = LineKind::Entry;
    entry.section = section;
    entry.key = key;
    entry.text = std::string(key) + "=";
    entry.valueStart = entry.text.size();
    entry.text += value;

    const int last = lastLineOfSection(section);
    if (last >= 0 || section.empty()) {
        // A last key at index 4 puts the new one at 5. For section "" without a match, last is -1
        // and the key goes to index 0, ahead of the first header.
        insertLine(static_cast<std::size_t>(last + 1), std::move(entry));
        return true;
    }
    TextLine header;
    header.kind = LineKind::Section;
    header.section = section;
    header.text = "[" + std::string(section) + "]";
    insertLine(lines_.size(), std::move(header));
    // lines_.size() is read again here, after the header was added, so the key lands below it.
    insertLine(lines_.size(), std::move(entry));
    return true;
}

std::string IniFile::Text() const {
    std::string text = bom_;
    for (const TextLine& line : lines_) {
        text += line.text;
        text += line.ending;
    }
    return text;
}

std::string IniFile::Save(const std::string& path, const SaveFault& fault) const {
    const std::string target = resolvedTarget(path);
    struct stat old {};
    const bool hadFile = ::stat(target.c_str(), &old) == 0;
    // The temporary file lies beside the target because rename replaces a file atomically only
    // within one file system.
    const std::string tmp = target + ".tmp";
    if (std::string error = writeTemporary(tmp, Text(), hadFile ? &old : nullptr, fault);
        !error.empty())
        return error;
    std::string error = faultAt(fault, SaveStep::ReplaceFile);
    if (error.empty() && ::rename(tmp.c_str(), target.c_str()) != 0)
        error = errnoText("rename", tmp);
    if (!error.empty()) {
        ::unlink(tmp.c_str());
        return error;
    }
    // By now the new file is already in place: an error from here on means that the rename may not
    // be durable, not that the old content is still there.
    if (error = faultAt(fault, SaveStep::SyncFolder); !error.empty()) return error;
    return syncFolder(folderOf(target));
}

}  // namespace file
