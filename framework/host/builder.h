// The application builder: what the program configures before the
// application is built from its context.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "framework/core/plugin.h"
#include "framework/core/plugin_host.h"
#include "framework/core/result.h"

namespace lb::fw {

// Takes an application command (a name without "plugin:") or declines it by
// returning false, as Plugin::handle does.
using AppCommandHandler = std::function<bool(CommandCall& call, Responder& respond)>;

// Runs once after the plugins are initialised, before any window exists.
using SetupHook = std::function<Result<void>(PluginHost& host)>;

class ApplicationBuilder {
public:
    // A fresh invoke key, an application handler that takes no command (the
    // program has none of its own), a setup hook that does nothing, no
    // plugins.
    ApplicationBuilder();

    // Drops every plugin already registered under the same name, then
    // appends this one.
    ApplicationBuilder& register_plugin(PluginPtr plugin);

    ApplicationBuilder& set_setup(SetupHook hook);

    std::vector<PluginPtr> take_plugins() { return std::move(plugins_); }

    // Fails only when the OS random source could not be read.
    const Result<std::string>& invoke_key() const { return invoke_key_; }
    SetupHook& setup() { return setup_; }
    AppCommandHandler& app_command_handler() { return app_handler_; }

private:
    Result<std::string> invoke_key_;
    AppCommandHandler app_handler_;
    SetupHook setup_;
    std::vector<PluginPtr> plugins_;
};

}  // namespace lb::fw
