// Turning the text of a path header into a local file path.
#pragma once

#include <string>
#include <string_view>

#include "framework/core/result.h"
#include "framework/core/text_encoding.h"

namespace lb::fw {

// A local path from what the page sent: a plain path as it is, a "file:" URL
// (empty host or "localhost") by its decoded path.
Result<std::string> local_path_from_text(const std::string& text);

// A path as error messages show it.
inline std::string quoted(const std::string& path) { return "\"" + path + "\""; }

}  // namespace lb::fw
