/*
 * Pulls typed command arguments out of a call's JSON object, each helper returning a Result whose
 * error names the argument. json_args gives the object or null, and the others each read one
 * member of it.
 */
#include "framework/plugins/fs_arguments.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "framework/plugins/path_text.h"

namespace lb::fw {

const Json* json_args(const CommandCall& call) {
    const auto* args = json_arguments(call.body);
    return args && args->is_object() ? args : nullptr;
}

Result<std::uint64_t> unsigned_arg(const Json& args, const char* key, std::optional<std::uint64_t> fallback) {
    const auto it = args.find(key);
    // A fallback makes the argument optional; without one, missing and null are both errors.
    if (it == args.end() || it->is_null()) {
        if (fallback) return *fallback;
        return make_error(std::string("missing argument \"") + key + "\"");
    }
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(it->get<std::int64_t>());
    if (it->is_number_float()) {
        // JavaScript numbers may arrive as whole-valued doubles.
        const double value = it->get<double>();
        // Whole doubles up to 2^53, below which every whole number is exact in a double, are
        // accepted. 3.0 gives 3, while 2.5 and -1.0 are refused.
        if (value >= 0 && value <= 9007199254740992.0 && value == static_cast<double>(static_cast<std::uint64_t>(value)))
            return static_cast<std::uint64_t>(value);
    }
    return make_error(std::string("argument \"") + key + "\" must be a whole number of at least 0");
}

Result<std::int64_t> signed_arg(const Json& args, const char* key) {
    const auto it = args.find(key);
    if (it == args.end() || it->is_null()) return make_error(std::string("missing argument \"") + key + "\"");
    if (it->is_number_integer()) {
        // Integers above the int64 maximum are refused, not wrapped, and floats are never accepted
        // here, not even 3.0.
        if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return make_error(std::string("argument \"") + key + "\" is too large");
        return it->get<std::int64_t>();
    }
    return make_error(std::string("argument \"") + key + "\" must be a whole number");
}

Result<std::string> path_arg(const Json& args) {
    const auto it = args.find("path");
    if (it == args.end() || !it->is_string()) return make_error("missing argument \"path\" (a text)");
    // Only a text passes, and its conversion is left to local_path_from_text.
    return local_path_from_text(it->get<std::string>());
}

Result<Bytes> bytes_arg(const Json& args, const char* key) {
    const auto it = args.find(key);
    if (it == args.end()) return make_error(std::string("missing argument \"") + key + "\"");
    Bytes out;
    const auto take = [&](const Json& item) {
        if (!item.is_number_integer() || item.get<std::int64_t>() < 0 || item.get<std::int64_t>() > 255)
            return false;
        out.push_back(static_cast<std::uint8_t>(item.get<std::int64_t>()));
        return true;
    };
    const auto bad = [&] { return make_error(std::string("argument \"") + key + "\" must be bytes (numbers 0 to 255)"); };
    // An array must hold only integers from 0 to 255, so [1, 300] is refused at 300.
    if (it->is_array()) {
        out.reserve(it->size());
        for (const auto& item : *it)
            if (!take(item)) return bad();
        return out;
    }
    // An object counts as bytes only when its keys, in iteration order, are "0", "1", "2" and so
    // on. {"0": 7, "1": 8} gives 7 then 8.
    if (it->is_object()) {
        out.reserve(it->size());
        std::size_t index = 0;
        for (const auto& [name, item] : it->items()) {
            if (name != std::to_string(index++) || !take(item)) return bad();
        }
        return out;
    }
    // Null, a text or a number under the key is refused.
    return bad();
}

}  // namespace lb::fw
