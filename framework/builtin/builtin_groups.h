// The framework's built-in command groups, in registration order:
// path, event, window, webview, app, resources, image, menu.
#pragma once

#include <vector>

#include "framework/core/plugin.h"

namespace lb::fw {

std::vector<PluginPtr> make_builtin_command_groups();

}  // namespace lb::fw
