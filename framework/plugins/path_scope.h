// The paths the file-system plugin may write in this run.
#pragma once

#include <mutex>
#include <set>
#include <string>

namespace lb::fw {

class PathScope {
public:
    void admit(const std::string& path);
    bool allows(const std::string& path) const;

private:
    mutable std::mutex lock_;
    std::set<std::string> admitted_;
};

}  // namespace lb::fw
