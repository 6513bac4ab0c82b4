// Admission of one host command: who sent it and whether it is granted.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "framework/acl/authority.h"
#include "framework/core/command.h"
#include "framework/core/command_names.h"
#include "framework/core/result.h"
#include "framework/core/window_state.h"

namespace lb::fw {

// The host keeps the authority behind one lock for the whole run. Lock order:
// this lock first, a window's lock second.
struct GuardedAuthority {
    std::mutex lock;
    CommandAuthority authority;
};

// An admitted command: the grants that matched, which travel with the call
// so that its handler can look up scopes. Empty for an application command
// and for the channel fetch.
struct Admission {
    std::vector<CapabilityGrant> grants;
};

// Decides before any handler runs; both locks are released on return. The
// error's message is the text the page's promise rejects with:
// "Command <whole name> not allowed by ACL".
Result<Admission> admit_command(std::mutex& authority_lock, const CommandAuthority& authority,
                                WindowState& window, std::string_view webview_label, std::string_view name,
                                const Origin& origin);
inline Result<Admission> admit_command(GuardedAuthority& guarded, WindowState& window,
                                       std::string_view webview_label, std::string_view name,
                                       const Origin& origin) {
    return admit_command(guarded.lock, guarded.authority, window, webview_label, name, origin);
}

}  // namespace lb::fw
