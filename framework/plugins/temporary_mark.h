// The extended attribute that marks a temporary file of ours while it is
// written; a file with bytes in it but without the mark is never taken for a
// leftover. Named after the prefix, so that another program with another
// prefix has its own.
#pragma once

#include <string>
#include <string_view>

namespace lb::fw {

std::string mark_name(std::string_view temporary_prefix);

// Whether setting it worked (not on a filesystem without extended attributes).
bool set_mark(int fd, const std::string& mark);

bool is_marked(int fd, const std::string& mark);

}  // namespace lb::fw
