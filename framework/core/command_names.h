// How host command names are spelled: shared by admission, routing and the
// bridge's own channel plugin.
#pragma once

#include <string_view>

namespace lb::fw {

// Names that begin with this (byte for byte) go to a plugin or built-in group.
inline constexpr std::string_view kPluginCommandPrefix = "plugin:";

// The bridge's own command for fetching channel data; it passes admission
// without a grant and goes to the channel plugin.
inline constexpr std::string_view kChannelPluginName = "__channel__";
inline constexpr std::string_view kChannelFetchCommand = "plugin:__channel__|fetch";

}  // namespace lb::fw
