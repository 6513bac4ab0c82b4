// The application on GTK 3 and WebKitGTK: windows, web views, our URI scheme
// and the main loop.
#pragma once

#include <memory>

#include "framework/host/context.h"
#include "framework/core/result.h"
#include "framework/host/builder.h"

namespace lb::fw {

class Application {
public:
    virtual ~Application() = default;

    // Runs the main loop on the calling (main) thread until the last window
    // has closed.
    virtual Result<void> run() = 0;
};

// Builds the application from the builder and the context, both consumed:
// the host's state, the plugins and built-in groups, and the windows of the
// configuration. Main thread only. Fails when the windowing runtime cannot
// start (no display), a plugin fails to initialise, or the setup hook fails.
Result<std::unique_ptr<Application>> build_application(ApplicationBuilder builder,
                                                        ApplicationContext context);

}  // namespace lb::fw
