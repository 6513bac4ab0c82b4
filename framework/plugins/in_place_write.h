// Writing new contents into a file itself, for files that cannot be replaced
// by a new one (other hard links, a folder the user may not write, an owner
// or group the program cannot keep).
#pragma once

#include <cstdint>
#include <span>

#include "framework/core/result.h"
#include "framework/plugins/open_file.h"
#include "framework/plugins/path_scope.h"
#include "framework/plugins/write_seams.h"

namespace lb::fw {

// Into the file opened as `fd`. The file is locked for the write, so that
// another process writing it the same way waits its turn; the space is
// reserved first (or, where the filesystem cannot, the free space is
// checked), so a full disk is found before an old byte is overwritten. A
// later failure is reported, with the file partly new.
Result<void> write_in_place(const PinnedFile& file, OwnedFd fd, std::span<const std::uint8_t> data,
                            const WriteSeams& seams);

}  // namespace lb::fw
