#include "framework/plugins/temporary_mark.h"

#include <sys/xattr.h>

#include <cstring>

namespace lb::fw {
namespace {

constexpr char mark_value[] = "1";

}  // namespace

std::string mark_name(std::string_view temporary_prefix) {
    while (!temporary_prefix.empty() && temporary_prefix.front() == '.') temporary_prefix.remove_prefix(1);
    return "user." + std::string(temporary_prefix) + "partial";
}

bool set_mark(int fd, const std::string& mark) {
    return ::fsetxattr(fd, mark.c_str(), mark_value, sizeof mark_value - 1, 0) == 0;
}

bool is_marked(int fd, const std::string& mark) {
    char value[sizeof mark_value] = {};
    return ::fgetxattr(fd, mark.c_str(), value, sizeof value) == sizeof mark_value - 1 &&
           std::memcmp(value, mark_value, sizeof mark_value - 1) == 0;
}

}  // namespace lb::fw
