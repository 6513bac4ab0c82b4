// The framework's built-in command groups, in registration order:
// path, event, window, webview, app, resources, image, menu. There is no tray
// group: a granted "plugin:tray|..." command finds no handler.
//
// Each group answers only the commands below and declines the rest (handle
// returns false, which the router answers "Command <name> not found"):
//   app        "name"      -> the package identity's name (JSON text)
//              "version"   -> the package identity's version, "0.1.0" (JSON text)
//              "identifier"-> the configuration's identifier (JSON text)
//              "default_window_icon"
//                          -> {"rgba": [r, g, b, a, ...], "width": w, "height": h},
//                             null when the application has no window icon
//   resources  "close" {"rid": n}
//                          -> null once the resource is released; an error
//                             naming the id when it is not open
//
// The app and resources groups read the PluginHost they are given in
// `initialise`, which the host must call before they handle a command.
#pragma once

#include <vector>

#include "framework/core/plugin.h"

namespace lb::fw {

std::vector<PluginPtr> make_builtin_command_groups();

}  // namespace lb::fw
