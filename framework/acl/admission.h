// Admission of one host command: who sent it and whether it is granted.
#pragma once

#include <string_view>

#include "framework/acl/authority.h"
#include "framework/core/command.h"
#include "framework/core/command_names.h"
#include "framework/core/result.h"

namespace lb::fw {

// Decides before any handler runs, for a command from the window and web
// view of these labels. The error's message is the text the page's promise
// rejects with: "Command <whole name> not allowed by ACL".
Result<void> admit_command(const CommandAuthority& authority, std::string_view window_label,
                           std::string_view webview_label, std::string_view name, const Origin& origin);

}  // namespace lb::fw
