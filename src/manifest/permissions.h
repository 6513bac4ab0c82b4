// The compiled-in permission catalogues and the main window's command grants.
#pragma once

#include "framework/acl/authority.h"
#include "framework/acl/permission_manifest.h"

namespace lb::manifest {

// The thirteen catalogues, built in key order.
fw::CatalogueMap build_permission_catalogues();

// The 96 resolved grants of the window "main".
fw::CommandGrantTable build_command_grant_table();

}  // namespace lb::manifest
