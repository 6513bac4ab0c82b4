// Absolute URLs of the compiled-in configuration, taken apart by liburiparser.
#pragma once

#include <string_view>

#include "framework/core/config.h"
#include "framework/core/result.h"

namespace lb::manifest {

// Accepts only absolute URLs with a scheme and a host.
fw::Result<fw::ParsedUrl> parse_url(std::string_view text);

}  // namespace lb::manifest
