/* The baseline for JSON arguments from the page: a bare GTK window with one
 * web view whose page runs a script given on the command line; its POSTs to
 * probe://localhost/json are read whole, as the simplest scheme handler
 * would, and answered "null". Nothing of the host is in it.
 *   cc json_probe.c $(pkg-config --cflags --libs webkit2gtk-4.1) -o json_probe
 *   json_probe SCRIPT_FILE
 * The script's last POST, to /done, carries its result; the probe prints it
 * as one line "result <JSON>" and ends. */
#include <stdio.h>
#include <string.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "probe_scheme.h"

static gchar *script;
static const char page[] =
    "<!doctype html><meta charset=utf-8><title>json probe</title>"
    "<script type=module src=\"probe://localhost/script.js\"></script>";

static void on_request(WebKitURISchemeRequest *request, gpointer data) {
    (void)data;
    const char *path = webkit_uri_scheme_request_get_path(request);
    if (!path || strcmp(path, "/") == 0 || strcmp(path, "") == 0) {
        probe_answer(request, page, "text/html");
        return;
    }
    if (strcmp(path, "/script.js") == 0) {
        probe_answer(request, script, "text/javascript");
        return;
    }
    GByteArray *body = probe_read_body(request);
    if (strcmp(path, "/done") == 0) {
        g_byte_array_append(body, (const guint8 *)"", 1);
        printf("result %s\n", (const char *)body->data);
        fflush(stdout);
        gtk_main_quit();
    }
    g_byte_array_unref(body);
    probe_answer(request, "null", "application/json");
}

int main(int argc, char **argv) {
    if (argc != 2 || !g_file_get_contents(argv[1], &script, NULL, NULL)) {
        fprintf(stderr, "usage: json_probe SCRIPT_FILE\n");
        return 2;
    }
    gtk_init(&argc, &argv);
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
    return 0;
}
