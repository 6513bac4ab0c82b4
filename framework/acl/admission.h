// Admission of one host command: who sent it, is it granted, where it goes.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "framework/acl/authority.h"
#include "framework/core/command.h"
#include "framework/core/result.h"
#include "framework/core/window_state.h"

namespace lb::fw {

// The host keeps the authority behind one lock for the whole run. Lock order:
// this lock first, a window's lock second.
struct GuardedAuthority {
    std::mutex lock;
    CommandAuthority authority;
};

// Names that begin with this (byte for byte) go to a plugin or built-in group.
inline constexpr std::string_view PLUGIN_COMMAND_PREFIX = "plugin:";

// The bridge's own command for fetching channel data; it passes admission
// without a grant and goes to the channel plugin.
inline constexpr std::string_view CHANNEL_PLUGIN_NAME = "__channel__";
inline constexpr std::string_view CHANNEL_FETCH_COMMAND = "plugin:__channel__|fetch";

struct AppCommandTarget {};                 // goes to the application's handler
struct PluginCommandTarget {
    std::string plugin;                     // "fs"
    std::string command;                    // "write_file"
};

struct Admission {
    std::variant<AppCommandTarget, PluginCommandTarget> target;
    std::vector<CapabilityGrant> grants;
};

// Decides before any handler runs; both locks are released on return. The
// error's message is the text the page's promise rejects with:
// "Command <whole name> not allowed by ACL".
Result<Admission> admit_command(GuardedAuthority& authority, WindowState& window,
                                std::string_view webview_label, std::string_view name,
                                const Origin& origin);

// "Command <name> not found" for an admitted command no handler took: the
// whole name for an application command, the part after "|" for a plugin's.
std::string command_not_found_text(const Admission& admission, std::string_view whole_name);

}  // namespace lb::fw
