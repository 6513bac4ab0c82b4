// One window made from its WindowDefinition, with the web view inside it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "framework/core/config.h"
#include "framework/core/result.h"

namespace lb::fw::gtk {

class WebWindow {
public:
    // Main thread. The web view gets `content` (its scripts) and, under
    // automation, is marked as driven by it; `names` must outlive the window.
    static Result<std::unique_ptr<WebWindow>> create(const WindowDefinition& definition, const HostNames& names,
                                                     WebKitWebContext* context,
                                                     WebKitUserContentManager* content, bool automation,
                                                     const std::optional<DefaultWindowIcon>& icon);
    ~WebWindow();

    WebWindow(const WebWindow&) = delete;
    WebWindow& operator=(const WebWindow&) = delete;

    // Shows the window (if the definition wants it visible) and opens its page.
    void show_and_load();

    // Opens the window's page again, as after a crashed web process.
    void reload_page();

    GtkWidget* window() const { return window_; }
    WebKitWebView* view() const { return view_; }
    // Set at creation and never changed, so read from any thread.
    const std::string& label() const { return label_; }
    const std::string& webview_label() const { return webview_label_; }

private:
    explicit WebWindow(const std::string& label) : label_(label), webview_label_(label) {}
    static void on_destroy(GtkWidget*, gpointer data);
    static void on_close(WebKitWebView*, gpointer data);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer data);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer data);

    GtkWidget* window_ = nullptr;   // owned by GTK until destroyed
    WebKitWebView* view_ = nullptr; // a child of window_
    const std::string label_;
    const std::string webview_label_;
    const HostNames* names_ = nullptr;  // where its frames may go
    std::string start_uri_;
    bool visible_ = true;
    bool maximized_ = false;
    bool fullscreen_ = false;
};

}  // namespace lb::fw::gtk
