#include "framework/gtk/scheme_io.h"

#include <algorithm>
#include <cctype>
#include <string>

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

// One body read: what the worker needs and what it gives back.
struct BodyRead {
    GObjectPtr<GInputStream> stream;
    std::optional<std::size_t> length;
    std::size_t limit = 0;
    std::function<bool()> still_wanted;
    std::function<void(Result<Bytes>)> done;
    Bytes bytes;
    std::string error;
};

void free_body_read(gpointer data) { delete static_cast<BodyRead*>(data); }

// WebKit's body stream is neither seekable nor sized, so the buffer is sized
// from the length the head announced, with room for one byte more that shows
// whether the body is longer, and grows only if it is. Worker thread.
void read_into(BodyRead& read) {
    const std::size_t cap = read.limit + 1;
    Bytes& bytes = read.bytes;
    std::size_t size = 0;
    bytes.resize(read.length ? std::min(*read.length, read.limit) + 1 : std::min<std::size_t>(64 * 1024, cap));
    while (size < cap) {
        if (size == bytes.size()) bytes.resize(std::min(cap, std::max<std::size_t>(bytes.size() * 2, 64 * 1024)));
        gsize got = 0;
        GError* raw_error = nullptr;
        gboolean ok = g_input_stream_read_all(read.stream.get(), bytes.data() + size, bytes.size() - size, &got,
                                              nullptr, &raw_error);
        GErrorPtr error(raw_error);
        if (!ok) {
            read.error = std::string("cannot read the request body: ") + error->message;
            break;
        }
        size += got;
        if (size < bytes.size()) break;  // the stream ended
    }
    bytes.resize(size);
}

void read_whole(BodyRead& read) {
    try {
        read_into(read);
    } catch (const std::exception& e) {
        read.error = std::string("cannot read the request body: ") + e.what();
    }
}

// Main thread: the body, or why it could not be read, to the caller.
void hand_over(BodyRead& read) {
    auto done = std::move(read.done);
    if (!read.error.empty())
        done(make_error(std::move(read.error)));
    else if (read.still_wanted && !read.still_wanted())
        done(make_error("the window closed"));
    else
        done(std::move(read.bytes));
}

void read_body(GTask* task, gpointer, gpointer data, GCancellable*) {
    read_whole(*static_cast<BodyRead*>(data));
    g_task_return_boolean(task, TRUE);
}

// Main thread, once the worker is done.
void body_read(GObject*, GAsyncResult* result, gpointer) {
    hand_over(*static_cast<BodyRead*>(g_task_get_task_data(G_TASK(result))));
}

}  // namespace

SchemeRequest read_scheme_request_head(WebKitURISchemeRequest* request) {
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
    return out;
}

void SchemeBodyReader::read(std::optional<std::size_t> expected, std::size_t limit,
                            std::function<void(Result<Bytes>)> done) {
    GObjectPtr<GInputStream> stream(webkit_uri_scheme_request_get_http_body(request_.get()));
    if (!stream) {
        done(Bytes{});
        return;
    }
    auto* read = new BodyRead{std::move(stream), expected, limit, std::move(still_wanted_), std::move(done), {}, {}};
    // A small body (every JSON command) is one short copy from memory: a
    // thread hop would cost more than it saves.
    if (limit <= 1024 * 1024 || expected.value_or(SIZE_MAX) <= 256 * 1024) {
        std::unique_ptr<BodyRead> owned(read);
        read_whole(*owned);
        hand_over(*owned);
        return;
    }
    GObjectPtr<GTask> task(g_task_new(nullptr, nullptr, &body_read, nullptr));
    g_task_set_task_data(task.get(), read, &free_body_read);
    g_task_run_in_thread(task.get(), &read_body);
}

void finish_scheme_request(WebKitURISchemeRequest* request, SchemeResponse response) {
    auto* owned = new Bytes(std::move(response.body));
    const auto length = static_cast<gint64>(owned->size());
    GBytesPtr bytes(g_bytes_new_with_free_func(owned->data(), owned->size(), free_bytes, owned));
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));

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
