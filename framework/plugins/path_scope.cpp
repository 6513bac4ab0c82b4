#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <sys/stat.h>

#include "framework/plugins/path_scope.h"

namespace lb::fw {
namespace {

std::string quoted(const std::string& path) { return "\"" + path + "\""; }

// The resolved path, or empty with `failure` set to the errno value.
std::string real_path(const std::string& path, int& failure) {
    std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
    failure = resolved ? 0 : errno;
    return resolved ? std::string(resolved.get()) : std::string();
}

}  // namespace

Result<std::string> canonical_target(const std::string& path) {
    if (path.empty() || path.front() != '/')
        return make_error("not an absolute path: " + quoted(path));
    if (path.find('\0') != std::string::npos)
        return make_error("path holds a NUL character: " + quoted(path));

    int failure = 0;
    std::string whole = real_path(path, failure);
    if (failure == 0) {
        struct stat info {};
        if (::stat(whole.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            return make_error("not a file path: " + quoted(path) + " is a folder");
        return whole;
    }
    if (failure != ENOENT)
        return make_error("cannot resolve " + quoted(path) + ": " + std::strerror(failure));

    // A file not written yet: resolve its folder and keep its name.
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const auto slash = trimmed.rfind('/');
    const std::string name = trimmed.substr(slash + 1);
    if (name.empty() || name == "." || name == ".." || trimmed.size() != path.size())
        return make_error("not a file path: " + quoted(path));
    const std::string folder = slash == 0 ? "/" : trimmed.substr(0, slash);
    const std::string base = real_path(folder, failure);
    if (failure != 0)
        return make_error("cannot resolve the folder of " + quoted(path) + ": " +
                          std::strerror(failure));
    return base == "/" ? "/" + name : base + "/" + name;
}

Result<std::string> PathScope::admit(const std::string& path) {
    LB_TRY(std::string canonical, canonical_target(path));
    std::lock_guard guard(lock_);
    admitted_.insert(canonical);
    return canonical;
}

Result<std::string> PathScope::check(const std::string& path) const {
    auto canonical = canonical_target(path);
    if (canonical) {
        std::lock_guard guard(lock_);
        if (admitted_.count(canonical.value()) != 0) return canonical;
    }
    return make_error("forbidden path: " + quoted(path) +
                      " was not chosen in a save dialog in this run");
}

}  // namespace lb::fw
