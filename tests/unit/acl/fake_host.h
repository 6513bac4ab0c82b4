// A PluginHost for the built-in groups: identity, icon and a resource table,
// nothing that needs a display.
#pragma once

#include <array>
#include <cstdlib>

#include "framework/core/config.h"
#include "framework/core/plugin_host.h"
#include "framework/core/resource_table.h"

namespace lb::fw::testing {

class FakeHost : public PluginHost {
public:
    FakeHost() {
        config_.identifier = "com.lumetta.brevox";
        config_.applicationName = "LumettaBrevox";
        config_.version = "0.1.0";
        identity_.name = "LumettaBrevox";
        identity_.version = SemanticVersion{0, 1, 0, {}, {}};
        icon_ = DefaultWindowIcon{pixels_, 2, 1};
    }

    void run_on_main_thread(std::function<void()> task) override { task(); }
    void run_in_background(std::function<void()> task) override { task(); }
    NativeDialogs& dialogs() override { std::abort(); }
    PathScope& fs_scope() override { std::abort(); }
    ResourceTable& resources() override { return resources_; }
    const ApplicationConfig& config() const override { return config_; }
    const PackageIdentity& package_identity() const override { return identity_; }
    const DefaultWindowIcon* default_window_icon() const override { return with_icon_ ? &icon_ : nullptr; }

    ApplicationConfig config_;
    PackageIdentity identity_;
    bool with_icon_ = true;

private:
    static constexpr std::array<std::uint8_t, 8> pixels_ = {255, 0, 0, 255, 0, 0, 255, 128};
    DefaultWindowIcon icon_;
    ResourceTable resources_;
};

// The text a reply shows the page: a JSON text's value, other JSON dumped,
// an error's message.
inline std::string reply_text(const CommandReply& reply) {
    if (const auto* error = std::get_if<CommandError>(&reply))
        return error->message;
    if (const auto* json = std::get_if<Json>(&reply))
        return json->is_string() ? json->get<std::string>() : json->dump();
    return "<bytes>";
}

}  // namespace lb::fw::testing
