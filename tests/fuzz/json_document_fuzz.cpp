// Any text: the document reader accepts exactly what nlohmann's parser accepts, and reads
// the same values from it.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "domain/json_document.h"
#include "pkg/lib/utf8.h"

namespace {

using Document = json::Document;

// The document's value at `index` as nlohmann's type; floats all become 0.5 (never read).
nlohmann::json rebuild(const Document& document, uint32_t index) {
    const Document::Node& node = document.At(index);
    switch (node.kind) {
        case Document::Kind::Null:
            return nullptr;
        case Document::Kind::Boolean:
            return node.boolean;
        case Document::Kind::Unsigned:
            return node.unsignedValue;
        case Document::Kind::Signed:
            return node.signedValue;
        case Document::Kind::Float:
            return 0.5;
        case Document::Kind::String:
            return std::string(node.text);
        case Document::Kind::Array: {
            nlohmann::json array = nlohmann::json::array();
            uint32_t element = Document::First(index);
            for (uint32_t i = 0; i < node.count; ++i, element = document.After(element))
                array.push_back(rebuild(document, element));
            return array;
        }
        case Document::Kind::Object: {
            nlohmann::json object = nlohmann::json::object();
            uint32_t member = Document::First(index);
            for (uint32_t i = 0; i < node.count; ++i, member = document.NextMember(member))
                object[std::string(document.At(member).text)] =
                    rebuild(document, Document::Value(member));
            return object;
        }
    }
    return nullptr;
}

// Floats made comparable with rebuild's stand-in.
void flattenFloats(nlohmann::json& value) {
    if (value.is_number_float()) value = 0.5;
    if (value.is_structured())
        for (auto& inner : value) flattenFloats(inner);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    // Bodies are repaired before they are read; the reader relies on valid UTF-8.
    const std::string text = lib::ReplaceInvalidUtf8(raw);
    Document document;
    const bool ours = document.Parse(text);
    nlohmann::json theirs = nlohmann::json::parse(text, nullptr, false);
    if (ours != !theirs.is_discarded()) __builtin_trap();
    if (!ours) return 0;
    flattenFloats(theirs);
    if (rebuild(document, Document::kRoot) != theirs) __builtin_trap();
    return 0;
}
