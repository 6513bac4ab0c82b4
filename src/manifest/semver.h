// Semantic versions ("0.1.0", "1.2.3-rc.1+build.5"), strictly: three numbers
// without leading zeros, then optional pre-release and build identifiers.
#pragma once

#include <string_view>

#include "framework/core/config.h"
#include "framework/core/result.h"

namespace lb::manifest {

fw::Result<fw::SemanticVersion> parse_semantic_version(std::string_view text);

}  // namespace lb::manifest
