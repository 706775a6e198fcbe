#pragma once

// One declaration per record maps it to and from JSON and prints it for the log.
//
// A record lists its fields once, in wire order:
//
//     struct RequestInfo {
//         std::string ProcessId;
//         ...
//         template <class V> void Fields(V& v) {
//             v("processId", ProcessId);
//             v("errorCode", ErrorCode, json::OmitEmpty);
//         }
//     };
//
// Field types: bool, integers, std::string, records with Fields, std::array (fixed
// tables: padded or cut on input, always written in full), std::vector (variable
// arrays), std::optional (absent parts: written null, or left out with OmitEmpty),
// std::map (printing only).
//
// Decoding never throws and never stops at the first bad field: every field that can be
// decoded is, and the first error is reported, so callers may use what was decoded.
// Invalid UTF-8 in a body is replaced by U+FFFD before parsing, so one legacy-encoded byte
// does not cost the whole message. Encoding never throws: invalid UTF-8 is replaced too.
// Printing escapes control characters: printed records often came off the wire.

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "domain/json_document.h"
#include "pkg/lib/log_text.h"
#include "pkg/lib/utf8.h"

namespace json {

// Output keeps the declared key order. Input is read through Document (json_document.h).
enum FieldOption { Always, OmitEmpty };

// Records are recognised by a Fields template; probing needs a visitor type.
struct FieldProbe {
    template <class F>
    void operator()(const char*, F&, FieldOption = Always) {}
};
template <class T>
concept HasFields = requires(T& t, FieldProbe& p) {
    t.Fields(p);
};

template <class T>
struct IsArray : std::false_type {};
template <class T, std::size_t N>
struct IsArray<std::array<T, N>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class K, class V, class C, class A>
struct IsMap<std::map<K, V, C, A>> : std::true_type {};

template <class T>
concept Integer = std::integral<T> && !std::same_as<T, bool>;

// Keys match exactly first, then ignoring ASCII case.
inline bool KeyEqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    const auto lower = [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// ---------------------------------------------------------------- decoding

struct DecodeResult {
    bool parsed = false;  // the body was a JSON object
    std::string error;    // first error; empty when every field decoded
    bool Ok() const { return parsed && error.empty(); }
};

// Where a value sits in the document; made into text only for an error message.
struct FieldPath {
    const FieldPath* parent = nullptr;
    const char* key = nullptr;  // a field, or (null) element `index` of an array
    std::size_t index = 0;

    std::string Text() const {
        std::string text = parent != nullptr ? parent->Text() : std::string();
        if (key == nullptr) return text + "[" + std::to_string(index) + "]";
        return text.empty() ? std::string(key) : text + "." + key;
    }
};

class Decoder {
  public:
    using Kind = Document::Kind;

    template <class F>
    void operator()(const char* key, F& field, FieldOption = Always) {
        const std::optional<uint32_t> value = find(key);
        if (!value) return;
        const FieldPath path{path_, key};
        decodeValue(document_, *value, field, path, firstError_);
    }

    // `object` is the index of an object node; `path` is null for the document itself.
    Decoder(const Document& document, uint32_t object, const FieldPath* path,
            std::string& firstError)
        : document_(document), object_(object), path_(path), firstError_(firstError) {}

  private:
    // The last member with exactly this key, else the last one whose key differs only in
    // ASCII case: a duplicate key's last value wins.
    std::optional<uint32_t> find(std::string_view key) const {
        std::optional<uint32_t> exact, caseless;
        uint32_t member = Document::First(object_);
        for (uint32_t i = 0; i < document_.At(object_).count; ++i) {
            const std::string_view name = document_.At(member).text;
            if (name == key) {
                exact = Document::Value(member);
            } else if (!exact && KeyEqualsIgnoringCase(name, key)) {
                caseless = Document::Value(member);
            }
            member = document_.NextMember(member);
        }
        return exact ? exact : caseless;
    }

    static void fail(std::string& firstError, const FieldPath& path, const char* what) {
        if (firstError.empty()) firstError = path.Text() + ": " + what;
    }

    template <class F>
    static void decodeValue(const Document& document, uint32_t value, F& field,
                            const FieldPath& path, std::string& firstError) {
        const bool null = document.At(value).kind == Kind::Null;
        if constexpr (IsOptional<F>::value) {
            if (null) {
                field.reset();
                return;
            }
            typename F::value_type inner{};
            std::string innerError;
            decodeValue(document, value, inner, path, innerError);
            if (!innerError.empty()) {
                if (firstError.empty()) firstError = innerError;
                if (!isContainerOrRecord<typename F::value_type>()) return;
            }
            field = std::move(inner);
        } else {
            if (null) return;
            decodePresent(document, value, field, path, firstError);
        }
    }

    template <class F>
    static constexpr bool isContainerOrRecord() {
        return HasFields<F> || IsArray<F>::value || IsVector<F>::value;
    }

    template <class F>
    static void decodePresent(const Document& document, uint32_t value, F& field,
                              const FieldPath& path, std::string& firstError) {
        const Document::Node& node = document.At(value);
        if constexpr (std::same_as<F, bool>) {
            if (node.kind != Kind::Boolean) return fail(firstError, path, "not a boolean");
            field = node.boolean;
        } else if constexpr (Integer<F>) {
            decodeInteger(node, field, path, firstError);
        } else if constexpr (std::same_as<F, std::string>) {
            if (node.kind != Kind::String) return fail(firstError, path, "not a string");
            field.assign(node.text);
        } else if constexpr (IsArray<F>::value || IsVector<F>::value) {
            if (node.kind != Kind::Array) return fail(firstError, path, "not an array");
            std::size_t count = node.count;
            if constexpr (IsArray<F>::value) {
                count = std::min(count, field.size());
            } else {
                field.assign(count, typename F::value_type{});
            }
            uint32_t element = Document::First(value);
            for (std::size_t i = 0; i < count; ++i) {
                const FieldPath at{&path, nullptr, i};
                decodeValue(document, element, field[i], at, firstError);
                element = document.After(element);
            }
        } else if constexpr (HasFields<F>) {
            if (node.kind != Kind::Object) return fail(firstError, path, "not an object");
            Decoder nested(document, value, &path, firstError);
            field.Fields(nested);
        } else {
            static_assert(sizeof(F) == 0, "field type has no JSON mapping");
        }
    }

    template <class F>
    static void decodeInteger(const Document::Node& node, F& field, const FieldPath& path,
                              std::string& firstError) {
        if (node.kind == Kind::Unsigned) {
            if (node.unsignedValue > static_cast<uint64_t>(std::numeric_limits<F>::max()))
                return fail(firstError, path, "integer out of range");
            field = static_cast<F>(node.unsignedValue);
        } else if (node.kind == Kind::Signed) {
            const int64_t s = node.signedValue;
            if (s < static_cast<int64_t>(std::numeric_limits<F>::min()) ||
                (s > 0 &&
                 static_cast<uint64_t>(s) > static_cast<uint64_t>(std::numeric_limits<F>::max())))
                return fail(firstError, path, "integer out of range");
            field = static_cast<F>(s);
        } else {
            fail(firstError, path, "not an integer");
        }
    }

    const Document& document_;
    const uint32_t object_;
    const FieldPath* path_;
    std::string& firstError_;
};

// Parses `body` and decodes it into `out` (which callers start from a zero record).
template <class T>
DecodeResult Decode(std::string_view body, T& out) {
    DecodeResult result;
    std::string repaired;  // copied only when something needs replacing
    if (!lib::IsValidUtf8(body)) {
        repaired = lib::ReplaceInvalidUtf8(body);
        body = repaired;
    }
    Document document;
    if (!document.Parse(body)) {
        result.error = "invalid JSON";
        return result;
    }
    if (document.At(Document::kRoot).kind != Document::Kind::Object) {
        result.error = "not a JSON object";
        return result;
    }
    result.parsed = true;
    Decoder decoder(document, Document::kRoot, nullptr, result.error);
    out.Fields(decoder);
    return result;
}

// ---------------------------------------------------------------- encoding

// Writes JSON text straight into a string, field by field, as nlohmann's compact dump of
// the same document would read (strings raw UTF-8, invalid sequences replaced, control
// characters escaped), without building a document first: results go out on every request.
class Encoder {
  public:
    explicit Encoder(std::string& out) : out_(out) {}

    template <class F>
    void operator()(const char* key, const F& field, FieldOption option = Always) {
        if (option == OmitEmpty && isEmpty(field)) return;
        // Keys are the records' own identifiers: nothing in them needs escaping.
        out_ += first_ ? "\"" : ",\"";
        first_ = false;
        out_ += key;
        out_ += "\":";
        Write(out_, field);
    }

    template <class F>
    static void Write(std::string& out, const F& field) {
        if constexpr (std::same_as<F, bool>) {
            out += field ? "true" : "false";
        } else if constexpr (Integer<F>) {
            char digits[24];
            const auto end = std::to_chars(digits, digits + sizeof digits, field).ptr;
            out.append(digits, end);
        } else if constexpr (std::same_as<F, std::string>) {
            WriteString(out, field);
        } else if constexpr (IsOptional<F>::value) {
            if (field) {
                Write(out, *field);
            } else {
                out += "null";
            }
        } else if constexpr (IsArray<F>::value || IsVector<F>::value) {
            out += '[';
            bool first = true;
            for (const auto& element : field) {
                if (!first) out += ',';
                first = false;
                Write(out, element);
            }
            out += ']';
        } else if constexpr (HasFields<F>) {
            out += '{';
            Encoder encoder(out);
            // Fields only reads through the encoder; the record is not changed.
            const_cast<F&>(field).Fields(encoder);
            out += '}';
        } else {
            static_assert(sizeof(F) == 0, "field type has no JSON mapping");
        }
    }

    static void WriteString(std::string& out, std::string_view text) {
        if (!lib::IsValidUtf8(text)) {
            writeEscaped(out, lib::ReplaceInvalidUtf8(text));
        } else {
            writeEscaped(out, text);
        }
    }

  private:
    static void writeEscaped(std::string& out, std::string_view text) {
        static constexpr char kHex[] = "0123456789abcdef";
        out += '"';
        std::size_t plain = 0;  // start of the run not yet copied
        for (std::size_t i = 0; i < text.size(); ++i) {
            const auto byte = static_cast<unsigned char>(text[i]);
            if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
            out.append(text.data() + plain, i - plain);
            plain = i + 1;
            switch (byte) {
                case '"':
                    out += "\\\"";
                    break;
                case '\\':
                    out += "\\\\";
                    break;
                case '\b':
                    out += "\\b";
                    break;
                case '\f':
                    out += "\\f";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                default:
                    out += "\\u00";
                    out += kHex[byte >> 4];
                    out += kHex[byte & 0x0f];
            }
        }
        out.append(text.data() + plain, text.size() - plain);
        out += '"';
    }

    template <class F>
    static bool isEmpty(const F& field) {
        if constexpr (std::same_as<F, bool>)
            return !field;
        else if constexpr (Integer<F>)
            return field == 0;
        else if constexpr (std::same_as<F, std::string>)
            return field.empty();
        else if constexpr (IsOptional<F>::value)
            return !field.has_value();
        else if constexpr (IsVector<F>::value)
            return field.empty();
        else
            return false;
    }

    std::string& out_;
    bool first_ = true;
};

// Compact JSON text of a record, keys in declaration order.
template <class T>
std::string Encode(const T& record) {
    std::string out;
    out.reserve(1024);  // most records: no growing on the way
    Encoder::Write(out, record);
    return out;
}

// Appends the members of `object` to `out`, both the encoded text of a record:
// {"a":1} and {"b":2} make {"a":1,"b":2}. For a record whose tail was encoded before.
inline void AppendMembers(std::string& out, std::string_view object) {
    if (object.size() <= 2) return;  // "{}"
    out.pop_back();                  // '}'
    if (out.size() > 1) out += ',';
    out.append(object.substr(1));
}

// ---------------------------------------------------------------- log printing

// Prints a record the way Go's %+v does: {Field:value Nested:{...} Table:[1 2 3]}.
// Field names are the JSON keys with an upper-case first letter.
class Printer {
  public:
    explicit Printer(std::string& out) : out_(out) {}

    template <class F>
    void operator()(const char* key, const F& field, FieldOption = Always) {
        if (!first_) out_ += ' ';
        first_ = false;
        // Keys are ASCII identifiers; the locale has no say in them.
        const char initial = key[0];
        out_ += initial >= 'a' && initial <= 'z' ? static_cast<char>(initial - 'a' + 'A') : initial;
        out_ += key + 1;
        out_ += ':';
        Print(out_, field);
    }

    template <class F>
    static void Print(std::string& out, const F& field) {
        if constexpr (std::same_as<F, bool>) {
            out += field ? "true" : "false";
        } else if constexpr (Integer<F>) {
            char digits[24];
            out.append(digits, std::to_chars(digits, digits + sizeof digits, field).ptr);
        } else if constexpr (std::same_as<F, std::string>) {
            lib::AppendEscaped(out, field);
        } else if constexpr (IsOptional<F>::value) {
            if (field)
                Print(out, *field);
            else
                out += "<nil>";
        } else if constexpr (IsArray<F>::value || IsVector<F>::value) {
            out += '[';
            bool first = true;
            for (const auto& element : field) {
                if (!first) out += ' ';
                first = false;
                Print(out, element);
            }
            out += ']';
        } else if constexpr (IsMap<F>::value) {
            out += "map[";
            bool first = true;
            for (const auto& [key, value] : field) {
                if (!first) out += ' ';
                first = false;
                Print(out, key);
                out += ':';
                Print(out, value);
            }
            out += ']';
        } else if constexpr (HasFields<F>) {
            out += '{';
            Printer printer(out);
            const_cast<F&>(field).Fields(printer);
            out += '}';
        } else {
            static_assert(sizeof(F) == 0, "field type cannot be printed");
        }
    }

  private:
    std::string& out_;
    bool first_ = true;
};

// A record for a log line, printed only when the line is written: a switched-off level
// then costs nothing.
template <class T>
struct PrintedRecord {
    const T& value;
};
template <class T>
PrintedRecord<T> Printed(const T& value) {
    return PrintedRecord<T>{value};
}

template <class T>
std::string GoString(const T& value) {
    std::string out;
    Printer::Print(out, value);
    return out;
}

}  // namespace json

// A printed record takes no format options: "{}" only.
template <class T>
struct fmt::formatter<json::PrintedRecord<T>> {
    constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }

    auto format(const json::PrintedRecord<T>& record, fmt::format_context& ctx) const {
        // Printed records go into log lines on every request: the text is built in a buffer
        // the thread keeps, not in a new string each time.
        thread_local std::string text;
        text.clear();
        json::Printer::Print(text, record.value);
        // Copied by hand: formatting it as a string would instantiate fmt's whole engine in
        // every unit that logs a record.
        return std::copy(text.begin(), text.end(), ctx.out());
    }
};
