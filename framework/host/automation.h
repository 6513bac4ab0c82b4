// Switches read from the environment at start-up.
#pragma once

#include <cstring>

namespace lb::fw {

// A switch (HostNames names its variables) is on only when exactly "1".
inline bool switch_enabled(const char* value) { return value != nullptr && std::strcmp(value, "1") == 0; }

}  // namespace lb::fw
