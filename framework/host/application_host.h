// The running application without its platform: the host's state, the
// request router, the plugins with their initialisation order and the
// workers that run their slow work. The platform adapter (gtk/) lends it the
// main loop's queue and the system dialogs, and feeds it requests.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/core/native_dialogs.h"
#include "framework/core/plugin_host.h"
#include "framework/core/resource_table.h"
#include "framework/core/result.h"
#include "framework/host/builder.h"
#include "framework/host/context.h"
#include "framework/host/built_application.h"
#include "framework/host/router.h"
#include "framework/host/work_in_flight.h"
#include "framework/host/worker_pool.h"

namespace lb::fw {

struct PlatformServices {
    // Queues a task for the main loop; it runs later, never inside the
    // caller. Safe from any thread.
    std::function<void(std::function<void()>)> post_to_main_thread;
    std::unique_ptr<NativeDialogs> dialogs;  // main thread only
};

class ApplicationHost final : public PluginHost {
public:
    // Takes the builder's plugins, application handler and key, and the
    // context, all consumed. The built-in groups and then the bridge's
    // channel plugin are registered after the builder's plugins. Fails
    // without an invoke key.
    static Result<std::unique_ptr<ApplicationHost>> create(ApplicationBuilder& builder,
                                                           ApplicationContext context,
                                                           PlatformServices platform, unsigned workers);

    ApplicationHost(const ApplicationHost&) = delete;
    ApplicationHost& operator=(const ApplicationHost&) = delete;
    ~ApplicationHost() override;

    // The built-in groups first, then the builder's plugins in their order,
    // then the setup hook; the first failure stops it and says which.
    Result<void> initialise(SetupHook& setup);

    BuiltApplication& built() { return *built_; }
    RequestRouter& router() { return router_; }
    // The window `label` is closing: each plugin lets go of what it holds
    // for its page. Main thread.
    void window_closed(std::string_view label);

    // The writes under way, which the program waits for before it ends.
    WorkInFlight& work_in_flight() { return work_; }

    // PluginHost
    void run_on_main_thread(std::function<void()> task) override;
    void run_in_background(std::function<void()> task) override;
    ExitHold hold_exit() override { return work_.hold(); }
    NativeDialogs& dialogs() override { return *dialogs_; }
    ResourceTable& resources() override { return resources_; }
    const ApplicationConfig& config() const override;
    const PackageIdentity& package_identity() const override;
    const DefaultWindowIcon* default_window_icon() const override;

private:
    ApplicationHost(std::unique_ptr<BuiltApplication> state, std::size_t builder_plugins, PlatformServices platform,
                    unsigned workers);

    std::unique_ptr<BuiltApplication> built_;
    std::size_t builder_plugins_;
    RequestRouter router_;
    std::function<void(std::function<void()>)> post_;
    std::unique_ptr<NativeDialogs> dialogs_;
    ResourceTable resources_;
    WorkInFlight work_;
    // Last, so that it is joined first: running work may still use the rest.
    WorkerPool pool_;
};

}  // namespace lb::fw
