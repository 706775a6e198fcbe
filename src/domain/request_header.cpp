#include "domain/request_header.h"

#include <nlohmann/json.hpp>
#include <string>

#include "pkg/lib/utf8.h"

namespace {

// A value found under a key that matched exactly or only ignoring case.
struct Candidate {
    std::optional<std::string> exact;
    std::optional<std::string> loose;
    const std::optional<std::string>& Best() const { return exact ? exact : loose; }
};

enum class Match { None, Exact, Loose };

Match match(std::string_view key, std::string_view wanted) {
    if (key == wanted) return Match::Exact;
    return json::KeyEqualsIgnoringCase(key, wanted) ? Match::Loose : Match::None;
}

// One header object: its three strings, or wrong-typed.
struct HeaderFields {
    Candidate processId, pcId, requestId;
    bool wrongType = false;
};

// SAX events: depth 1 is the body, depth 2 the header object; everything else is skipped.
class HeaderReader : public nlohmann::json::json_sax_t {
  public:
    bool null() override { return scalar(false, nullptr); }
    bool boolean(bool) override { return scalar(true, nullptr); }
    bool number_integer(number_integer_t) override { return scalar(true, nullptr); }
    bool number_unsigned(number_unsigned_t) override { return scalar(true, nullptr); }
    bool number_float(number_float_t, const string_t&) override { return scalar(true, nullptr); }
    bool string(string_t& value) override { return scalar(true, &value); }
    bool binary(binary_t&) override { return scalar(true, nullptr); }

    bool start_object(std::size_t) override {
        if (depth_ == 2 && inHeader_) field(nullptr);
        ++depth_;
        if (depth_ == 1) {
            bodyIsObject_ = true;
        } else if (depth_ == 2 && headerKey_ != Match::None) {
            current_ = HeaderFields{};
            inHeader_ = true;
        } else if (depth_ == 2) {
            inHeader_ = false;
        }
        return true;
    }
    bool end_object() override {
        if (depth_ == 2 && inHeader_) {
            (headerKey_ == Match::Exact ? exactHeader_ : looseHeader_) = current_;
            inHeader_ = false;
        }
        --depth_;
        return true;
    }
    bool start_array(std::size_t) override {
        if (depth_ == 1 && headerKey_ != Match::None) wrongHeader(headerKey_);
        if (depth_ == 2 && inHeader_) field(nullptr);
        ++depth_;
        return true;
    }
    bool end_array() override {
        --depth_;
        return true;
    }
    bool key(string_t& key) override {
        if (depth_ == 1) {
            headerKey_ = match(key, "requestInfo");
        } else if (depth_ == 2 && inHeader_) {
            fieldKey_ = key;
        }
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        failed_ = true;
        return false;
    }

    std::optional<RequestInfo> Result() const {
        if (failed_ || !bodyIsObject_) return std::nullopt;
        const std::optional<HeaderFields>& header = exactHeader_ ? exactHeader_ : looseHeader_;
        if (!header) return RequestInfo{};  // absent or null: an empty header
        if (header->wrongType) return std::nullopt;
        RequestInfo info;
        info.ProcessId = header->processId.Best().value_or("");
        info.PcId = header->pcId.Best().value_or("");
        info.RequestId = header->requestId.Best().value_or("");
        return info;
    }

  private:
    // `present` false for null, which leaves a field as it is.
    bool scalar(bool present, const string_t* text) {
        if (depth_ == 1 && headerKey_ != Match::None) {
            if (present)
                wrongHeader(headerKey_);
            else
                (headerKey_ == Match::Exact ? exactHeader_ : looseHeader_).reset();
        } else if (depth_ == 2 && inHeader_ && present) {
            field(text);
        }
        return true;
    }
    void field(const string_t* text) {
        const std::pair<const char*, Candidate*> fields[] = {{"processId", &current_.processId},
                                                             {"pcId", &current_.pcId},
                                                             {"requestId", &current_.requestId}};
        for (const auto& [name, candidate] : fields) {
            const Match m = match(fieldKey_, name);
            if (m == Match::None) continue;
            if (text == nullptr) {
                current_.wrongType = true;
            } else {
                (m == Match::Exact ? candidate->exact : candidate->loose) = *text;
            }
        }
    }
    void wrongHeader(Match key) {
        HeaderFields wrong;
        wrong.wrongType = true;
        (key == Match::Exact ? exactHeader_ : looseHeader_) = wrong;
    }

    int depth_ = 0;
    bool bodyIsObject_ = false;
    bool failed_ = false;
    Match headerKey_ = Match::None;
    bool inHeader_ = false;
    std::string fieldKey_;
    HeaderFields current_;
    std::optional<HeaderFields> exactHeader_;
    std::optional<HeaderFields> looseHeader_;
};

}  // namespace

std::optional<RequestInfo> ReadRequestHeader(std::string_view body) {
    HeaderReader reader;
    try {
        // Legacy bytes are read as the decoder reads them: each as U+FFFD.
        if (lib::IsValidUtf8(body)) {
            nlohmann::json::sax_parse(body, &reader);
        } else {
            nlohmann::json::sax_parse(lib::ReplaceInvalidUtf8(body), &reader);
        }
    } catch (...) {
        return std::nullopt;
    }
    return reader.Result();
}
