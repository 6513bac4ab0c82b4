// The JSON arguments of the file-system plugin's commands, read with errors
// that name the argument.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "framework/core/command.h"

namespace lb::fw {

// The call's arguments when they are a JSON object, else null.
const Json* json_args(const CommandCall& call);
// A whole number of at least 0; `fallback` where it is missing or null.
Result<std::uint64_t> unsigned_arg(const Json& args, const char* key,
                                   std::optional<std::uint64_t> fallback = std::nullopt);
Result<std::int64_t> signed_arg(const Json& args, const char* key);
// The "path" argument as a local path.
Result<std::string> path_arg(const Json& args);
// Bytes sent inside JSON: an array of numbers, or the object that
// JSON.stringify makes of a typed array ({"0": 1, "1": 2, ...}).
Result<Bytes> bytes_arg(const Json& args, const char* key);

}  // namespace lb::fw
