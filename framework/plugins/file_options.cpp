/*
 * Reads the page's write and open options with shared helpers. member treats missing and null as
 * absent, read_flag checks booleans and read_mode checks permission bits. Write options arrive as
 * header text and fall back to the defaults on any problem with their content. Open options arrive
 * as parsed JSON and report each problem as an error.
 */
#include "framework/plugins/file_options.h"

#include <cstdint>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "framework/core/json_text.h"

namespace lb::fw {
namespace {

// The member `key` of `options`, unless it is missing or null: then the
// option keeps its default.
const Json* member(const Json& options, const char* key) {
    const auto it = options.find(key);
    return it == options.end() || it->is_null() ? nullptr : &*it;
}

// Sets `into` from a boolean member; `given` tells whether there was one.
Result<void> read_flag(const Json& options, const char* key, std::string_view kind, bool& into, bool* given = nullptr) {
    const Json* value = member(options, key);
    if (!value) return {};
    if (!value->is_boolean())
        return make_error(std::string(kind) + " option \"" + key + "\" must be true or false");
    into = value->get<bool>();
    if (given) *given = true;
    return {};
}

Result<std::optional<mode_t>> read_mode(const Json& options, std::string_view kind) {
    const Json* value = member(options, "mode");
    if (!value) return std::optional<mode_t>();
    // Only JSON integers from 0 to 07777 (4095) pass. 420, which is 0644, is kept, while 4096 and
    // 420.0 are refused.
    if (!value->is_number_integer() || value->get<std::int64_t>() < 0 || value->get<std::int64_t>() > 07777)
        return make_error(std::string(kind) + " option \"mode\" must be permission bits (0 to 0o7777)");
    return std::optional<mode_t>(static_cast<mode_t>(value->get<std::int64_t>()));
}

}  // namespace

Result<WriteOptions> parse_write_options(std::string_view text) {
    const WriteOptions none;
    auto value = parse_json_text(text);
    // Only faults other than not_json become errors. not_json, like a parsed value that is not an
    // object, gives the defaults.
    if (auto* fault = std::get_if<JsonTextFault>(&value); fault && *fault != JsonTextFault::not_json)
        return make_error("the \"options\" header is " + std::string(fault_text(*fault)));
    const Json* parsed = std::get_if<Json>(&value);
    if (!parsed || !parsed->is_object()) return none;

    WriteOptions options;
    // All three flags are read before the loop checks them. A bad one, as in {"append": "yes"},
    // discards everything and gives the defaults instead of an error.
    for (auto result : {read_flag(*parsed, "append", "write", options.append),
                        read_flag(*parsed, "create", "write", options.create),
                        read_flag(*parsed, "createNew", "write", options.create_new)})
        if (!result) return none;
    auto mode = read_mode(*parsed, "write");
    if (!mode) return none;
    options.mode = mode.value();
    return options;
}

Result<OpenOptions> parse_open_options(const Json& value) {
    OpenOptions options;
    if (value.is_null()) {
        options.read = true;
        return options;
    }
    if (!value.is_object()) return make_error("open options must be an object");
    bool any_access = false;
    // Every flag is read, then the first failure in this order is returned. Only read, write and
    // append count as access.
    for (auto result : {read_flag(value, "read", "open", options.read, &any_access),
                        read_flag(value, "write", "open", options.write, &any_access),
                        read_flag(value, "append", "open", options.append, &any_access),
                        read_flag(value, "truncate", "open", options.truncate),
                        read_flag(value, "create", "open", options.create),
                        read_flag(value, "createNew", "open", options.create_new)})
        if (!result) return result.error();
    // So {"truncate": true} opens for reading, while {"read": false} counts as access and leaves
    // read false.
    if (!any_access) options.read = true;
    LB_TRY(options.mode, read_mode(value, "open"));
    return options;
}

}  // namespace lb::fw
