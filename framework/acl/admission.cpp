/*
 * Decides whether one command may run. A name without the plugin prefix, sent from the local
 * origin, passes unchecked unless the grant table asks for app commands to be checked. Every other
 * command must be granted by the authority.
 */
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

Result<void> admit_command(const CommandAuthority& authority, std::string_view window_label,
                           std::string_view webview_label, std::string_view name, const Origin& origin) {
    const bool granted = authority.is_granted(name, window_label, webview_label, origin);
    const bool plugin_command = name.starts_with(kPluginCommandPrefix);
    if (!plugin_command && std::holds_alternative<LocalOrigin>(origin) && !authority.check_app_commands()) return {};
    // The channel-fetch command is admitted whether or not it is granted. Any other refusal uses
    // the "Command <name> not allowed by ACL" text.
    if (name != kChannelFetchCommand && !granted) return make_error(refusal_text(name));
    return {};
}

}  // namespace lb::fw
