/*
 * Converts between WebKit scheme requests and the host's SchemeRequest and SchemeResponse records.
 * read_scheme_request_head copies the method, URI and headers. SchemeBodyReader::read runs `work`
 * on WebKit's body stream, either inline or on a GTask worker thread, and runs `done` after it.
 * finish_scheme_request and fail_scheme_request end a request with an in-memory answer or with an
 * error. Host callbacks run under guarded, so no exception crosses back into GLib.
 */
#include "framework/gtk/scheme_io.h"

#include <string>

#include "framework/core/text_encoding.h"
#include "framework/gtk/callback_guard.h"
#include "framework/gtk/glib_ptr.h"

namespace lb::fw::gtk {
namespace {

// GBytes free function for finish_scheme_request: deletes the Bytes that held the response body
// once GLib releases it.
void free_bytes(gpointer data) { delete static_cast<Bytes*>(data); }

// WebKit's body stream as the host reads it. Worker or main thread.
class StreamSource final : public BodySource {
public:
    explicit StreamSource(GInputStream* stream) : stream_(stream) {}

    Result<std::size_t> read(std::span<std::uint8_t> into) override {
        gsize got = 0;
        GError* raw_error = nullptr;
        // g_input_stream_read_all keeps reading until `into` is full or the stream ends. A count
        // below into.size() therefore means the body has ended, and 0 means nothing was left.
        const gboolean ok = g_input_stream_read_all(stream_, into.data(), into.size(), &got, nullptr, &raw_error);
        GErrorPtr error(raw_error);
        if (!ok) return make_error(error ? error->message : "the stream failed");
        return std::size_t{got};
    }

private:
    // Borrowed: the BodyRead that built this source owns the stream.
    GInputStream* stream_;
};

// One body read: what the worker needs and what follows on the main thread.
struct BodyRead {
    GObjectPtr<GInputStream> stream;  // null for a request without a body
    std::function<void(BodySource*)> work;
    std::function<void()> done;
};

void free_body_read(gpointer data) { delete static_cast<BodyRead*>(data); }

constexpr const char* kBodyReader = "a request body's reader";

// A null stream means the request has no body; `work` still runs, with a null source.
void collect(BodyRead& read) noexcept {
    guarded(kBodyReader, [&] {
        if (!read.stream) {
            read.work(nullptr);
            return;
        }
        StreamSource source(read.stream.get());
        read.work(&source);
    });
}

// Main thread, once the body is read.
void hand_over(BodyRead& read) noexcept {
    guarded(kBodyReader, [&] {
        // `done` is moved into a local before it is called, so the record no longer holds it
        // afterwards.
        auto done = std::move(read.done);
        done();
    });
}

void collect_on_worker(GTask* task, gpointer, gpointer data, GCancellable*) {
    collect(*static_cast<BodyRead*>(data));
    // The boolean is never read. Returning it completes the task so that hand_over_on_main_thread
    // runs.
    g_task_return_boolean(task, TRUE);
}

// Main thread, once the worker is done.
void hand_over_on_main_thread(GObject*, GAsyncResult* result, gpointer) {
    hand_over(*static_cast<BodyRead*>(g_task_get_task_data(G_TASK(result))));
}

}  // namespace

SchemeRequest read_scheme_request_head(WebKitURISchemeRequest* request) {
    SchemeRequest out;
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    // A missing method counts as GET, and a missing URI as empty.
    out.method = method ? method : "GET";
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    out.uri = uri ? uri : "";

    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
        SoupMessageHeadersIter iter;
        soup_message_headers_iter_init(&iter, headers);
        const char* name = nullptr;
        const char* value = nullptr;
        while (soup_message_headers_iter_next(&iter, &name, &value)) {
            // A value too long for the host is only measured, never copied.
            const std::string_view text = value ? value : "";
            std::string key = ascii_lower(name);
            auto copied = out.headers.find(key);
            auto measured = out.long_headers.find(key);
            // `before` is the length the joined value already has, plus the ", " separator. For
            // example, a stored "a" followed by "bc" gives 1 + 2 + 2 = 5, which is checked against
            // kMaxHeaderValue.
            const std::size_t before = copied != out.headers.end()    ? copied->second.size() + 2
                                       : measured != out.long_headers.end() ? measured->second + 2
                                                                           : 0;
            // Once a name's joined length passes the limit, it moves from headers to long_headers
            // for good. Later values of that name only add to the measured length.
            if (before + text.size() > kMaxHeaderValue) {
                if (copied != out.headers.end()) out.headers.erase(copied);
                out.long_headers[std::move(key)] = before + text.size();
            } else if (copied != out.headers.end()) {
                copied->second.append(", ").append(text);
            } else {
                out.headers.emplace(std::move(key), std::string(text));
            }
        }
    }
    return out;
}

void SchemeBodyReader::read(bool on_main_thread, std::function<void(BodySource*)> work,
                            std::function<void()> done) {
    auto* read = new BodyRead{GObjectPtr<GInputStream>(webkit_uri_scheme_request_get_http_body(request_.get())),
                              std::move(work), std::move(done)};
    // On the main thread both steps run before read returns, and the record is freed right away.
    if (on_main_thread) {
        std::unique_ptr<BodyRead> owned(read);
        collect(*owned);
        hand_over(*owned);
        return;
    }
    // Off the main thread, the task owns the BodyRead through free_body_read. g_task_run_in_thread
    // holds its own reference, so dropping `task` here does not end the read.
    GObjectPtr<GTask> task(g_task_new(nullptr, nullptr, &hand_over_on_main_thread, nullptr));
    g_task_set_task_data(task.get(), read, &free_body_read);
    g_task_run_in_thread(task.get(), &collect_on_worker);
}

void finish_scheme_request(WebKitURISchemeRequest* request, SchemeResponse response) {
    auto* owned = new Bytes(std::move(response.body));
    // The length is taken before the Bytes is handed to GLib; free_bytes deletes it when the last
    // GBytes reference goes.
    const auto length = static_cast<gint64>(owned->size());
    GBytesPtr bytes(g_bytes_new_with_free_func(owned->data(), owned->size(), free_bytes, owned));
    // The memory stream takes its own reference to the bytes, so the local handles can drop theirs
    // when the function returns.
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

void fail_scheme_request(WebKitURISchemeRequest* request, const char* why) noexcept {
    // Every failure is reported as G_IO_ERROR_FAILED with `why` as its message. The error is freed
    // here after the request is finished.
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, why);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

}  // namespace lb::fw::gtk
