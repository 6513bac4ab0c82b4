// Writing a whole buffer to a descriptor, which takes as many calls as the
// system needs.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "framework/core/result.h"

namespace lb::fw {

// Writes all of `data` from the file's offset, or from `at` onwards when one
// is given; the error of the call that failed carries its errno.
Result<void> write_all(int fd, std::span<const std::uint8_t> data, off_t at = -1);

// "failed to write "<path>": <what>: <the cause's text>", with the cause's
// errno.
Error write_error(const std::string& path, const std::string& what, const Error& cause);

}  // namespace lb::fw
