// Converts between WebKit's scheme requests and the host's protocol records.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include <webkit2/webkit2.h>

#include "framework/core/result.h"
#include "framework/host/bridge_protocol.h"

namespace lb::fw::gtk {

// Method, URI and headers (names lower-cased), never the body: WebKit's UI
// process crashes reading a Blob-backed body, so only a request that has
// passed its checks may have it read. Main thread.
SchemeRequest read_scheme_request_head(WebKitURISchemeRequest* request);

// Reads the body into one buffer (sized from `length` when given), at most
// `limit` + 1 bytes, and calls `done` with it on the main thread: at once
// for a small body, otherwise once a worker thread has read it. Call on the
// main thread.
void read_scheme_request_body(std::shared_ptr<WebKitURISchemeRequest> request, std::optional<std::size_t> length,
                              std::size_t limit, std::function<void(Result<Bytes>)> done);

// Main thread only.
void finish_scheme_request(WebKitURISchemeRequest* request, SchemeResponse response);

}  // namespace lb::fw::gtk
