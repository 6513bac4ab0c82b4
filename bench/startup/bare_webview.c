/* The start-up baseline: a bare GTK window of the same size with one web view
 * showing a trivial canvas page, and nothing else. It prints the same probe
 * line as the program on the page's second animation frame.
 *   cc bare_webview.c $(pkg-config --cflags --libs webkit2gtk-4.1) -o bare_webview
 *   bare_webview [FOLDER]
 * With FOLDER it shows FOLDER/index.html instead, its files read from disk
 * through a scheme of its own: the same page as the program's, without the
 * program's host. */
#include <stdio.h>
#include <time.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

/* The built-in page used when no folder is given. It fills a 1200 by 630 canvas with white and
   draws centred bold text, and it is loaded with about:blank as its base URI. */
static const char *page =
    "<!doctype html><html><head><meta charset=utf-8><title>bare</title></head>"
    "<body style=margin:0><canvas id=c width=1200 height=630></canvas><script>"
    "const g = document.getElementById('c').getContext('2d');"
    "g.fillStyle = '#fff'; g.fillRect(0, 0, 1200, 630);"
    "g.fillStyle = '#000'; g.font = 'bold 100px sans-serif'; g.textAlign = 'center';"
    "g.fillText('Lumetta Brevox', 600, 350);"
    "</script></body></html>";

/* Injected at document start into the top frame only. The two nested requestAnimationFrame calls
   post the message during the page's second animation frame, and on_probe stamps the time when
   that message arrives. */
static const char *probe =
    "requestAnimationFrame(() => requestAnimationFrame(() =>"
    " window.webkit.messageHandlers.lbStartupProbe.postMessage(0)));";

static const char *folder;

static void on_file_request(WebKitURISchemeRequest *request, gpointer data) {
    (void)data;
    const char *path = webkit_uri_scheme_request_get_path(request);
    gchar *file = g_build_filename(folder, path && *path ? path : "/index.html", NULL);
    gchar *contents = NULL;
    gsize length = 0;
    GError *error = NULL;
    /* A missing or unreadable file finishes the request with GLib's error, and the page sees a
       failed load. */
    if (!g_file_get_contents(file, &contents, &length, &error)) {
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        g_free(file);
        return;
    }
    /* The type is chosen only by the file name's suffix. Any other file, such as a .png, is sent
       as application/octet-stream. */
    const char *type = g_str_has_suffix(file, ".html") ? "text/html"
                       : g_str_has_suffix(file, ".js")  ? "text/javascript"
                       : g_str_has_suffix(file, ".css") ? "text/css"
                       : g_str_has_suffix(file, ".svg") ? "image/svg+xml"
                                                        : "application/octet-stream";
    /* The stream takes ownership of contents and frees it with g_free when it is dropped, so
       contents is not freed here. */
    GInputStream *stream = g_memory_input_stream_new_from_data(contents, (gssize)length, g_free);
    webkit_uri_scheme_request_finish(request, stream, (gint64)length, type);
    g_object_unref(stream);
    g_free(file);
}

/* Prints a CLOCK_MONOTONIC reading in nanoseconds. It can be compared only with other readings of
   the same clock on the same machine. */
static void on_probe(WebKitUserContentManager *manager, WebKitJavascriptResult *result, gpointer data) {
    (void)manager; (void)result; (void)data;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    printf("startup-probe %lld\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
    /* Flushed at once because stdout to a pipe is block-buffered, and a reader waiting for this
       line would otherwise not see it. */
    fflush(stdout);
}

int main(int argc, char **argv) {
    folder = argc > 1 ? argv[1] : NULL;
    /* gtk_init_check returns false instead of aborting when no display can be opened, and the
       program then exits with status 1. */
    if (!gtk_init_check(NULL, NULL)) {
        fprintf(stderr, "bare_webview: no display\n");
        return 1;
    }
    /* WebKit's data and cache go in their own "bare-webview" directories under the user's data and
       cache dirs. */
    gchar *data = g_build_filename(g_get_user_data_dir(), "bare-webview", NULL);
    gchar *cache = g_build_filename(g_get_user_cache_dir(), "bare-webview", NULL);
    WebKitWebsiteDataManager *manager =
        webkit_website_data_manager_new("base-data-directory", data, "base-cache-directory", cache, NULL);
    WebKitWebContext *context = webkit_web_context_new_with_website_data_manager(manager);

    if (folder) {
        webkit_web_context_register_uri_scheme(context, "bare", on_file_request, NULL, NULL);
        WebKitSecurityManager *security = webkit_web_context_get_security_manager(context);
        webkit_security_manager_register_uri_scheme_as_secure(security, "bare");
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bare");
    }

    WebKitUserContentManager *content = webkit_user_content_manager_new();
    /* The handler name must match window.webkit.messageHandlers.lbStartupProbe in the probe
       script. The detailed signal delivers only that handler's messages. */
    webkit_user_content_manager_register_script_message_handler(content, "lbStartupProbe");
    g_signal_connect(content, "script-message-received::lbStartupProbe", G_CALLBACK(on_probe), NULL);
    WebKitUserScript *script = webkit_user_script_new(probe, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    GtkWidget *view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                              "user-content-manager", content, NULL));
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "bare web view");
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 1080);
    gtk_container_add(GTK_CONTAINER(window), view);
    /* Closing the window ends gtk_main, and only then are the references taken above released. */
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    if (folder)
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://localhost/index.html");
    else
        webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page, "about:blank");
    gtk_widget_show_all(window);
    gtk_main();

    g_object_unref(content);
    g_object_unref(context);
    g_object_unref(manager);
    g_free(data);
    g_free(cache);
    return 0;
}
