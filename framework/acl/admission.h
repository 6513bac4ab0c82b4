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

// The host keeps the authority behind one lock for the whole run.
struct GuardedAuthority {
    std::mutex lock;
    CommandAuthority authority;
};

struct AppCommandTarget {};                 // goes to the application's handler
struct PluginCommandTarget {
    std::string plugin;                     // "fs"
    std::string command;                    // "write_file"
};

struct Admission {
    std::variant<AppCommandTarget, PluginCommandTarget> target;
    std::vector<CapabilityGrant> grants;
};

// The error's message is the text the page's promise rejects with:
// "Command <name> not allowed by ACL".
Result<Admission> admit_command(GuardedAuthority& authority, WindowState& window,
                                std::string_view webview_label, std::string_view name,
                                const Origin& origin);

// "Command <name> not found", the name as the answer must spell it.
std::string command_not_found_text(const Admission& admission, std::string_view whole_name);

}  // namespace lb::fw
