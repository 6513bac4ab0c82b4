// The names of temporary files: the prefix + 16 random lower-case hex digits
// + ".tmp", short enough beside any name.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "framework/core/result.h"

namespace lb::fw {

bool is_temporary_name(std::string_view name, std::string_view temporary_prefix);

std::string random_temporary_name(std::string_view temporary_prefix);

// Calls `attempt` with fresh random names, up to 16 of them, while it fails
// with EEXIST (the name is taken); answers what the last call answered.
Result<void> with_random_name(std::string_view temporary_prefix,
                              const std::function<Result<void>(std::string name)>& attempt);

}  // namespace lb::fw
