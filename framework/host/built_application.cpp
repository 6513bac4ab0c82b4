/*
 * Collects the plugins into a registry that finds a group by name, taking the first match in
 * registration order. It also builds the scripts a page gets before its own, starting with the
 * bridge script that carries the per-run key.
 */
#include "framework/host/built_application.h"

#include <nlohmann/json.hpp>

#include "framework/host/bridge_protocol.h"

namespace lb::fw {

Plugin* PluginRegistry::find(std::string_view name) const {
    for (const auto& plugin : plugins_)
        if (plugin->name() == name) return plugin.get();
    return nullptr;
}

BuiltApplication::BuiltApplication(ApplicationContext context_, std::string key, std::vector<PluginPtr> builder_plugins,
                     std::vector<PluginPtr> builtin_groups, AppCommandHandler handler)
    : context(std::move(context_)),
      invoke_key(std::move(key)),
      app_handler(std::move(handler)) {
    for (auto& plugin : builder_plugins) plugins.add(std::move(plugin));
    for (auto& group : builtin_groups) plugins.add(std::move(group));
    // An empty handler is replaced by one that declines every command, so dispatch can call the
    // handler without checking it first.
    if (!app_handler) app_handler = [](CommandCall&, Responder&) { return false; };
}

std::vector<std::string> page_initialisation_scripts(const BuiltApplication& state) {
    std::vector<std::string> scripts;
    scripts.push_back(bridge_initialisation_script(state.invoke_key, state.context.config.names));
    for (const auto& plugin : state.plugins.all()) {
        std::string script = plugin->initialisation_script();
        // A plugin with no script adds nothing rather than a blank entry.
        if (!script.empty()) scripts.push_back(std::move(script));
    }
    if (state.context.global_api_scripts)
        for (auto script : *state.context.global_api_scripts) scripts.emplace_back(script);
    return scripts;
}

}  // namespace lb::fw
