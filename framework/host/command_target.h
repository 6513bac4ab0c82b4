// Where an admitted command goes: a plugin or built-in group by name, or the
// application's own handler.
#pragma once

#include <string>
#include <string_view>
#include <variant>

namespace lb::fw {

struct AppCommandTarget {};                 // goes to the application's handler
struct PluginCommandTarget {
    std::string plugin;                     // "fs"
    std::string command;                    // "write_file"
};
using CommandTarget = std::variant<AppCommandTarget, PluginCommandTarget>;

// "plugin:fs|write_file" -> {"fs", "write_file"}, split at the first "|"
// (no "|": the command is empty); any other name is the application's.
CommandTarget command_target(std::string_view whole_name);

// "Command <name> not found" for an admitted command no handler took: the
// whole name for an application command, the part after "|" for a plugin's.
std::string command_not_found_text(const CommandTarget& target, std::string_view whole_name);

}  // namespace lb::fw
