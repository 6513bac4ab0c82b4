// Converts between WebKit's scheme requests and the host's protocol records.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include <webkit2/webkit2.h>

#include "framework/core/result.h"
#include "framework/host/body_reader.h"
#include "framework/host/bridge_protocol.h"

namespace lb::fw::gtk {

// Method, URI and headers (names lower-cased), never the body: WebKit's UI
// process crashes reading a Blob-backed body, so only a request that has
// passed its checks may have it read. Main thread.
SchemeRequest read_scheme_request_head(WebKitURISchemeRequest* request);

// The body of a WebKit scheme request, for the router. It reads nothing
// until asked: at once on the main thread for a small body (every JSON
// command), otherwise on a worker thread, handing the bytes back on the main
// thread. `still_wanted` is asked on the main thread once the body is in;
// false (the window closed meanwhile) fails the read.
class SchemeBodyReader final : public BodyReader {
public:
    SchemeBodyReader(std::shared_ptr<WebKitURISchemeRequest> request, std::function<bool()> still_wanted)
        : request_(std::move(request)), still_wanted_(std::move(still_wanted)) {}

    void read(std::optional<std::size_t> expected, std::size_t limit,
              std::function<void(Result<Bytes>)> done) override;

private:
    std::shared_ptr<WebKitURISchemeRequest> request_;
    std::function<bool()> still_wanted_;
};

// Main thread only.
void finish_scheme_request(WebKitURISchemeRequest* request, SchemeResponse response);

}  // namespace lb::fw::gtk
