// Whole-file writes as the tests make them: to a path, pinned first, with
// temporary files of the case's prefix and the case's hooks.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "framework/plugins/path_text.h"
#include "framework/plugins/write_seams.h"

namespace lb::fw::testing {

// The prefix of temporary files where a case names none: not the program's.
inline constexpr std::string_view kTestTemporaryPrefix = ".partial-";

struct TestWrite : WriteSeams {
    std::string temporary_prefix{kTestTemporaryPrefix};
};

inline Result<void> write_whole_file(const std::string& path, std::span<const std::uint8_t> data,
                                     const WriteOptions& options, const TestWrite& how = {}) {
    auto pinned = PinnedFile::pin(path);
    if (!pinned) return pinned.error().led_by("failed to write " + quoted(path) + ": ");
    return fw::write_whole_file(*pinned.value(), data, options, how.temporary_prefix, how);
}

}  // namespace lb::fw::testing
