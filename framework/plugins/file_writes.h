// Writing whole files so that a failed or interrupted write never leaves a
// truncated or half-written file where a good one stood.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "framework/core/result.h"
#include "framework/plugins/file_options.h"
#include "framework/plugins/path_scope.h"

namespace lb::fw {

// Writes `data` to the pinned file. Unless appending, the bytes go to a new
// file in the same folder (unnamed where the filesystem allows and has hard
// links to name it), are flushed to disk and take the target's name in one
// step; the replaced file's owner, group and permission bits (less setuid
// and setgid) are kept. A target the user may not write is refused. Where no
// new file can be made there (a folder the user may not write), where the
// owner or group could not be kept, or where the target has other hard
// links, the bytes are written into the file itself instead, which a crash
// during the write can leave part new. On failure before that step the
// target is untouched and no temporary file is left.
//
// Temporary files are named with `temporary_prefix` (never empty); one left
// by a crash is removed by the next whole-file write to its folder, where the
// filesystem keeps extended attributes (the mark that tells ours from the
// user's files).
Result<void> write_whole_file(const PinnedFile& file, std::span<const std::uint8_t> data,
                              const WriteOptions& options, std::string_view temporary_prefix);

}  // namespace lb::fw
