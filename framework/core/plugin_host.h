// What the running application offers its plugins and built-in groups.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "command.h"

namespace lb::fw {

class NativeDialogs;   // native_dialogs.h
class ResourceTable;   // resource_table.h
struct ApplicationConfig;
struct PackageIdentity;
struct DefaultWindowIcon;

class PluginHost {
public:
    virtual ~PluginHost() = default;

    // Queues work for the main thread (GTK, dialogs). Safe from any thread.
    virtual void run_on_main_thread(std::function<void()> task) = 0;

    // Runs slow work (file writes) off the main thread.
    virtual void run_in_background(std::function<void()> task) = 0;

    // Held while admitted work (a write) is under way: the program does not
    // end before every hold has been dropped. Safe from any thread.
    using ExitHold = std::shared_ptr<const void>;
    virtual ExitHold hold_exit() = 0;

    virtual NativeDialogs& dialogs() = 0;      // main thread only
    virtual ResourceTable& resources() = 0;    // thread-safe

    virtual const ApplicationConfig& config() const = 0;
    virtual const PackageIdentity& package_identity() const = 0;
    virtual const DefaultWindowIcon* default_window_icon() const = 0;
};

}  // namespace lb::fw
