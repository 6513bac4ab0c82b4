/* What the bare WebKitGTK probes share: answering a scheme request with a
 * text, and reading a request's body whole as the simplest scheme handler
 * would. Nothing of the host is in it. */
#pragma once

#include <string.h>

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
