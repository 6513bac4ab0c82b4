// A PluginHost for tests: tasks run at once on the calling thread.
#pragma once

#include <stdexcept>

#include "framework/core/config.h"
#include "framework/core/plugin_host.h"
#include "framework/plugins/path_scope.h"
#include "framework/core/resource_table.h"

namespace lb::fw::testing_support {

// Each task runs at once on the calling thread, so its effects are visible as soon as the call
// returns; dialogs() throws, which makes any test that reaches it fail.
class FakePluginHost final : public PluginHost {
public:
    void run_on_main_thread(std::function<void()> task) override { task(); }
    void run_in_background(std::function<void()> task) override { task(); }
    NativeDialogs& dialogs() override { throw std::logic_error("no dialogs in this test"); }
    PathScope& fs_scope() override { return scope_; }
    ResourceTable& resources() override { return resources_; }
    const ApplicationConfig& config() const override { return config_; }
    const PackageIdentity& package_identity() const override { return identity_; }
    // There is never an icon here, so code under test must cope with null.
    const DefaultWindowIcon* default_window_icon() const override { return nullptr; }

private:
    PathScope scope_;
    ResourceTable resources_;
    ApplicationConfig config_;
    PackageIdentity identity_;
};

}  // namespace lb::fw::testing_support
