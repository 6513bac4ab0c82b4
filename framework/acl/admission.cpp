#include "framework/acl/admission.h"

namespace lb::fw {

namespace {

std::string refusal_text(std::string_view name) {
    constexpr std::string_view lead = "Command ", tail = " not allowed by ACL";
    std::string text;
    text.reserve(lead.size() + name.size() + tail.size());
    text.append(lead).append(name).append(tail);
    return text;
}

PluginCommandTarget split_plugin_name(std::string_view name) {
    auto rest = name.substr(PLUGIN_COMMAND_PREFIX.size());
    auto bar = rest.find('|');
    if (bar == std::string_view::npos)
        return {std::string(rest), std::string()};
    return {std::string(rest.substr(0, bar)), std::string(rest.substr(bar + 1))};
}

}  // namespace

Result<Admission> admit_command(GuardedAuthority& guarded, WindowState& window, std::string_view webview_label,
                                std::string_view name, const Origin& origin) {
    std::optional<GrantList> grants;
    bool check_app_commands;
    {
        std::lock_guard authority_lock(guarded.lock);
        {
            std::lock_guard window_lock(window.lock);
            grants = guarded.authority.find_grants(name, window.label, webview_label, origin);
        }
        check_app_commands = guarded.authority.check_app_commands();
    }

    bool plugin_command = name.starts_with(PLUGIN_COMMAND_PREFIX);
    if (!plugin_command && std::holds_alternative<LocalOrigin>(origin) && !check_app_commands)
        return Admission{AppCommandTarget{}, {}};

    if (name != CHANNEL_FETCH_COMMAND && !grants)
        return make_error(refusal_text(name));

    Admission admission;
    if (plugin_command)
        admission.target = split_plugin_name(name);
    else
        admission.target = AppCommandTarget{};
    if (grants)
        admission.grants = std::move(*grants);
    return admission;
}

std::string command_not_found_text(const Admission& admission, std::string_view whole_name) {
    std::string text = "Command ";
    if (const auto* plugin = std::get_if<PluginCommandTarget>(&admission.target))
        text.append(plugin->command);
    else
        text.append(whole_name);
    text.append(" not found");
    return text;
}

}  // namespace lb::fw
