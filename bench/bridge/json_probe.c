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
    probe_run(&argc, &argv, on_request);
    return 0;
}
