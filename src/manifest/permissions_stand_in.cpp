// Stand-in until the catalogues land.
#include "src/manifest/permissions.h"

namespace lb::manifest {

fw::CatalogueMap build_permission_catalogues() { return {}; }
fw::CommandGrantTable build_command_grant_table() { return {}; }

}  // namespace lb::manifest
