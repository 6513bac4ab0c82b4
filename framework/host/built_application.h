// What the host keeps for the whole run once the application is built: the
// context's parts, the per-run key and every command group by name.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/acl/admission.h"
#include "framework/host/context.h"
#include "framework/core/plugin.h"
#include "framework/host/builder.h"

namespace lb::fw {

// Registered plugins and built-in groups, in registration order.
class PluginRegistry {
public:
    void add(PluginPtr plugin) { plugins_.push_back(std::move(plugin)); }
    Plugin* find(std::string_view name) const;
    const std::vector<PluginPtr>& all() const { return plugins_; }

private:
    std::vector<PluginPtr> plugins_;
};

struct BuiltApplication {
    // Takes the context; the builder's plugins come first,
    // then the built-in groups.
    BuiltApplication(ApplicationContext context, std::string invoke_key, std::vector<PluginPtr> plugins,
              std::vector<PluginPtr> builtin_groups, AppCommandHandler app_handler);

    BuiltApplication(const BuiltApplication&) = delete;
    BuiltApplication& operator=(const BuiltApplication&) = delete;

    // Everything the program handed in, kept whole.
    ApplicationContext context;
    std::string invoke_key;
    PluginRegistry plugins;
    AppCommandHandler app_handler;
};

// The scripts a page gets before its own, in order: the bridge, then each
// plugin's initialisation script, then the context's global scripts.
std::vector<std::string> page_initialisation_scripts(const BuiltApplication& state);

}  // namespace lb::fw
