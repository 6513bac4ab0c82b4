// The part of a window that command admission reads, behind the window's lock.
#pragma once

#include <mutex>
#include <string>

namespace lb::fw {

struct WindowState {
    std::mutex lock;
    std::string label;
};

}  // namespace lb::fw
