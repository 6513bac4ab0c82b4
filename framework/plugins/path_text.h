// Turning the text of a path header into a local file path.
#pragma once

#include <string>
#include <string_view>

#include "framework/core/result.h"

namespace lb::fw {

// Undoes encodeURIComponent: every "%XY" becomes its byte; "+" stays "+".
// Fails on a "%" not followed by two hex digits.
Result<std::string> percent_decode(std::string_view text);

bool is_valid_utf8(std::string_view text);

// A local path from what the page sent: a plain path as it is, a "file:" URL
// (empty host or "localhost") by its decoded path.
Result<std::string> local_path_from_text(const std::string& text);

}  // namespace lb::fw
