/*
 * Registers a script message handler on the content manager, plus a user script injected at
 * document start in the top frame. The script waits two animation frames and then posts to that
 * handler.
 */
#include "framework/gtk/startup_probe.h"

#include <cstdio>
#include <ctime>

#include "framework/gtk/webkit_ptr.h"

namespace lb::fw::gtk {
namespace {

constexpr const char* kProbeHandler = "lbStartupProbe";
constexpr const char* kProbeScript =
    "requestAnimationFrame(() => requestAnimationFrame(() =>"
    " window.webkit.messageHandlers.lbStartupProbe.postMessage(0)));";

void on_probe(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Seconds are scaled to nanoseconds in long long, e.g. 2 s and 500 ns print 2000000500. The
    // flush puts each line out at once, even when stdout is a pipe.
    std::printf("startup-probe %lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    std::fflush(stdout);
}

}  // namespace

void add_startup_probe(WebKitUserContentManager* content) {
    webkit_user_content_manager_register_script_message_handler(content, kProbeHandler);
    g_signal_connect(content, "script-message-received::lbStartupProbe", G_CALLBACK(&on_probe), nullptr);
    UserScriptPtr script(webkit_user_script_new(kProbeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(content, script.get());
}

}  // namespace lb::fw::gtk
