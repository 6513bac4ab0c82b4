/* What the bare WebKitGTK probes share: answering a scheme request with a
 * text, and reading a request's body whole as the simplest scheme handler
 * would, and one window whose web view opens probe://localhost/ with
 * `on_request` serving the scheme. Nothing of the host is in it. */
#pragma once

#include <string.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static void probe_answer(WebKitURISchemeRequest *request, const char *text, const char *type) {
    GInputStream *stream = g_memory_input_stream_new_from_data(g_strdup(text), (gssize)strlen(text), g_free);
    webkit_uri_scheme_request_finish(request, stream, (gint64)strlen(text), type);
    g_object_unref(stream);
}

static GByteArray *probe_read_body(WebKitURISchemeRequest *request) {
    GByteArray *bytes = g_byte_array_new();
    GInputStream *body = webkit_uri_scheme_request_get_http_body(request);
    if (!body) return bytes;
    guint8 chunk[64 * 1024];
    gsize got = 0;
    while (g_input_stream_read_all(body, chunk, sizeof chunk, &got, NULL, NULL) && got > 0) {
        g_byte_array_append(bytes, chunk, (guint)got);
        if (got < sizeof chunk) break;
    }
    g_object_unref(body);
    return bytes;
}

/* Runs until the window closes or `on_request` quits the main loop. */
static void probe_run(int *argc, char ***argv, WebKitURISchemeRequestCallback on_request) {
    gtk_init(argc, argv);
    WebKitWebContext *context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, "probe", on_request, NULL, NULL);
    WebKitSecurityManager *security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "probe");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "probe");
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    GtkWidget *view = webkit_web_view_new_with_context(context);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "probe://localhost/");
    gtk_widget_show_all(window);
    gtk_main();
}
