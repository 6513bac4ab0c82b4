// JSON text from the page, as command arguments or in a request header:
// bounded in size and nesting, parsed without recursion.
#pragma once

#include <cstddef>
#include <string_view>
#include <variant>

#include "framework/core/bytes.h"
#include "framework/core/json.h"

namespace lb::fw {

// The largest JSON text the page may send. The page sends small JSON; bulk
// data travels as a byte array.
inline constexpr std::size_t kMaxJsonBody = 1024 * 1024;

// The deepest nesting of arrays and objects in JSON text. The page's deepest
// is a handful of levels; a bound keeps every recursive walk of a parsed
// value (copy, compare, dump) far from the end of a thread's stack.
inline constexpr std::size_t kMaxJsonDepth = 512;

enum class JsonTextFault { too_large, too_deep, not_json };

// What is wrong with the text, to follow "is" or "are": "not valid JSON".
std::string_view fault_text(JsonTextFault fault);

// Parses `text` in place, without recursion; text over kMaxJsonBody or
// nested deeper than kMaxJsonDepth is refused.
std::variant<Json, JsonTextFault> parse_json_text(Bytes text);

// The same for text held elsewhere: the size is checked before it is copied.
std::variant<Json, JsonTextFault> parse_json_text(std::string_view text);

}  // namespace lb::fw
