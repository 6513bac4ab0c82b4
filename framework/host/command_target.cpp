/*
 * Splits a command's name into where it goes, and words the error for an admitted command that no
 * handler took.
 */
#include "framework/host/command_target.h"

#include "framework/core/command_names.h"

namespace lb::fw {

CommandTarget command_target(std::string_view name) {
    if (!name.starts_with(kPluginCommandPrefix)) return AppCommandTarget{};
    auto rest = name.substr(kPluginCommandPrefix.size());
    auto bar = rest.find('|');
    // "plugin:fs" gives {"fs", ""}, and "plugin:fs|a|b" gives {"fs", "a|b"}, since only the first
    // bar splits the name.
    if (bar == std::string_view::npos) return PluginCommandTarget{std::string(rest), std::string()};
    return PluginCommandTarget{std::string(rest.substr(0, bar)), std::string(rest.substr(bar + 1))};
}

std::string command_not_found_text(const CommandTarget& target, std::string_view whole_name) {
    std::string text = "Command ";
    if (const auto* plugin = std::get_if<PluginCommandTarget>(&target))
        text.append(plugin->command);
    else
        text.append(whole_name);
    text.append(" not found");
    return text;
}

}  // namespace lb::fw
