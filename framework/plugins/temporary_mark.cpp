/*
 * Sets and checks the extended attribute that marks a temporary file. Its name comes from the
 * prefix, and its value is one fixed byte.
 */
#include "framework/plugins/temporary_mark.h"

#include <sys/xattr.h>

#include <cstring>

namespace lb::fw {
namespace {

constexpr char kMarkValue[] = "1";

}  // namespace

std::string mark_name(std::string_view temporary_prefix) {
    while (!temporary_prefix.empty() && temporary_prefix.front() == '.') temporary_prefix.remove_prefix(1);
    return "user." + std::string(temporary_prefix) + "partial";
}

bool set_mark(int fd, const std::string& mark) {
    return ::fsetxattr(fd, mark.c_str(), kMarkValue, sizeof kMarkValue - 1, 0) == 0;
}

bool is_marked(int fd, const std::string& mark) {
    char value[sizeof kMarkValue] = {};
    // True only when the attribute has exactly that value's size and bytes.
    return ::fgetxattr(fd, mark.c_str(), value, sizeof value) == sizeof kMarkValue - 1 &&
           std::memcmp(value, kMarkValue, sizeof kMarkValue - 1) == 0;
}

}  // namespace lb::fw
