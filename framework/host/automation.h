// Switches read from the environment at start-up.
#pragma once

#include <cstring>

namespace lb::fw {

// WebDriver may drive the program only when LUMETTA_BREVOX_AUTOMATION is
// exactly "1".
inline constexpr const char* kAutomationVariable = "LUMETTA_BREVOX_AUTOMATION";

// With LUMETTA_BREVOX_STARTUP_PROBE "1" the host prints one line on the
// page's second animation frame, for the start-up benchmark.
inline constexpr const char* kStartupProbeVariable = "LUMETTA_BREVOX_STARTUP_PROBE";

inline bool switch_enabled(const char* value) { return value != nullptr && std::strcmp(value, "1") == 0; }

}  // namespace lb::fw
