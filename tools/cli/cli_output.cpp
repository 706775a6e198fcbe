/*
 * Turns the JSON bodies that arrive into indented text for a terminal. Each entry point parses its
 * body into a document and then walks it from the root: showMembers writes a key, offers the value
 * to showReadable, and falls back to showValue, which calls showMembers again for nested objects.
 * They all append to one output string, so each must leave it where the next expects to go on. A
 * body that is not a JSON object is shown as escaped text instead.
 */
#include "cli/cli_output.h"

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "cli/cli_tables.h"
#include "domain/json_document.h"
#include "pkg/lib/log_text.h"
#include "pkg/lib/utf8.h"

namespace cli {

namespace {

using json::Document;

// The keys of the first line; requestInfo is ours, echoed.
const std::set<std::string_view> kEnvelope = {"requestInfo", "result", "errorCode",
                                              "errorDetail"};

// Keys, strings and unreadable bodies come from the broker, so they pass through here before they
// join the output.
std::string escaped(std::string_view text) {
    return lib::Escaped(text);
}

bool isScalar(const Document& doc, uint32_t node) {
    const auto kind = doc.At(node).kind;
    return kind != Document::Kind::Array && kind != Document::Kind::Object;
}

std::string scalarText(const Document& doc, uint32_t node) {
    const auto& n = doc.At(node);
    switch (n.kind) {
        case Document::Kind::Null: return "null";
        case Document::Kind::Boolean: return n.boolean ? "true" : "false";
        case Document::Kind::Unsigned: return std::to_string(n.unsignedValue);
        case Document::Kind::Signed: return std::to_string(n.signedValue);
        // The quotes tell a text from a number: the string "5" keeps them, the number 5 has none.
        case Document::Kind::String: return "\"" + escaped(n.text) + "\"";
        // The reader keeps no fractions: the service sends none.
        case Document::Kind::Float: return "(a fraction)";
        default: return escaped(n.text);
    }
}

// True for an empty array as well, which showValue then prints as "[]".
bool allScalars(const Document& doc, uint32_t array) {
    uint32_t element = Document::First(array);
    for (uint32_t i = 0; i < doc.At(array).count; ++i, element = doc.After(element)) {
        if (!isScalar(doc, element)) return false;
    }
    return true;
}

// Declared ahead because showMembers and showValue call each other.
void showValue(const Document& doc, uint32_t node, const std::string& indent, std::string& out);

// The value of an integer node that fits 64 bits.
std::optional<int64_t> integerOf(const Document::Node& n) {
    if (n.kind == Document::Kind::Signed) return n.signedValue;
    // A larger value has no int64_t equal: 9223372036854775808 gives nothing here, and the caller
    // falls back to scalarText, which prints it in full as unsigned.
    if (n.kind == Document::Kind::Unsigned && n.unsignedValue <= uint64_t{INT64_MAX})
        return static_cast<int64_t>(n.unsignedValue);
    return std::nullopt;
}

// Every element of `array` as an integer; false when one is not.
bool integers(const Document& doc, uint32_t array, std::vector<int64_t>& out) {
    uint32_t element = Document::First(array);
    for (uint32_t i = 0; i < doc.At(array).count; ++i, element = doc.After(element)) {
        const std::optional<int64_t> value = integerOf(doc.At(element));
        // The elements before this one are already in the output vector, so the caller must
        // discard it on false.
        if (!value) return false;
        out.push_back(*value);
    }
    return true;
}

// The values a reader would otherwise have to look up: a sort type's name, what statusError
// and statusCover true mean, a count table under its denominations. False when `name` gets
// no such view.
bool showReadable(const Document& doc, std::string_view name, uint32_t node,
                  const std::string& indent, std::string& out) {
    // The line so far ends in "name:", and showMembers lets showValue go on from there after a
    // false. Nothing may therefore be appended before the view is certain.
    const auto& n = doc.At(node);
    if (name == "sortType") {
        const std::optional<int64_t> type = integerOf(n);
        const std::string_view typeName = type ? SortTypeName(*type) : std::string_view();
        // A sort type without a known name, or one that is not an integer, is left to showValue
        // and appears as its plain value.
        if (typeName.empty()) return false;
        out += " " + std::to_string(*type) + " (" + std::string(typeName) + ")\n";
        return true;
    }
    // Inverted on the wire: true is the good state.
    if (name == "statusError" && n.kind == Document::Kind::Boolean) {
        out += n.boolean ? " no error\n" : " error\n";
        return true;
    }
    if (name == "statusCover" && n.kind == Document::Kind::Boolean) {
        out += n.boolean ? " closed\n" : " open\n";
        return true;
    }
    // Ten integers of warnings are no denominations.
    if (n.kind != Document::Kind::Array || name == "warningInfoTbl") return false;
    std::vector<int64_t> counts;
    if (!integers(doc, node, counts)) return false;
    const std::optional<std::string> table = DenominationTable(counts, indent + "  ");
    if (!table) return false;
    out += "\n" + *table;
    return true;
}

// Writes one entry per member, in document order. Leaving out the envelope is for the root of a
// result, whose first line has already used those keys; nested objects pass false, so a "result"
// inside one is still printed.
void showMembers(const Document& doc, uint32_t object, const std::string& indent, bool skipEnvelope,
                 std::string& out) {
    uint32_t key = Document::First(object);
    for (uint32_t i = 0; i < doc.At(object).count; ++i, key = doc.NextMember(key)) {
        const std::string_view name = doc.At(key).text;
        if (skipEnvelope && kEnvelope.count(name) != 0) continue;
        out += indent + escaped(name) + ":";
        if (!showReadable(doc, name, Document::Value(key), indent, out))
            showValue(doc, Document::Value(key), indent, out);
    }
}

// After "name:" on the current line.
void showValue(const Document& doc, uint32_t node, const std::string& indent, std::string& out) {
    // Picks one of four layouts: a scalar on the same line, an object one level deeper, an array
    // of scalars in brackets, any other array as numbered elements. With indent "  ",
    // {"a":{"b":["x",1]}} gives "  a:" and below it "    b: ["x" 1]".
    const auto& n = doc.At(node);
    if (isScalar(doc, node)) {
        out += " " + scalarText(doc, node) + "\n";
    } else if (n.kind == Document::Kind::Object) {
        out += n.count == 0 ? " {}\n" : "\n";
        showMembers(doc, node, indent + "  ", false, out);
    } else if (allScalars(doc, node)) {
        out += " [";
        uint32_t element = Document::First(node);
        for (uint32_t i = 0; i < n.count; ++i, element = doc.After(element))
            out += (i == 0 ? "" : " ") + scalarText(doc, element);
        out += "]\n";
    } else {
        out += "\n";
        uint32_t element = Document::First(node);
        for (uint32_t i = 0; i < n.count; ++i, element = doc.After(element)) {
            out += indent + "  [" + std::to_string(i) + "]:";
            // Elements have no name, so they skip showReadable; members of an object among them
            // still get it through showMembers.
            showValue(doc, element, indent + "  ", out);
        }
    }
}

// The string value of `key` in the root object, empty when absent or not a string.
std::string member(const Document& doc, std::string_view key) {
    uint32_t k = Document::First(Document::kRoot);
    std::string found;
    for (uint32_t i = 0; i < doc.At(Document::kRoot).count; ++i, k = doc.NextMember(k)) {
        if (doc.At(k).text != key) continue;
        const auto& value = doc.At(Document::Value(k));
        if (value.kind == Document::Kind::String) found = std::string(value.text);
        // Booleans come back as text, which lets ShowResult compare "result" with "true". The loop
        // runs on after a match, so the last string or boolean wins when a key is repeated.
        if (value.kind == Document::Kind::Boolean) found = value.boolean ? "true" : "false";
    }
    return found;
}

// Invalid UTF-8 is replaced before parsing. The repaired text goes into the caller's string so
// that it lives alongside the document built from it. The root must be an object, since member and
// showMembers walk it as keys and values.
bool parse(std::string_view body, std::string& text, Document& doc) {
    text = lib::ReplaceInvalidUtf8(body);
    return doc.Parse(text) && doc.At(Document::kRoot).kind == Document::Kind::Object;
}

}  // namespace

ShownResult ShowResult(const std::string& label, std::string_view body) {
    ShownResult shown;
    std::string text;
    Document doc;
    if (!parse(body, text, doc)) {
        shown.readable = false;
        shown.text = label + ": an answer that is not a JSON object: " + escaped(body) + "\n";
        return shown;
    }
    // Anything but true counts as a failure, a missing "result" included. With the label "pay",
    // {"result":false,"errorCode":"E1","errorDetail":"x"} gives "pay: failed E1: x"; an absent
    // code or detail drops out together with its separator.
    shown.done = member(doc, "result") == "true";
    if (shown.done) {
        shown.text = label + ": done\n";
    } else {
        const std::string code = member(doc, "errorCode");
        const std::string detail = member(doc, "errorDetail");
        shown.text = label + ": failed" + (code.empty() ? "" : " " + escaped(code)) +
                     (detail.empty() ? "" : ": " + escaped(detail)) + "\n";
    }
    // The other fields are listed after a failure too, as they may be part of the answer.
    showMembers(doc, Document::kRoot, "  ", true, shown.text);
    return shown;
}

std::string ShowNotice(const std::string& name, std::string_view body) {
    return escaped(name) + "\n" + ShowFields(body, "  ");
}

// Unlike ShowResult, this keeps the envelope keys, because no first line has shown them.
std::string ShowFields(std::string_view body, const std::string& indent) {
    std::string text;
    Document doc;
    if (!parse(body, text, doc)) return indent + "(not a JSON object) " + escaped(body) + "\n";
    std::string out;
    showMembers(doc, Document::kRoot, indent, false, out);
    return out;
}

}  // namespace cli
