// A named group of host commands: a registered plugin or a built-in group.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "command.h"
#include "result.h"

namespace lb::fw {

class PluginHost;  // plugin_host.h: what the running application offers plugins

class Plugin {
public:
    virtual ~Plugin() = default;

    virtual std::string_view name() const = 0;

    // Runs once when the application is built, before any window exists.
    virtual Result<void> initialise(PluginHost& host) { (void)host; return {}; }

    // Script run in every page before its own scripts; empty for none.
    virtual std::string initialisation_script() const { return {}; }

    // Takes the call and answers through `respond`, now or later, from any
    // thread. Returns false when the plugin has no such command; the caller
    // then answers "not found" and `respond` is not used.
    // Called on the main thread: hand slow work to
    // PluginHost::run_in_background so that other requests and the window go
    // on. A responder dropped unanswered answers the page with an error.
    virtual bool handle(CommandCall& call, Responder& respond) = 0;

    // Whether `command` gets its byte body unread (CommandCall::body holds
    // an UnreadBody), so that it can act on its head before the bytes are
    // in; every other command gets its body read first.
    virtual bool reads_body_itself(std::string_view command) const { (void)command; return false; }
};

using PluginPtr = std::unique_ptr<Plugin>;

}  // namespace lb::fw
