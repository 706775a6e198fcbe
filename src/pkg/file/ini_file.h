#pragma once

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
// Not thread-safe: one owner at a time.
class IniFile {
  public:
    struct ParseResult;

    // Parses text; an unclosed section header, a line that is neither comment, section nor
    // "key=value", or a UTF-16 text is an error.
    static ParseResult Parse(std::string_view text);
    // Reads and parses the file at `path`.
    static ParseResult Load(const std::string& path);

    // True when the key exists (its value may be empty); `value` gets the trimmed value.
    bool Get(std::string_view section, std::string_view key, std::string& value) const;
    // Replaces the value of the key, adding the key (and the section) when needed. False
    // when a name or the value could not be written as one INI line (line breaks, a ']' in
    // a section name, a '=' in a key, an empty key); nothing is changed then.
    bool Set(std::string_view section, std::string_view key, std::string_view value);

    std::string Text() const;

    // Replaces the file at `path` so that a power loss leaves either the old or the new
    // file: write "<path>.tmp" beside it, fsync, rename over, fsync the folder. The new
    // file keeps the old one's mode. Returns an error text, empty on success; on failure
    // the old file is untouched.
    std::string Save(const std::string& path) const;

  private:
    enum class LineKind { Other, Section, Entry };
    struct Line {
        std::string text;    // without the line end
        std::string ending;  // "\r\n", "\n" or "" (last line without one)
        LineKind kind = LineKind::Other;
        std::string section;  // section the line belongs to (its own name for a header)
        std::string key;
        std::size_t valueStart = 0;  // offset of the value in `text` (entries)
    };

    std::string parseLine(Line& line, std::string& section);
    int findEntry(std::string_view section, std::string_view key) const;
    int lastLineOfSection(std::string_view section) const;
    std::string newLineEnding() const;
    void insertLine(std::size_t at, Line line);

    std::string bom_;
    std::vector<Line> lines_;
};

struct IniFile::ParseResult {
    IniFile file;
    std::string error;  // empty when parsed
    bool Ok() const { return error.empty(); }
};

}  // namespace file
