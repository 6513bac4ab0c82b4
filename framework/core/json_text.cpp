#include "framework/core/json_text.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include <rapidjson/reader.h>

#include "framework/core/text_encoding.h"

namespace lb::fw {
namespace {

// Builds the value from RapidJSON's reader, which decodes strings in place
// and keeps its nesting in a stack of its own, counting open arrays and
// objects: a false answer ends the parse at once. Numbers take nlohmann's
// kinds (unsigned when not negative, signed when negative), strings are
// copied once, and a repeated key keeps its first place and its last value.
class DomBuilder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, DomBuilder> {
public:
    explicit DomBuilder(Json& root) : root_(root) {}

    bool Null() { return add(nullptr); }
    bool Bool(bool value) { return add(value); }
    bool Int(int value) { return add(Json::number_integer_t(value)); }
    bool Uint(unsigned value) { return add(Json::number_unsigned_t(value)); }
    bool Int64(std::int64_t value) { return add(Json::number_integer_t(value)); }
    bool Uint64(std::uint64_t value) { return add(Json::number_unsigned_t(value)); }
    bool Double(double value) { return add(value); }
    bool String(const char* text, rapidjson::SizeType length, bool) {
        return is_text(text, length) && add(std::string(text, length));
    }
    bool Key(const char* text, rapidjson::SizeType length, bool) {
        if (!is_text(text, length)) return false;
        key_ = &(*open_.back())[std::string(text, length)];
        return true;
    }
    bool StartObject() { return open(Json::object()); }
    bool EndObject(rapidjson::SizeType) { return close(); }
    bool StartArray() { return open(Json::array()); }
    bool EndArray(rapidjson::SizeType) { return close(); }

    bool too_deep() const { return too_deep_; }

private:
    // The reader checks the bytes it is given, but decodes an escaped lone
    // low surrogate ("\udc00") to the bytes ED B0 80, which are not UTF-8.
    static bool is_text(const char* text, rapidjson::SizeType length) {
        return is_valid_utf8(std::string_view(text, length));
    }

    // Where the next value goes: the root, the end of the open array or the
    // member of the last key.
    Json* place(Json value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Json& container = *open_.back();
        if (container.is_array()) {
            container.push_back(std::move(value));
            return &container.back();
        }
        *key_ = std::move(value);
        return key_;
    }
    bool add(Json value) {
        place(std::move(value));
        return true;
    }
    bool open(Json empty) {
        if (open_.size() == kMaxJsonDepth) {
            too_deep_ = true;
            return false;
        }
        open_.push_back(place(std::move(empty)));
        return true;
    }
    bool close() {
        open_.pop_back();
        return true;
    }

    Json& root_;
    std::vector<Json*> open_;
    Json* key_ = nullptr;
    bool too_deep_ = false;
};

}  // namespace

std::string_view fault_text(JsonTextFault fault) {
    static_assert(kMaxJsonBody == 1024 * 1024 && kMaxJsonDepth == 512, "say the limits below");
    switch (fault) {
        case JsonTextFault::too_large: return "larger than the 1 MiB allowed";
        case JsonTextFault::too_deep: return "nested deeper than the 512 levels allowed";
        case JsonTextFault::not_json: return "not valid JSON";
    }
    return "not valid JSON";
}

std::variant<Json, JsonTextFault> parse_json_text(Bytes text) {
    if (text.size() > kMaxJsonBody) return JsonTextFault::too_large;
    // The reader ends at a NUL byte, which JSON text never holds.
    if (std::memchr(text.data(), 0, text.size())) return JsonTextFault::not_json;
    text.push_back(0);
    Json value;
    DomBuilder dom(value);
    rapidjson::Reader reader;
    rapidjson::InsituStringStream stream(reinterpret_cast<char*>(text.data()));
    constexpr unsigned flags = rapidjson::kParseInsituFlag | rapidjson::kParseIterativeFlag |
                               rapidjson::kParseValidateEncodingFlag | rapidjson::kParseFullPrecisionFlag;
    const bool parsed = !reader.Parse<flags>(stream, dom).IsError();
    if (dom.too_deep()) return JsonTextFault::too_deep;
    if (!parsed) return JsonTextFault::not_json;
    return value;
}

std::variant<Json, JsonTextFault> parse_json_text(std::string_view text) {
    if (text.size() > kMaxJsonBody) return JsonTextFault::too_large;
    return parse_json_text(Bytes(text.begin(), text.end()));
}

}  // namespace lb::fw
