#include "framework/core/json_text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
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
    // Parsed in place, the key stays where it is in the text until the
    // parse ends.
    bool Key(const char* text, rapidjson::SizeType length, bool) {
        if (!is_text(text, length)) return false;
        open_.back().members.emplace_back(std::string_view(text, length), nullptr);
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

    // An array, or an object whose members gather here until it closes:
    // nlohmann's ordered object finds a key by a linear search, and its
    // vector, whose keys are const, copies every member each time it grows.
    struct Open {
        Json* value;
        std::vector<std::pair<std::string_view, Json>> members;
    };

    // Where the next value goes: the root, the end of the open array or the
    // member of the last key.
    Json* place(Json value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Open& container = open_.back();
        if (container.value->is_array()) {
            container.value->push_back(std::move(value));
            return &container.value->back();
        }
        Json& member = container.members.back().second;
        member = std::move(value);
        return &member;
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
        Json* value = place(std::move(empty));
        open_.push_back(Open{value, {}});
        return true;
    }
    bool close() {
        Open& closing = open_.back();
        if (closing.value->is_object()) fill_object(closing);
        open_.pop_back();
        return true;
    }

    // The members in the order their keys first came, each with the last
    // value given for it. Sorted by key and then by arrival, a key's
    // repeats sit together, first to last.
    void fill_object(Open& object) {
        auto& members = object.members;
        if (members.size() > 1) {
            order_.resize(members.size());
            for (std::uint32_t i = 0; i < order_.size(); ++i) order_[i] = i;
            std::sort(order_.begin(), order_.end(), [&](std::uint32_t a, std::uint32_t b) {
                const int by_key = members[a].first.compare(members[b].first);
                return by_key < 0 || (by_key == 0 && a < b);
            });
            for (std::size_t first = 0, last = 0; first < order_.size(); first = last + 1) {
                last = first;
                while (last + 1 < order_.size() && members[order_[last + 1]].first == members[order_[first]].first) {
                    ++last;
                    members[order_[first]].second = std::move(members[order_[last]].second);
                    members[order_[last]].second = Json(Json::value_t::discarded);
                }
            }
        }
        // Filled once at its final size, so that it never grows.
        auto& map = object.value->get_ref<Json::object_t&>();
        std::size_t kept = 0;
        for (const auto& member : members) kept += !member.second.is_discarded();
        map.reserve(kept);
        for (auto& [key, value] : members)
            if (!value.is_discarded()) map.emplace_back(std::string(key), std::move(value));
    }

    Json& root_;
    std::vector<Open> open_;
    std::vector<std::uint32_t> order_;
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
