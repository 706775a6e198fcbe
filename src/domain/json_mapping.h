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

#include <fmt/format.h>

#include <array>
#include <cctype>
#include <charconv>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "pkg/lib/log_text.h"
#include "pkg/lib/utf8.h"

namespace json {

// Output keeps the declared key order. Input is parsed into the map-based type: the ordered
// one searches its entries linearly on every insert, so a body with tens of thousands of
// keys would take seconds to parse.
using Value = nlohmann::ordered_json;
using Input = nlohmann::json;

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
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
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
    template <class F>
    void operator()(const char* key, F& field, FieldOption = Always) {
        const Input* value = find(key);
        if (value == nullptr) return;
        const FieldPath path{path_, key};
        decodeValue(*value, field, path, firstError_);
    }

    // `path` is null for the document itself.
    Decoder(const Input& object, const FieldPath* path, std::string& firstError)
        : object_(object), path_(path), firstError_(firstError) {}

  private:
    const Input* find(std::string_view key) const {
        if (auto it = object_.find(key); it != object_.end()) return &*it;
        const Input* match = nullptr;
        for (auto it = object_.begin(); it != object_.end(); ++it) {
            if (KeyEqualsIgnoringCase(it.key(), key)) match = &it.value();
        }
        return match;
    }

    static void fail(std::string& firstError, const FieldPath& path, const char* what) {
        if (firstError.empty()) firstError = path.Text() + ": " + what;
    }

    template <class F>
    static void decodeValue(const Input& value, F& field, const FieldPath& path,
                            std::string& firstError) {
        if constexpr (IsOptional<F>::value) {
            if (value.is_null()) {
                field.reset();
                return;
            }
            typename F::value_type inner{};
            std::string innerError;
            decodeValue(value, inner, path, innerError);
            if (!innerError.empty()) {
                if (firstError.empty()) firstError = innerError;
                if (!isContainerOrRecord<typename F::value_type>()) return;
            }
            field = std::move(inner);
        } else {
            if (value.is_null()) return;
            decodePresent(value, field, path, firstError);
        }
    }

    template <class F>
    static constexpr bool isContainerOrRecord() {
        return HasFields<F> || IsArray<F>::value || IsVector<F>::value;
    }

    template <class F>
    static void decodePresent(const Input& value, F& field, const FieldPath& path,
                              std::string& firstError) {
        if constexpr (std::same_as<F, bool>) {
            if (!value.is_boolean()) return fail(firstError, path, "not a boolean");
            field = value.get<bool>();
        } else if constexpr (Integer<F>) {
            decodeInteger(value, field, path, firstError);
        } else if constexpr (std::same_as<F, std::string>) {
            if (!value.is_string()) return fail(firstError, path, "not a string");
            field = value.get_ref<const std::string&>();
        } else if constexpr (IsArray<F>::value) {
            if (!value.is_array()) return fail(firstError, path, "not an array");
            const std::size_t count = std::min(value.size(), field.size());
            for (std::size_t i = 0; i < count; ++i) {
                const FieldPath element{&path, nullptr, i};
                decodeValue(value[i], field[i], element, firstError);
            }
        } else if constexpr (IsVector<F>::value) {
            if (!value.is_array()) return fail(firstError, path, "not an array");
            field.assign(value.size(), typename F::value_type{});
            for (std::size_t i = 0; i < value.size(); ++i) {
                const FieldPath element{&path, nullptr, i};
                decodeValue(value[i], field[i], element, firstError);
            }
        } else if constexpr (HasFields<F>) {
            if (!value.is_object()) return fail(firstError, path, "not an object");
            Decoder nested(value, &path, firstError);
            field.Fields(nested);
        } else {
            static_assert(sizeof(F) == 0, "field type has no JSON mapping");
        }
    }

    template <class F>
    static void decodeInteger(const Input& value, F& field, const FieldPath& path,
                              std::string& firstError) {
        if (value.is_number_unsigned()) {
            const auto u = value.get<uint64_t>();
            if (u > static_cast<uint64_t>(std::numeric_limits<F>::max()))
                return fail(firstError, path, "integer out of range");
            field = static_cast<F>(u);
        } else if (value.is_number_integer()) {
            const auto s = value.get<int64_t>();
            if (s < static_cast<int64_t>(std::numeric_limits<F>::min()) ||
                (s > 0 &&
                 static_cast<uint64_t>(s) > static_cast<uint64_t>(std::numeric_limits<F>::max())))
                return fail(firstError, path, "integer out of range");
            field = static_cast<F>(s);
        } else {
            fail(firstError, path, "not an integer");
        }
    }

    const Input& object_;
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
    Input parsed = Input::parse(body, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded()) {
        result.error = "invalid JSON";
        return result;
    }
    if (!parsed.is_object()) {
        result.error = "not a JSON object";
        return result;
    }
    result.parsed = true;
    Decoder decoder(parsed, nullptr, result.error);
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
        if (!first_) out_ += ',';
        first_ = false;
        WriteString(out_, key);
        out_ += ':';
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
        out_ += static_cast<char>(std::toupper(static_cast<unsigned char>(key[0])));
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

template <class T>
struct fmt::formatter<json::PrintedRecord<T>> : fmt::formatter<std::string_view> {
    template <class Context>
    auto format(const json::PrintedRecord<T>& record, Context& ctx) const {
        // Printed records go into log lines on every request: the text is built in a buffer
        // the thread keeps, not in a new string each time.
        thread_local std::string text;
        text.clear();
        json::Printer::Print(text, record.value);
        return fmt::formatter<std::string_view>::format(text, ctx);
    }
};
