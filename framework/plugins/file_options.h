// The options the page sends with "write_file" and "open".
#pragma once

#include <optional>
#include <string_view>

#include <sys/types.h>

#include "framework/core/json.h"
#include "framework/core/result.h"

namespace lb::fw {

struct WriteOptions {
    bool append = false;      // add to the end instead of replacing
    bool create = true;       // create the file when it is missing
    bool create_new = false;  // fail when the file exists
    std::optional<mode_t> mode;  // permission bits of a new file (before the umask; 0777 at most count)
};

// The write options the page sent as JSON text. Text beyond the limits of
// JSON text (framework/core/json_text.h) is refused; anything else that does
// not parse as write options (including "undefined") counts as none: the
// defaults.
Result<WriteOptions> parse_write_options(std::string_view text);

struct OpenOptions {
    bool read = false;
    bool write = false;
    bool append = false;
    bool truncate = false;
    bool create = false;
    bool create_new = false;
    std::optional<mode_t> mode;   // of a new file; only the permission bits (0777) count
};

// Open options as the page sends them; a missing or null member keeps its
// default, and with no access member at all the file opens for reading.
Result<OpenOptions> parse_open_options(const Json& value);

}  // namespace lb::fw
