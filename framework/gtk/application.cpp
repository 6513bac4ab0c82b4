/*
 * Runs the program on GTK and WebKitGTK. build_application creates the host with its plugins, sets
 * the runtime folder's environment, starts GTK, initialises the host, then builds one web context
 * serving our scheme and the configured windows. Every scheme request goes to the host's router,
 * and its answer is finished on the main thread. The main loop quits when the last open window is
 * destroyed. Closing a window while work is in flight only hides it until the host reports idle.
 * Web-process crashes past the crash policy's limit end the run with an error.
 */
#include "framework/gtk/application.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "framework/gtk/callback_guard.h"
#include "framework/gtk/glib_ptr.h"
#include "framework/gtk/main_thread.h"
#include "framework/gtk/native_dialogs_gtk.h"
#include "framework/gtk/scheme_io.h"
#include "framework/gtk/startup_probe.h"
#include "framework/gtk/web_window.h"
#include "framework/gtk/webkit_ptr.h"
#include "framework/host/application_host.h"
#include "framework/host/automation.h"
#include "framework/host/bridge_protocol.h"
#include "framework/host/crash_policy.h"
#include "framework/host/router.h"
#include "framework/host/runtime_folder.h"

namespace lb::fw {
namespace {

using gtk::GObjectPtr;

// Explains a failed gtk_init_check from the environment: with neither variable set it says there
// is no display, else it names the one that was tried.
std::string display_error() {
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!display || !*display) && (!wayland || !*wayland))
        return "the windowing runtime cannot start: there is no display (neither DISPLAY nor "
               "WAYLAND_DISPLAY is set; run it under xvfb-run for a virtual one)";
    // Reaching here, at least one variable is non-empty, so when DISPLAY is unset or empty,
    // wayland is non-null; DISPLAY is named when both are set.
    return std::string("the windowing runtime cannot start: cannot open the display ") +
           (display && *display ? std::string("DISPLAY=") + display : std::string("WAYLAND_DISPLAY=") + wayland);
}


// Owns the host, the shared web context and the windows; its GTK callbacks are static members that
// receive this object as their user data.
class WebKitGtkApplication final : public Application {
public:
    WebKitGtkApplication() = default;

    ~WebKitGtkApplication() override {
        // Nothing is left to close once the loop has ended.
        if (host_) host_->work_in_flight().set_idle({});
        // The windows go first: their views still hold requests of the host.
        windows_.clear();
        host_.reset();
    }

    // The host with its plugins, lent the main loop and the GTK dialogs.
    Result<void> create_host(ApplicationBuilder& builder, ApplicationContext context) {
        // The host gets main-thread posting and GTK dialogs; the parent-window lambda reads
        // windows_ when called, so it can see windows created after the host, and it answers null
        // while there are none.
        PlatformServices platform{[](std::function<void()> task) { gtk::post_to_main_thread(std::move(task)); },
                                  make_gtk_native_dialogs([this]() -> GtkWindow* {
                                      return windows_.empty() ? nullptr : GTK_WINDOW(windows_.front()->window());
                                  })};
        auto host = ApplicationHost::create(builder, std::move(context), std::move(platform),
                                            std::clamp(std::thread::hardware_concurrency(), 2u, 4u));
        if (!host) return host.error();
        host_ = std::move(host).value();
        // Each time the host reports that in-flight work has ended, windows hidden by on_delete
        // get their chance to close.
        host_->work_in_flight().set_idle([this] { close_hidden_windows(); });
        return {};
    }

    ApplicationHost& host() { return *host_; }

    // Reads the automation and startup-probe switches, then builds the one web context that every
    // window shares.
    Result<void> create_runtime() {
        const ApplicationConfig& config = host_->built().context.config;
        const HostNames& names = config.names;
        automation_ = switch_enabled(std::getenv(names.automation_variable.c_str()));
        probe_ = switch_enabled(std::getenv(names.startup_probe_variable.c_str()));

        gtk::GCharPtr data_dir(g_build_filename(g_get_user_data_dir(), config.identifier.c_str(), nullptr));
        gtk::GCharPtr cache_dir(g_build_filename(g_get_user_cache_dir(), config.identifier.c_str(), nullptr));
        // Because all windows share this context, a single incognito window makes the whole
        // context's website data ephemeral.
        bool incognito = std::any_of(config.windows.begin(), config.windows.end(),
                                     [](const WindowDefinition& w) { return w.incognito; });
        std::string data_path = data_dir.get();
        // When several windows name a data directory, the last one wins; with none, the user data
        // directory under the identifier is used.
        for (const auto& w : config.windows)
            if (w.dataDirectory) data_path = *w.dataDirectory;

        GObjectPtr<WebKitWebsiteDataManager> data_manager(
            incognito ? webkit_website_data_manager_new_ephemeral()
                      : webkit_website_data_manager_new("base-data-directory", data_path.c_str(),
                                                        "base-cache-directory", cache_dir.get(), nullptr));
        context_.reset(webkit_web_context_new_with_website_data_manager(data_manager.get()));

        webkit_web_context_register_uri_scheme(context_.get(), names.scheme.c_str(),
                                               &WebKitGtkApplication::on_scheme_request, this, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
        webkit_security_manager_register_uri_scheme_as_secure(security, names.scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, names.scheme.c_str());

        if (automation_) {
            webkit_web_context_set_automation_allowed(context_.get(), TRUE);
            g_signal_connect(context_.get(), "automation-started", G_CALLBACK(&WebKitGtkApplication::on_automation),
                             this);
        }

        // Computed once and injected into every created window's content manager.
        scripts_ = page_initialisation_scripts(host_->built());
        return {};
    }

    // Windows whose definition has create unset are skipped. Each created window gets its own
    // content manager with the page scripts, limited to our page root, and three signal handlers.
    // None is shown until all are built, so an error on a later window returns before any window
    // appears.
    Result<void> create_windows() {
        const ApplicationConfig& config = host_->built().context.config;
        // Only our own page gets the bridge and its key.
        const std::string page_pattern = config.names.page_root() + "*";
        for (const WindowDefinition& definition : config.windows) {
            if (!definition.create) continue;
            GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
            const gchar* allow[] = {page_pattern.c_str(), nullptr};
            for (const std::string& source : scripts_) {
                gtk::UserScriptPtr script(webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                                  allow, nullptr));
                webkit_user_content_manager_add_script(content.get(), script.get());
            }
            if (probe_) gtk::add_startup_probe(content.get());
            auto window = gtk::WebWindow::create(definition, config.names, context_.get(), content.get(), automation_,
                                                 host_->built().context.default_window_icon);
            if (!window) return window.error();
            g_signal_connect(window.value()->window(), "destroy", G_CALLBACK(&WebKitGtkApplication::on_window_destroyed),
                             this);
            g_signal_connect(window.value()->window(), "delete-event", G_CALLBACK(&WebKitGtkApplication::on_delete), this);
            g_signal_connect(window.value()->view(), "web-process-terminated",
                             G_CALLBACK(&WebKitGtkApplication::on_web_process_terminated), this);
            windows_.push_back(std::move(window).value());
            // Counts windows not yet destroyed; on_window_destroyed counts down and quits at zero.
            ++open_windows_;
        }
        for (auto& window : windows_) window->show_and_load();
        return {};
    }

    Result<void> run() override {
        // With no window created, the loop never starts, since no destroy signal could end it.
        if (open_windows_ > 0) gtk_main();
        // Set by on_web_process_terminated when the crash policy gives up, turning the run's end
        // into an error.
        if (!given_up_.empty()) return make_error(given_up_);
        return {};
    }

private:
    // A linear search by view; null for a view that belongs to none of our windows.
    gtk::WebWindow* window_of(WebKitWebView* view) {
        for (auto& window : windows_)
            if (window->view() == view) return window.get();
        return nullptr;
    }

    // Main thread: every request of our scheme, page files and commands.
    static void on_scheme_request(WebKitURISchemeRequest* raw, gpointer data) {
        auto* self = static_cast<WebKitGtkApplication*>(data);
        // Kept until the answer is in; a command may answer much later.
        std::shared_ptr<WebKitURISchemeRequest> request(
            static_cast<WebKitURISchemeRequest*>(g_object_ref(raw)), gtk::GObjectUnref{});
        // The router may call this from any thread; off the main thread it posts the finish, so
        // every request is finished on the main thread, with the shared pointer keeping the
        // request referenced meanwhile.
        auto finish = [request](SchemeResponse response) {
            if (gtk::on_main_thread()) {
                gtk::finish_scheme_request(request.get(), std::move(response));
                return;
            }
            gtk::post_to_main_thread([request, response = std::move(response)]() mutable {
                gtk::finish_scheme_request(request.get(), std::move(response));
            });
        };
        // The router answers what its routing throws. A request that never
        // reached it (its head could not be read) still ends, as a failed
        // load, so that the page is not left waiting.
        bool routed = false;
        gtk::guarded("routing a request", [&] {
            SchemeRequest head = gtk::read_scheme_request_head(request.get());
            WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request.get());
            // A request with no view, or from a view of no window of ours, reaches the router
            // without a sender.
            const gtk::WebWindow* window = view ? self->window_of(view) : nullptr;
            std::optional<RequestSender> sender;
            if (window) sender = RequestSender{window->label(), window->webview_label()};
            // The router decides from the head; the body is read only if it asks.
            routed = true;
            self->host_->router().route(std::move(head), std::make_unique<gtk::SchemeBodyReader>(request), sender,
                                        std::move(finish));
        });
        if (!routed) gtk::fail_scheme_request(request.get(), "the request could not be read");
    }

    // A window whose web process died keeps its last frame and answers
    // nothing: reload its page, unless the process keeps dying.
    static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                          gpointer data) {
        gtk::guarded("reloading a crashed page", [&] {
            auto* self = static_cast<WebKitGtkApplication*>(data);
            if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;  // our own doing
            const char* what = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit" : "crashed";
            gtk::WebWindow* window = self->window_of(view);
            if (!window) return;
            // One policy shared by all windows decides whether another reload is allowed at this
            // moment.
            if (!self->crashes_.reload_after_crash(CrashPolicy::Clock::now())) {
                self->given_up_ = "the web process of the window \"" + window->label() + "\" " + what + " " +
                                  std::to_string(CrashPolicy::kMaxCrashes) + " times within " +
                                  std::to_string(CrashPolicy::kWindow.count()) + " seconds; giving up";
                // Quits only inside a running loop; run() then returns given_up_ as its error.
                if (gtk_main_level() > 0) gtk_main_quit();
                return;
            }
            std::fprintf(stderr, "the web process of the window \"%s\" %s; reloading its page\n",
                         window->label().c_str(), what);
            std::fflush(stderr);
            window->reload_page();
        });
    }

    static void on_window_destroyed(GtkWidget*, gpointer data) {
        auto* self = static_cast<WebKitGtkApplication*>(data);
        if (--self->open_windows_ == 0 && gtk_main_level() > 0) gtk_main_quit();  // throws nothing
    }

    // A window asked to close while writes are under way only hides: its
    // page's bodies are still being read, and the program ends once they
    // are written. Closing with nothing under way is as prompt as before.
    static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
        auto* self = static_cast<WebKitGtkApplication*>(data);
        // FALSE lets GTK go on to destroy the window and is also the answer if the body throws;
        // TRUE keeps the window, now hidden.
        return gtk::guarded("closing a window", gboolean(FALSE), [&]() -> gboolean {
            // Its handles close now, so that writes they held back can run.
            for (auto& ours : self->windows_)
                if (ours->window() == widget) self->host_->window_closed(ours->label());
            if (!self->host_->work_in_flight().busy()) return FALSE;
            self->closing_.push_back(widget);
            gtk_widget_hide(widget);
            return TRUE;
        });
    }

    // Main thread, each time the last write under way has ended.
    void close_hidden_windows() {
        // Checked again, so that windows stay hidden if new work has begun; a later idle call
        // closes them.
        if (host_->work_in_flight().busy()) return;
        // Taken out and cleared before the destroys, so the loop walks a list that nothing else
        // changes; clear() makes the moved-from vector surely empty.
        auto closing = std::move(closing_);
        closing_.clear();
        // Only widgets that still belong to one of our windows are destroyed.
        for (GtkWidget* window : closing)
            for (auto& ours : windows_)
                if (ours->window() == window) gtk_widget_destroy(window);
    }

    static void on_automation(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
        gtk::guarded("starting an automation session", [&] {
            auto* self = static_cast<WebKitGtkApplication*>(data);
            gtk::ApplicationInfoPtr owned(webkit_application_info_new());
            WebKitApplicationInfo* info = owned.get();
            const PackageIdentity& identity = self->host_->built().context.package_identity;
            webkit_application_info_set_name(info, identity.name.c_str());
            webkit_application_info_set_version(info, identity.version.major, identity.version.minor,
                                                identity.version.patch);
            webkit_automation_session_set_application_info(session, info);
            // The session's request for a browsing context is answered by on_automation_view.
            g_signal_connect(session, "create-web-view", G_CALLBACK(&WebKitGtkApplication::on_automation_view), self);
        });
    }

    // The driver asks for a browsing context: it gets the main window's view.
    static WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer data) {
        auto* self = static_cast<WebKitGtkApplication*>(data);
        // Null when no window was created.
        return self->windows_.empty() ? nullptr : self->windows_.front()->view();
    }

    std::unique_ptr<ApplicationHost> host_;
    GObjectPtr<WebKitWebContext> context_;
    std::vector<std::string> scripts_;
    std::vector<std::unique_ptr<gtk::WebWindow>> windows_;
    std::vector<GtkWidget*> closing_;  // hidden until the writes under way end
    int open_windows_ = 0;
    // Crash history for every window together, not one per window.
    CrashPolicy crashes_;
    std::string given_up_;  // why the run ended early, if it did
    bool automation_ = false;
    bool probe_ = false;
};

}  // namespace

// Each step returns the first error. The host is created before GTK starts; it is initialised with
// the builder's setup only after gtk_init_check succeeds; then come the web context and the
// windows.
Result<std::unique_ptr<Application>> build_application(ApplicationBuilder builder, ApplicationContext context) {
    // Read here because the context is moved into create_host on the next lines.
    const RuntimeInstallMode runtime_mode = context.config.bundle.windows.runtimeInstallMode;
    auto app = std::make_unique<WebKitGtkApplication>();
    if (auto done = app->create_host(builder, std::move(context)); !done) return done.error();

    // Before any web view exists.
    apply_runtime_folder(runtime_mode, current_executable_path, [](std::string_view name, const std::string& value) {
        // The final 1 makes setenv overwrite any value already in the environment.
        setenv(std::string(name).c_str(), value.c_str(), 1);
    });

    // No command-line arguments reach GTK: the program takes none.
    if (!gtk_init_check(nullptr, nullptr)) return make_error(display_error());

    if (auto done = app->host().initialise(builder.setup()); !done) return done.error();
    if (auto done = app->create_runtime(); !done) return done.error();
    if (auto done = app->create_windows(); !done) return done.error();
    return std::unique_ptr<Application>(std::move(app));
}

}  // namespace lb::fw
