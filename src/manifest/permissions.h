// The compiled-in permission catalogues and the main window's command grants.
#pragma once

#include <string_view>

#include "framework/acl/authority.h"
#include "framework/acl/permission_manifest.h"
#include "framework/core/result.h"

namespace lb::manifest {

// The windows that the grants name: the window "main" alone.
inline constexpr std::string_view kGrantedWindowPattern = "main";

// The thirteen catalogues, built in key order.
fw::CatalogueMap build_permission_catalogues();

// The 96 resolved grants, each for the windows of kGrantedWindowPattern.
// Fails, naming the pattern, when the pattern does not compile.
fw::Result<fw::CommandGrantTable> build_command_grant_table();

}  // namespace lb::manifest
