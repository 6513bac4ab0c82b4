/*
 * Builds the application context on a separate thread with an 8 MiB stack and joins it. It then
 * registers the dialog and file-system plugins over one shared PathScope, builds the application
 * and runs its event loop. Failures print a thread/location/message report to stderr and exit with
 * code 101: fatal() uses std::exit, while a failed context build uses std::_Exit after the
 * worker's own report.
 */
#include "src/lib/startup.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "framework/assets/asset_table.h"
#include "framework/gtk/application.h"
#include "framework/host/builder.h"
#include "framework/plugins/dialog_plugin.h"
#include "framework/plugins/fs_plugin.h"
#include "src/manifest/application_context.h"

namespace lb::startup {
namespace {

// What crosses the join: the assets go in, the context or the error comes out.
struct ContextThreadData {
    ContextBody body;
    std::optional<fw::EmbeddedAssetTable> assets;
    std::optional<fw::ApplicationContext> context;
    // This field is written only on the worker and read only after pthread_join, which orders the
    // write before the read.
    bool failed = false;
};

void write_report(std::string_view thread, std::string_view location, std::string_view message) {
    std::string report = "thread '" + std::string(thread) + "' failed at " + std::string(location) + ":\n" +
                         std::string(message) + "\n";
    std::fwrite(report.data(), 1, report.size(), stderr);
    std::fflush(stderr);
}

void* context_thread_main(void* raw) {
    auto* data = static_cast<ContextThreadData*>(raw);
    // The name is cut to 15 characters because Linux refuses longer thread names; the result of
    // setname is not checked.
    std::string os_name(CONTEXT_THREAD_NAME.substr(0, kOsThreadNameLength));
    pthread_setname_np(pthread_self(), os_name.c_str());

    auto result = data->body(std::move(*data->assets));
    // The moved-from table is destroyed here on the worker rather than when `data` leaves scope.
    data->assets.reset();
    if (!result) {
        // The thread's own report; the main thread decides how the process ends.
        write_report(CONTEXT_THREAD_NAME, kContextBuildLocation, result.error().message);
        data->failed = true;
        return nullptr;
    }
    data->context.emplace(std::move(result).value());
    return nullptr;
}

}  // namespace

void fatal(std::string_view thread, std::string_view location, std::string_view message) {
    write_report(thread, location, message);
    std::exit(kFatalExitCode);
}

fw::Result<fw::ApplicationContext> context_thread_body(fw::EmbeddedAssetTable assets) {
    return manifest::build_application_context(assets);
}

fw::ApplicationContext run_context_thread(fw::EmbeddedAssetTable assets, ContextBody body) {
    // `data` lives on this frame, and the join below keeps it alive for the worker's whole run.
    ContextThreadData data{body, assets, std::nullopt, false};

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, CONTEXT_THREAD_STACK_SIZE);
    pthread_t thread;
    int error = pthread_create(&thread, &attr, &context_thread_main, &data);
    pthread_attr_destroy(&attr);
    if (error != 0)
        fatal("main", kContextBuildLocation,
              std::string(THREAD_CREATE_FAILED_MESSAGE) + ": " + std::strerror(error));

    pthread_join(thread, nullptr);
    // A missing context without `failed` is also treated as failure, so a body that returned
    // nothing still cannot reach the move below.
    if (data.failed || !data.context) {
        std::fwrite(CONTEXT_PANIC_MESSAGE.data(), 1, CONTEXT_PANIC_MESSAGE.size(), stderr);
        std::fflush(stderr);
        // Unlike fatal(), this skips atexit handlers and static destructors; the worker has
        // already written its report, so only the panic line is added.
        std::_Exit(kFatalExitCode);  // at once, without unwinding
    }
    return std::move(*data.context);
}

void run_application() {
    fw::ApplicationBuilder builder;
    // The files the user chose: the dialog admits them, the file system writes them.
    auto chosen = std::make_shared<fw::PathScope>();
    builder.register_plugin(std::make_unique<fw::DialogPlugin>(chosen));
    builder.register_plugin(std::make_unique<fw::FileSystemPlugin>(chosen));
    // The setup hook does nothing and always succeeds.
    builder.set_setup([](fw::PluginHost&) -> fw::Result<void> { return {}; });

    fw::EmbeddedAssetTable assets = fw::embedded_asset_table();
    // The context is built before the builder is consumed, so a context failure ends the process
    // before any application object exists.
    fw::ApplicationContext context = run_context_thread(assets, &context_thread_body);

    auto app = fw::build_application(std::move(builder), std::move(context));
    if (!app) fatal("main", kRunLocation, std::string(RUN_FAILED_MESSAGE) + ": " + app.error().message);
    // The application runs only after a successful build; an error from either step goes through
    // the same fatal report.
    if (auto ran = app.value()->run(); !ran)
        fatal("main", kRunLocation, std::string(RUN_FAILED_MESSAGE) + ": " + ran.error().message);
}

int main_body() {
    run_application();
    return 0;
}

}  // namespace lb::startup
