#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace file {

// An INI document that is edited in place: every line the service does not change is
// written back byte for byte (comments, blank lines, spacing, CRLF line ends, a UTF-8
// byte order mark), so people's notes in the settings file survive our updates.
//
// Section and key names are case-sensitive. Keys before the first section belong to the
// section "". A name that occurs twice reads as its last occurrence. Lines starting with
// ';' or '#' are comments.
//
// A line that is neither comment, section nor "key=value" (or holds a NUL byte) is skipped
// and reported, and kept byte for byte like any other line: one typo must not cost every
// other setting. The keys after an unclosed section header are skipped up to the next
// header, since the section they were meant for is unknown.
//
// Not thread-safe: one owner at a time.
class IniFile {
  public:
    struct SkippedLine;
    struct ParseResult;

    // Larger files are refused: settings are a few KiB, and reading a runaway file whole
    // would exhaust the process.
    static constexpr std::size_t kMaxFileSize = 1024 * 1024;
    // Skipped lines reported in detail; the rest are only counted.
    static constexpr std::size_t kMaxReportedLines = 16;

    // Parses text; only a UTF-16 text is an error as a whole.
    static ParseResult Parse(std::string_view text);
    // Reads and parses the file at `path`. Anything but a regular file of at most
    // kMaxFileSize bytes is refused without blocking (a FIFO, a device, a folder).
    static ParseResult Load(const std::string& path);

    // True when the key exists (its value may be empty); `value` gets the trimmed value.
    bool Get(std::string_view section, std::string_view key, std::string& value) const;
    // The 1-based line of the key that Get reads, for messages that point at it; 0 when the
    // key does not exist.
    std::size_t LineOf(std::string_view section, std::string_view key) const;
    // Replaces the value of the key, adding the key (and the section) when needed. False
    // when a name or the value could not be written as one INI line (line breaks, a ']' in
    // a section name, a '=' in a key, an empty key); nothing is changed then.
    bool Set(std::string_view section, std::string_view key, std::string_view value);

    std::string Text() const;

    // The steps of Save, in order.
    enum class SaveStep { CreateTemporary, WriteTemporary, SyncTemporary, ReplaceFile, SyncFolder };
    // Asked before each step of Save; a non-empty text fails that step with it. The seam
    // through which tests fail a write, or end the process, at any step.
    using SaveFault = std::function<std::string(SaveStep)>;

    // Replaces the file at `path` so that a power loss leaves either the old or the new
    // file: write "<path>.tmp" beside it, fsync, rename over, fsync the folder. The new
    // file keeps the old one's mode. Returns an error text, empty on success; on failure
    // before the rename the old file is untouched, on a failed folder sync the file is the
    // new one but may not survive a power loss.
    std::string Save(const std::string& path, const SaveFault& fault = {}) const;

  private:
    enum class LineKind { Other, Section, Entry };
    struct TextLine {
        std::string text;    // without the line end
        std::string ending;  // "\r\n", "\n" or "" (last line without one)
        LineKind kind = LineKind::Other;
        std::string section;  // section the line belongs to (its own name for a header)
        std::string key;
        std::size_t valueStart = 0;  // offset of the value in `text` (entries)
    };

    struct Scope {
        std::string section;
        bool orphaned = false;  // after an unclosed section header
    };

    std::string parseLine(TextLine& line, Scope& scope);
    int findEntry(std::string_view section, std::string_view key) const;
    int lastLineOfSection(std::string_view section) const;
    std::string newLineEnding() const;
    void insertLine(std::size_t at, TextLine line);

    std::string bom_;
    std::vector<TextLine> lines_;
};

struct IniFile::SkippedLine {
    std::size_t number = 0;  // 1-based
    std::string reason;
};

struct IniFile::ParseResult {
    IniFile file;
    std::string error;                 // the file as a whole could not be read; empty when parsed
    bool missing = false;              // Load: there is no file at the path
    std::vector<SkippedLine> skipped;  // the first kMaxReportedLines skipped lines
    std::size_t skippedCount = 0;      // all skipped lines
    bool Ok() const { return error.empty(); }
};

}  // namespace file
