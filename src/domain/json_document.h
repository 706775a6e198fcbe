#pragma once

#include <cstdint>
#include <forward_list>
#include <string>
#include <string_view>
#include <vector>

namespace json {

// A parsed JSON text (RFC 8259, strict; a leading UTF-8 byte-order mark is skipped and a NUL
// after the value ends the text, as with nlohmann's parser), read only. Every value is a node in one array, in document order, so parsing a request costs
// one allocation rather than one per key and value: it runs on every message received.
// An object's node is followed by its members, each a key node (a string) and the value's
// nodes; an array's node by its elements. Parsing is iterative: nesting depth costs no stack.
//
// Strings without escapes point into the parsed text, which must outlive the document.
// The text must be valid UTF-8 (the caller repairs it first); control characters inside
// strings must be escaped, as the standard demands.
class Document {
  public:
    enum class Kind : uint8_t { Null, Boolean, Unsigned, Signed, Float, String, Array, Object };
    struct Node {
        Kind kind = Kind::Null;
        bool boolean = false;
        uint32_t next = 0;   // the node after this value and everything inside it
        uint32_t count = 0;  // elements of an array, members of an object
        uint64_t unsignedValue = 0;
        int64_t signedValue = 0;
        std::string_view text;  // a string's value
    };

    // False when `text` is not one JSON value with nothing but white space around it.
    bool Parse(std::string_view text);

    static constexpr uint32_t kRoot = 0;
    const Node& At(uint32_t index) const { return nodes_[index]; }

    // Object members: the key node of the first member, then of each next one; Value is the
    // member's value. Elements of an array: First, then After each.
    static uint32_t First(uint32_t container) { return container + 1; }
    uint32_t NextMember(uint32_t key) const { return nodes_[key + 1].next; }
    static uint32_t Value(uint32_t key) { return key + 1; }
    uint32_t After(uint32_t element) const { return nodes_[element].next; }

  private:
    bool parseValueStart(std::vector<uint32_t>& open);
    bool parseKey();
    bool parseString(std::string_view& out);
    bool parseEscape(std::string& out);
    bool parseHex4(uint32_t& value);
    bool parseNumber();
    bool parseLiteral(std::string_view word);
    uint32_t add(Kind kind);
    void skipSpace();
    bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }

    std::string_view text_;
    std::size_t pos_ = 0;
    std::vector<Node> nodes_;
    // Strings that had escapes; a list never moves them and costs nothing while empty.
    std::forward_list<std::string> unescaped_;
};

}  // namespace json
