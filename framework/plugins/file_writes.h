// Writing whole files so that a failed or interrupted write never leaves a
// truncated or half-written file where a good one stood.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include <sys/types.h>

#include "framework/core/command.h"
#include "framework/core/result.h"

namespace lb::fw {

struct WriteOptions {
    bool append = false;      // add to the end instead of replacing
    bool create = true;       // create the file when it is missing
    bool create_new = false;  // fail when the file exists
    std::optional<mode_t> mode;  // permission bits of a new file (before the umask)
};

// The write options the page sent as JSON text. Anything that does not parse
// as write options (including "undefined") counts as none: the defaults.
WriteOptions parse_write_options(std::string_view text);

// Called with the temporary file's path after it is written and flushed, just
// before it takes the target's place; an error stops the write there.
using BeforeReplace = std::function<Result<void>(const std::string& temp_path)>;

// Writes `data` to `path`. Unless appending, the bytes go to a temporary file
// in the same folder, are flushed to disk and renamed over the target; an
// existing file's permission bits (and, where allowed, owner) are kept. On
// failure the temporary file is removed and the target is untouched.
Result<void> write_whole_file(const std::string& path, std::span<const std::uint8_t> data,
                              const WriteOptions& options, const BeforeReplace& before_replace = {});

}  // namespace lb::fw
