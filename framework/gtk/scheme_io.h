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

// The body of a WebKit scheme request, for the router: it reads nothing
// until asked, then reads WebKit's body stream where the router says and
// hands what it read back on the main thread.
class SchemeBodyReader final : public BodyReader {
public:
    explicit SchemeBodyReader(std::shared_ptr<WebKitURISchemeRequest> request) : request_(std::move(request)) {}

    void read(bool on_main_thread, std::function<void(BodySource*)> work, std::function<void()> done) override;

private:
    std::shared_ptr<WebKitURISchemeRequest> request_;
};

// Main thread only.
void finish_scheme_request(WebKitURISchemeRequest* request, SchemeResponse response);

// Ends a request that has no answer as a failed load, with `why`. Main
// thread; never throws.
void fail_scheme_request(WebKitURISchemeRequest* request, const char* why) noexcept;

}  // namespace lb::fw::gtk
