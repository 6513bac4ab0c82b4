/*
 * Sets up the builder's defaults and keeps its plugin list and setup hook replaceable: registering
 * a plugin replaces any earlier one of the same name, and a new setup hook replaces the old.
 */
#include "framework/host/builder.h"

#include <algorithm>

#include "framework/host/invoke_key.h"

namespace lb::fw {

ApplicationBuilder::ApplicationBuilder()
    : invoke_key_(generate_invoke_key()),
      app_handler_([](CommandCall&, Responder&) { return false; }),
      setup_([](PluginHost&) -> Result<void> { return {}; }) {}

ApplicationBuilder& ApplicationBuilder::register_plugin(PluginPtr plugin) {
    const std::string_view name = plugin->name();
    // Erasing before appending keeps at most one plugin per name, and the newest one wins.
    std::erase_if(plugins_, [&](const PluginPtr& p) { return p->name() == name; });
    plugins_.push_back(std::move(plugin));
    return *this;
}

ApplicationBuilder& ApplicationBuilder::set_setup(SetupHook hook) {
    setup_ = nullptr;  // the old hook goes before the new one comes in
    setup_ = std::move(hook);
    return *this;
}

}  // namespace lb::fw
