#include "framework/gtk/scheme_io.h"

#include <algorithm>
#include <cctype>

#include "framework/gtk/glib_ptr.h"

namespace lb::fw::gtk {
namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

void free_bytes(gpointer data) { delete static_cast<Bytes*>(data); }

}  // namespace

SchemeRequest read_scheme_request(WebKitURISchemeRequest* request) {
    SchemeRequest out;
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    out.method = method ? method : "GET";
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    out.uri = uri ? uri : "";

    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
        SoupMessageHeadersIter iter;
        soup_message_headers_iter_init(&iter, headers);
        const char* name = nullptr;
        const char* value = nullptr;
        while (soup_message_headers_iter_next(&iter, &name, &value)) {
            auto [at, inserted] = out.headers.emplace(lower(name), value ? value : "");
            if (!inserted) at->second += std::string(", ") + (value ? value : "");
        }
    }

    GObjectPtr<GInputStream> body(webkit_uri_scheme_request_get_http_body(request));
    if (body) {
        std::uint8_t chunk[64 * 1024];
        while (true) {
            gsize read = 0;
            GError* raw_error = nullptr;
            gboolean ok = g_input_stream_read_all(body.get(), chunk, sizeof chunk, &read, nullptr, &raw_error);
            GErrorPtr error(raw_error);
            if (!ok) throw std::runtime_error(std::string("cannot read the request body: ") + error->message);
            out.body.insert(out.body.end(), chunk, chunk + read);
            if (read < sizeof chunk) break;
        }
    }
    return out;
}

void finish_scheme_request(WebKitURISchemeRequest* request, SchemeResponse response) {
    auto* owned = new Bytes(std::move(response.body));
    const auto length = static_cast<gint64>(owned->size());
    GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(), free_bytes, owned);
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);

    GObjectPtr<WebKitURISchemeResponse> answer(webkit_uri_scheme_response_new(stream.get(), length));
    webkit_uri_scheme_response_set_status(answer.get(), static_cast<guint>(response.status),
                                          std::string(status_reason(response.status)).c_str());
    webkit_uri_scheme_response_set_content_type(answer.get(), response.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", response.content_type.c_str());
    // Answers to commands must never come from a cache.
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(answer.get(), headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, answer.get());
}

}  // namespace lb::fw::gtk
