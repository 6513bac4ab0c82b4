// The bridge's channel plugin, registered after the built-in groups as
// "__channel__". Its one command, "fetch", hands a page the data a command has
// left waiting on a channel. No command of this program streams through a
// channel, so every fetch is answered with an error naming the channel.
#pragma once

#include "framework/core/plugin.h"

namespace lb::fw {

PluginPtr make_channel_plugin();

}  // namespace lb::fw
