// Clean-up of the temporary files that crashed writes left beside a file.
#pragma once

#include <string_view>

#include "framework/plugins/path_scope.h"

namespace lb::fw {

// Temporary files that a crashed write left in the folder. Only a file that
// is ours beyond doubt goes: a name as we make them (not the chosen file's),
// owned by us, no other hard link (but the chosen file, which a crash while
// naming a new file leaves linked to it), no lock (a live write holds one
// from just after creating its file until it has its final name), and our
// mark, or nothing in it at all, as a crash leaves it between creating and
// marking.
// Everything else stays, whatever its name.
void remove_leftovers(const PinnedFile& file, std::string_view temporary_prefix);

}  // namespace lb::fw
