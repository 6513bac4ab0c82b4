// Writing whole files so that a failed or interrupted write never leaves a
// truncated or half-written file where a good one stood.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "framework/core/command.h"
#include "framework/core/result.h"
#include "framework/plugins/file_options.h"
#include "framework/plugins/path_scope.h"

namespace lb::fw {

// Called with a path that reads the new contents (the temporary file, or its
// descriptor under /proc when it has no name) after it is written and
// flushed, just before it takes the target's place; an error stops the write
// there.
using BeforeReplace = std::function<Result<void>(const std::string& temp_path)>;

// The prefix of temporary files when the caller names none.
inline constexpr std::string_view default_temporary_prefix = ".partial-";

struct WriteSeams {
    BeforeReplace before_replace{};
    bool named_temporary_only = false;  // as on a filesystem without O_TMPFILE
    // Temporary files of ours start with this; one left by a crash is removed
    // by the next whole-file write to its folder, where the filesystem keeps
    // extended attributes (the mark that tells ours from the user's files).
    // Never empty.
    std::string temporary_prefix{default_temporary_prefix};
    // When not 0, every linkat() fails with this errno value, as on a
    // filesystem without hard links (EPERM, EOPNOTSUPP).
    int refused_link_error = 0;
    // When not 0, every fallocate() fails with this errno value, as on a
    // filesystem that cannot reserve space (EOPNOTSUPP on FUSE).
    int refused_reserve_error = 0;
    // Called in an in-place write after the new bytes are written, before the
    // file is cut to their length.
    std::function<void()> in_place_written{};
};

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
Result<void> write_whole_file(const PinnedFile& file, std::span<const std::uint8_t> data,
                              const WriteOptions& options, const WriteSeams& seams = {});

// The same for a file named by its path (pinned first).
Result<void> write_whole_file(const std::string& path, std::span<const std::uint8_t> data,
                              const WriteOptions& options, const WriteSeams& seams = {});

}  // namespace lb::fw
