/*
 * Builds and runs the platform-independent side of the application. create checks the invoke key
 * and the host names, then moves the builder's plugins, the built-in command groups and the
 * channel plugin into one BuiltApplication, recording how many plugins came from the builder.
 * initialise uses that count to run the built-in plugins before the builder's ones, followed by
 * the setup hook. From then on the host serves plugins as their PluginHost: main-thread tasks go
 * to the platform's queue, background tasks go to the worker pool, and window closures are passed
 * to every plugin.
 */
#include "framework/host/application_host.h"

#include <utility>

#include "framework/builtin/builtin_groups.h"
#include "framework/builtin/channel_plugin.h"

namespace lb::fw {
namespace {

// The framework has no names of its own to fall back on.
Result<void> check_names(const HostNames& names) {
    // Each entry pairs a name with the words used in its refusal; an empty host, for example,
    // fails with "the application names no host". The first empty name in this order is the one
    // reported.
    const std::pair<const std::string*, const char*> required[] = {
        {&names.scheme, "scheme"},
        {&names.host, "host"},
        {&names.invoke_key_header, "invoke key header"},
        {&names.body_length_header, "body length header"},
        {&names.automation_variable, "automation variable"},
        {&names.startup_probe_variable, "start-up probe variable"},
    };
    for (const auto& [value, what] : required)
        if (value->empty()) return make_error(std::string("the application names no ") + what);
    return {};
}

}  // namespace

Result<std::unique_ptr<ApplicationHost>> ApplicationHost::create(ApplicationBuilder& builder,
                                                                 ApplicationContext context,
                                                                 PlatformServices platform, unsigned workers) {
    // The key is checked before the names, so an application missing both is told only about the
    // key.
    if (!builder.invoke_key()) return make_error("no invoke key: " + builder.invoke_key().error().message);
    if (auto named = check_names(context.config.names); !named) return named.error();
    std::string key = builder.invoke_key().value();
    std::vector<PluginPtr> groups = make_builtin_command_groups();
    groups.push_back(make_channel_plugin());
    std::vector<PluginPtr> plugins = builder.take_plugins();
    // Counted before the move: initialise treats the first this many entries of plugins.all() as
    // the builder's and the rest as the built-in ones.
    const std::size_t builder_plugins = plugins.size();
    auto state = std::make_unique<BuiltApplication>(std::move(context), std::move(key), std::move(plugins),
                                             std::move(groups), std::move(builder.app_command_handler()));
    return std::unique_ptr<ApplicationHost>(
        new ApplicationHost(std::move(state), builder_plugins, std::move(platform), workers));
}

ApplicationHost::ApplicationHost(std::unique_ptr<BuiltApplication> state, std::size_t builder_plugins,
                                 PlatformServices platform, unsigned workers)
    : built_(std::move(state)),
      builder_plugins_(builder_plugins),
      // Used only once the pool exists; a task posted after it stopped is
      // dropped, and its value freed, where it was posted.
      router_(*built_, [this](CommandBody left) { pool_.post([left = std::move(left)] {}); }),
      post_(std::move(platform.post_to_main_thread)),
      dialogs_(std::move(platform.dialogs)),
      work_(post_),
      pool_(workers) {}

ApplicationHost::~ApplicationHost() = default;

Result<void> ApplicationHost::initialise(SetupHook& setup) {
    const auto& all = built_->plugins.all();
    std::vector<Plugin*> order;
    // With 3 builder plugins and 5 entries in all, this runs entries 3 and 4 first, then entries
    // 0, 1 and 2.
    for (std::size_t i = builder_plugins_; i < all.size(); ++i) order.push_back(all[i].get());
    for (std::size_t i = 0; i < builder_plugins_; ++i) order.push_back(all[i].get());
    for (Plugin* plugin : order) {
        auto done = plugin->initialise(*this);
        // Plugins after the failing one are not initialised and the setup hook does not run; those
        // already initialised are left as they are.
        if (!done)
            return make_error("the plugin \"" + std::string(plugin->name()) +
                              "\" failed to initialise: " + done.error().message);
    }
    if (setup) {
        auto done = setup(*this);
        if (!done) return make_error("the setup hook failed: " + done.error().message);
    }
    return {};
}

void ApplicationHost::window_closed(std::string_view label) {
    // Every registered plugin hears of it, built-in ones included, in registration order.
    for (const auto& plugin : built_->plugins.all()) plugin->window_closed(label);
}

void ApplicationHost::run_on_main_thread(std::function<void()> task) { post_(std::move(task)); }
void ApplicationHost::run_in_background(std::function<void()> task) { pool_.post(std::move(task)); }

const ApplicationConfig& ApplicationHost::config() const { return built_->context.config; }
const PackageIdentity& ApplicationHost::package_identity() const { return built_->context.package_identity; }
const DefaultWindowIcon* ApplicationHost::default_window_icon() const {
    // A pointer into the context's optional, or null when no default icon was given; it is valid
    // as long as built_ is.
    return built_->context.default_window_icon ? &*built_->context.default_window_icon : nullptr;
}

}  // namespace lb::fw
