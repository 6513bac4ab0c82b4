// The paths the file-system plugin may touch in this run: exactly those the
// user picked in a save dialog, held in canonical form so that another
// spelling of the same file (a "..", a doubled slash, a symbolic link) is
// recognised and nothing else is.
#pragma once

#include <mutex>
#include <set>
#include <string>

#include "framework/core/result.h"

namespace lb::fw {

// The absolute, symlink-free form of `path`. The file itself need not exist,
// but its folder must. Fails for a relative path or an unreachable folder.
Result<std::string> canonical_target(const std::string& path);

class PathScope {
public:
    // Admits the file at `path`; answers its canonical form.
    Result<std::string> admit(const std::string& path);

    // The canonical form of `path` when it was admitted, else an error that
    // names the path.
    Result<std::string> check(const std::string& path) const;

    bool allows(const std::string& path) const { return check(path).ok(); }

private:
    mutable std::mutex lock_;
    std::set<std::string> admitted_;
};

}  // namespace lb::fw
