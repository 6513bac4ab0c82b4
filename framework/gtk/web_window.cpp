#include "framework/gtk/web_window.h"

#include "framework/gtk/callback_guard.h"
#include "framework/gtk/glib_ptr.h"
#include "framework/host/bridge_protocol.h"

namespace lb::fw::gtk {
namespace {

GdkRGBA to_gdk(const Rgba& c) {
    return GdkRGBA{c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0};
}

void set_icon(GtkWindow* window, const DefaultWindowIcon& icon) {
    const std::size_t expected = std::size_t(icon.width) * icon.height * 4;
    if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != expected) return;
    // The pixels are read-only data that live for the whole run.
    GBytesPtr bytes(g_bytes_new_static(icon.rgba.data(), icon.rgba.size()));
    GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                           int(icon.width), int(icon.height), int(icon.width) * 4));
    gtk_window_set_icon(window, pixbuf.get());
}

void apply_size_limits(GtkWindow* window, const WindowDefinition& d) {
    GdkGeometry geometry{};
    int hints = 0;
    if (d.minWidth || d.minHeight) {
        geometry.min_width = d.minWidth ? int(*d.minWidth) : 0;
        geometry.min_height = d.minHeight ? int(*d.minHeight) : 0;
        hints |= GDK_HINT_MIN_SIZE;
    }
    if (d.maxWidth || d.maxHeight) {
        geometry.max_width = d.maxWidth ? int(*d.maxWidth) : G_MAXINT16;
        geometry.max_height = d.maxHeight ? int(*d.maxHeight) : G_MAXINT16;
        hints |= GDK_HINT_MAX_SIZE;
    }
    if (hints) gtk_window_set_geometry_hints(window, nullptr, &geometry, GdkWindowHints(hints));
}

}  // namespace

Result<std::unique_ptr<WebWindow>> WebWindow::create(const WindowDefinition& d, const HostNames& names,
                                                     WebKitWebContext* context,
                                                     WebKitUserContentManager* content, bool automation,
                                                     const std::optional<DefaultWindowIcon>& icon) {
    if (d.url.kind == WindowUrl::Kind::external && d.url.value.empty())
        return make_error("the window \"" + d.label + "\" has an empty URL");

    std::unique_ptr<WebWindow> self(new WebWindow(d.label));
    self->names_ = &names;
    self->start_uri_ = window_start_uri(d.url, names);
    self->visible_ = d.visible;
    self->maximized_ = d.maximized;
    self->fullscreen_ = d.fullscreen;

    GObjectPtr<WebKitSettings> settings(webkit_settings_new());
    if (d.userAgent) webkit_settings_set_user_agent(settings.get(), d.userAgent->c_str());
    if (d.devtools && *d.devtools) webkit_settings_set_enable_developer_extras(settings.get(), TRUE);
    if (d.javascriptDisabled) webkit_settings_set_enable_javascript(settings.get(), FALSE);
    // The page is a side panel and one 2D canvas: compositing buys it nothing,
    // and without a GPU its shadows cost a second of start-up in software GL.
    webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    // is-controlled-by-automation can be set only while the view is made.
    self->view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                               content, "settings", settings.get(), "is-controlled-by-automation",
                                               automation ? TRUE : FALSE, nullptr));
    if (d.backgroundColor) {
        GdkRGBA color = to_gdk(*d.backgroundColor);
        webkit_web_view_set_background_color(self->view_, &color);
    }

    GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    self->window_ = GTK_WIDGET(window);
    gtk_window_set_title(window, d.title.c_str());
    // Logical pixels; GDK scales them by the display's factor.
    gtk_window_set_default_size(window, int(d.width), int(d.height));
    gtk_window_set_resizable(window, d.resizable);
    gtk_window_set_decorated(window, d.decorations);
    gtk_window_set_deletable(window, d.closable);
    gtk_window_set_skip_taskbar_hint(window, d.skipTaskbar);
    gtk_window_set_skip_pager_hint(window, d.skipTaskbar);
    gtk_window_set_keep_above(window, d.alwaysOnTop);
    gtk_window_set_keep_below(window, d.alwaysOnBottom);
    gtk_window_set_accept_focus(window, d.focusable);
    gtk_window_set_focus_on_map(window, d.focus && d.focusable);
    if (!d.maximizable && !d.minimizable) gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_DIALOG);
    if (d.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    if (d.x && d.y) gtk_window_move(window, int(*d.x), int(*d.y));
    apply_size_limits(window, d);
    if (d.visibleOnAllWorkspaces) gtk_window_stick(window);
    if (d.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(self->window_);
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(self->window_, visual);
        gtk_widget_set_app_paintable(self->window_, TRUE);
    }
    if (icon) set_icon(window, *icon);

    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(self->view_));
    g_signal_connect(self->window_, "destroy", G_CALLBACK(&WebWindow::on_destroy), self.get());
    g_signal_connect(self->view_, "close", G_CALLBACK(&WebWindow::on_close), self.get());
    g_signal_connect(self->view_, "decide-policy", G_CALLBACK(&WebWindow::on_decide_policy), self.get());
    g_signal_connect(self->view_, "create", G_CALLBACK(&WebWindow::on_create), self.get());
    return self;
}

WebWindow::~WebWindow() {
    if (window_) gtk_widget_destroy(window_);
}

void WebWindow::show_and_load() {
    if (!window_) return;
    if (maximized_) gtk_window_maximize(GTK_WINDOW(window_));
    if (fullscreen_) gtk_window_fullscreen(GTK_WINDOW(window_));
    webkit_web_view_load_uri(view_, start_uri_.c_str());
    if (visible_) gtk_widget_show_all(window_);
}

void WebWindow::reload_page() {
    if (view_) webkit_web_view_load_uri(view_, start_uri_.c_str());
}

void WebWindow::on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    // A view someone else still holds must not call back into this window.
    if (self->view_) g_signal_handlers_disconnect_by_data(self->view_, self);
    self->window_ = nullptr;
    self->view_ = nullptr;
}

// The window shows our page only: a frame (top or inner) may only load our
// origin, never submit a form, and no page opens windows. Sub-resources (the
// font style sheet) are not navigations and load as before.
gboolean WebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer data) {
    // A navigation that cannot be decided is refused.
    constexpr gboolean undecided = 2;
    const gboolean handled = guarded("deciding a navigation", undecided, [&]() -> gboolean {
        auto* self = static_cast<WebWindow*>(data);
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
        // WebKit gives no method for a request of our scheme; a form's
        // navigation, posted or not, shows in its type.
        const WebKitNavigationType kind = webkit_navigation_action_get_navigation_type(action);
        const bool form = kind == WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED || kind == WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED;
        if (navigation_allowed(uri ? uri : "", form ? NavigationCause::form : NavigationCause::load, *self->names_)) {
            webkit_policy_decision_use(decision);
        } else {
            webkit_policy_decision_ignore(decision);
        }
        return TRUE;
    });
    if (handled != undecided) return handled;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

GtkWidget* WebWindow::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// The page or the driver asked to close: close the whole window, as its
// close button would.
void WebWindow::on_close(WebKitWebView*, gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    if (self->window_) gtk_window_close(GTK_WINDOW(self->window_));
}

}  // namespace lb::fw::gtk
