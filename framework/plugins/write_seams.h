// Hooks into whole-file writes, for tests: they stop a write at a chosen
// step, or make this filesystem refuse what another one would. The program
// writes with none of them.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "framework/core/result.h"
#include "framework/plugins/file_options.h"
#include "framework/plugins/path_scope.h"

namespace lb::fw {

// Called with a path that reads the new contents (the temporary file, or its
// descriptor under /proc when it has no name) after it is written and
// flushed, just before it takes the target's place; an error stops the write
// there.
using BeforeReplace = std::function<Result<void>(const std::string& temp_path)>;

struct WriteSeams {
    BeforeReplace before_replace{};
    bool named_temporary_only = false;  // as on a filesystem without O_TMPFILE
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

// write_whole_file (file_writes.h) with these hooks.
Result<void> write_whole_file(const PinnedFile& file, std::span<const std::uint8_t> data,
                              const WriteOptions& options, std::string_view temporary_prefix,
                              const WriteSeams& seams);

}  // namespace lb::fw
