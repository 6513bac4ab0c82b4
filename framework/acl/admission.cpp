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

}  // namespace

Result<Admission> admit_command(std::mutex& authority_lock, const CommandAuthority& authority, WindowState& window,
                                std::string_view webview_label, std::string_view name, const Origin& origin) {
    std::optional<GrantList> grants;
    bool check_app_commands;
    {
        std::lock_guard authority_guard(authority_lock);
        {
            std::lock_guard window_lock(window.lock);
            grants = authority.find_grants(name, window.label, webview_label, origin);
        }
        check_app_commands = authority.check_app_commands();
    }

    bool plugin_command = name.starts_with(PLUGIN_COMMAND_PREFIX);
    if (!plugin_command && std::holds_alternative<LocalOrigin>(origin) && !check_app_commands)
        return Admission{};

    if (name != CHANNEL_FETCH_COMMAND && !grants)
        return make_error(refusal_text(name));

    Admission admission;
    if (grants)
        admission.grants = std::move(*grants);
    return admission;
}

}  // namespace lb::fw
