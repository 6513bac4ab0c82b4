// Converts between WebKit's scheme requests and the host's protocol records.
#pragma once

#include <webkit2/webkit2.h>

#include "framework/host/bridge_protocol.h"

namespace lb::fw::gtk {

// Method, URI, headers (names lower-cased) and the whole body. Main thread.
SchemeRequest read_scheme_request(WebKitURISchemeRequest* request);

// Main thread only.
void finish_scheme_request(WebKitURISchemeRequest* request, SchemeResponse response);

}  // namespace lb::fw::gtk
